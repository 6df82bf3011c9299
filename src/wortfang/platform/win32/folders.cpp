#include "wortfang/platform/folders.h"

#include <windows.h>
// windows.h first: the shell headers need its types.
#include <knownfolders.h>
#include <shlobj.h>

namespace wortfang::platform {

namespace {

std::filesystem::path known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::filesystem::path out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path)
    out = std::filesystem::path(path).make_preferred();
  // Freed on failure too: the call may hand back memory either way.
  CoTaskMemFree(path);
  return out;
}

}  // namespace

std::filesystem::path user_data_folder() {
  return known_folder(FOLDERID_RoamingAppData);
}

std::filesystem::path downloads_folder() {
  return known_folder(FOLDERID_Downloads);
}

}  // namespace wortfang::platform
