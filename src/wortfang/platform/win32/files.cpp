// "Only the owner" on Windows: a protected access list (nothing inherited from the folder above)
// that grants full access to the current user and to SYSTEM, which backup and the indexer run as;
// a folder passes it on to what is created inside. The same list base/os.h gives new private files.
#include "wortfang/platform/files.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <memory>

namespace wortfang::platform {
namespace {

struct Sids {
  std::unique_ptr<unsigned char[]> user;
  unsigned char system[SECURITY_MAX_SID_SIZE] = {};
};

// The current user's and SYSTEM's SIDs; nothing when the process token cannot be read.
std::unique_ptr<Sids> own_sids() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  auto info = std::make_unique<unsigned char[]>(size ? size : 1);
  const bool ok = GetTokenInformation(token, TokenUser, info.get(), size, &size);
  CloseHandle(token);
  if (!ok) return nullptr;
  auto sids = std::make_unique<Sids>();
  PSID user = reinterpret_cast<TOKEN_USER*>(info.get())->User.Sid;
  sids->user = std::make_unique<unsigned char[]>(GetLengthSid(user));
  CopySid(GetLengthSid(user), sids->user.get(), user);
  DWORD system_size = sizeof sids->system;
  if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, sids->system, &system_size)) return nullptr;
  return sids;
}

// Whether the list already is protected and names nobody but the owner and SYSTEM.
bool already_private(PSECURITY_DESCRIPTOR sd, PACL dacl, const Sids& sids) {
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!dacl || !GetSecurityDescriptorControl(sd, &control, &revision) || !(control & SE_DACL_PROTECTED))
    return false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) return false;
    const auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    if (!EqualSid(sid, sids.user.get()) && !EqualSid(sid, const_cast<unsigned char*>(sids.system)))
      return false;
  }
  return true;
}

}  // namespace

bool restrict_to_owner(const std::filesystem::path& p) {
  const std::wstring name = p.wstring();
  const DWORD attributes = GetFileAttributesW(name.c_str());
  // A link (or junction) is not followed; devices and the like are not ours.
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)))
    return false;
  const auto sids = own_sids();
  if (!sids) return false;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &sd) != ERROR_SUCCESS)
    return false;
  const bool done = already_private(sd, dacl, *sids);
  LocalFree(sd);
  if (done) return false;

  const DWORD inherit =
      (attributes & FILE_ATTRIBUTE_DIRECTORY) ? (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0;
  EXPLICIT_ACCESS_W access[2] = {};
  PSID who[2] = {sids->user.get(), sids->system};
  for (int i = 0; i < 2; ++i) {
    access[i].grfAccessPermissions = GENERIC_ALL;
    access[i].grfAccessMode = SET_ACCESS;
    access[i].grfInheritance = inherit;
    access[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access[i].Trustee.ptstrName = static_cast<LPWSTR>(who[i]);
  }
  PACL fresh = nullptr;
  if (SetEntriesInAclW(2, access, nullptr, &fresh) != ERROR_SUCCESS) return false;
  const DWORD rc = SetNamedSecurityInfoW(const_cast<wchar_t*>(name.c_str()), SE_FILE_OBJECT,
                                         DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                         nullptr, nullptr, fresh, nullptr);
  LocalFree(fresh);
  return rc == ERROR_SUCCESS;
}

}  // namespace wortfang::platform
