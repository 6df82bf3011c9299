/*
 * Narrows a regular file's or folder's mode to its owner's bits, leaving symbolic links and other
 * file kinds untouched.
 */
#include "wortfang/platform/files.h"

#include <sys/stat.h>

namespace wortfang::platform {

bool restrict_to_owner(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
  // Already private, so false is returned because nothing was changed.
  if ((st.st_mode & 077) == 0) return false;
  return ::chmod(p.c_str(), st.st_mode & 0700) == 0;
}

}  // namespace wortfang::platform
