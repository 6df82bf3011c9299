// Folders the system keeps for the user. Any thread.
#pragma once

#include <filesystem>

namespace wortfang::platform {

// The folder per-user application data belongs in when $APPDATA does not name one: the roaming
// application-data known folder on Windows (its path with "\"), $XDG_DATA_HOME when it is absolute
// elsewhere. Empty when the system names none; the caller then picks its own.
std::filesystem::path user_data_folder();

// The user's download folder, where an archive fetched by hand lands: the Downloads known folder on
// Windows; elsewhere XDG_DOWNLOAD_DIR of the user-dirs file ($XDG_CONFIG_HOME/user-dirs.dirs), else
// $HOME/Downloads. Whether it exists is the caller's question; empty when no home is known.
std::filesystem::path downloads_folder();

}  // namespace wortfang::platform
