// File rights the program sets on what it owns. Any thread.
#pragma once

#include <filesystem>

namespace wortfang::platform {

// Takes every right of group and others from the regular file or folder `p`; a symbolic link is not
// followed (its target may be anyone's). True when it changed something. An unsupported platform
// answers false.
bool restrict_to_owner(const std::filesystem::path& p);

}  // namespace wortfang::platform
