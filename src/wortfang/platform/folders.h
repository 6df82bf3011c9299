// Folders the system keeps for the user. Any thread.
#pragma once

#include <filesystem>

namespace wortfang::platform {

// The folder per-user application data belongs in when $APPDATA does not name one: the roaming
// application-data known folder on Windows (its path with "\"), $XDG_DATA_HOME when it is absolute
// elsewhere. Empty when the system names none; the caller then picks its own.
std::filesystem::path user_data_folder();

}  // namespace wortfang::platform
