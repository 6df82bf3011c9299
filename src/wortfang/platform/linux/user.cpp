/*
 * Looks up a home folder in the user database with the reentrant passwd calls: by name, or, for an
 * empty name, by the real user ID.
 */
#include "wortfang/platform/user.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace wortfang::platform {

std::optional<std::filesystem::path> home_folder_of(const std::string& user) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system sets no limit; 16384 bytes are used then.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  int rc = user.empty() ? ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found)
                        : ::getpwnam_r(user.c_str(), &pw, buf.data(), buf.size(), &found);
  if (rc != 0 || !found || !found->pw_dir) return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

}  // namespace wortfang::platform
