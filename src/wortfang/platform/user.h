// The user database. Any thread. An unsupported platform answers nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace wortfang::platform {

// The home folder of the user named `user` ("~name"), or of the user running the program when
// `user` is empty; nothing when there is no such user or the system keeps no home folder for it.
std::optional<std::filesystem::path> home_folder_of(const std::string& user);

}  // namespace wortfang::platform
