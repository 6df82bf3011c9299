/*
 * Finds a user's home folder. An empty name, or one equal to the current account's name, gives the
 * current profile folder from the shell. Any other name is resolved to a SID, and that SID's entry
 * in the registry's profile list gives the path. Every failure gives no path rather than an error.
 */
#include "wortfang/platform/user.h"

#include <windows.h>

#include <sddl.h>
#include <shlobj.h>

#include <memory>

#include "wortfang/platform/win32/win32_text.h"

namespace wortfang::platform {
namespace {

std::optional<std::filesystem::path> own_profile() {
  PWSTR path = nullptr;
  std::optional<std::filesystem::path> out;
  // An empty path counts as none, and the memory is freed even when the call fails.
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &path)) && path && *path) out = path;
  CoTaskMemFree(path);
  return out;
}

std::wstring own_name() {
  wchar_t name[257] = {};
  DWORD size = 257;
  // On failure the name is empty, which never equals the nonempty names that home_folder_of
  // compares it with.
  return GetUserNameW(name, &size) ? std::wstring(name) : std::wstring();
}

// Another user's profile folder, as the system's profile list records it.
std::optional<std::filesystem::path> profile_of(const std::wstring& user) {
  DWORD sid_size = 0, domain_size = 0;
  SID_NAME_USE use{};
  // This call only learns the SID and domain buffer sizes, so its expected failure is not checked.
  LookupAccountNameW(nullptr, user.c_str(), nullptr, &sid_size, nullptr, &domain_size, &use);
  if (sid_size == 0) return std::nullopt;
  auto sid = std::make_unique<unsigned char[]>(sid_size);
  std::wstring domain(domain_size, L'\0');
  // Groups, aliases and other kinds of account are refused.
  if (!LookupAccountNameW(nullptr, user.c_str(), sid.get(), &sid_size, domain.data(), &domain_size, &use) ||
      use != SidTypeUser)
    return std::nullopt;
  LPWSTR sid_text = nullptr;
  if (!ConvertSidToStringSidW(sid.get(), &sid_text)) return std::nullopt;
  const std::wstring key =
      L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + std::wstring(sid_text);
  LocalFree(sid_text);
  wchar_t raw[MAX_PATH * 2] = {};
  DWORD size = sizeof raw;
  // The value may be REG_EXPAND_SZ, such as %SystemDrive%\Users\name, which is why it is expanded
  // below.
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"ProfileImagePath", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ,
                   nullptr, raw, &size) != ERROR_SUCCESS)
    return std::nullopt;
  wchar_t expanded[MAX_PATH * 2] = {};
  if (!ExpandEnvironmentStringsW(raw, expanded, MAX_PATH * 2)) return std::nullopt;
  return std::filesystem::path(expanded);
}

}  // namespace

std::optional<std::filesystem::path> home_folder_of(const std::string& user) {
  if (user.empty()) return own_profile();
  const std::wstring name = win32::wide(user);
  // The comparison is ordinal and ignores case, so "USER" and "user" both lead to own_profile.
  if (CompareStringOrdinal(name.c_str(), -1, own_name().c_str(), -1, TRUE) == CSTR_EQUAL)
    return own_profile();
  return profile_of(name);
}

}  // namespace wortfang::platform
