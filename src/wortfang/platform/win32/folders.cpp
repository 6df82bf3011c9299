#include "wortfang/platform/folders.h"

#include <windows.h>
// windows.h first: the shell headers need its types.
#include <knownfolders.h>
#include <shlobj.h>

namespace wortfang::platform {

std::filesystem::path user_data_folder() {
  PWSTR path = nullptr;
  std::filesystem::path out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &path)) && path)
    out = std::filesystem::path(path).make_preferred();
  // Freed on failure too: the call may hand back memory either way.
  CoTaskMemFree(path);
  return out;
}

}  // namespace wortfang::platform
