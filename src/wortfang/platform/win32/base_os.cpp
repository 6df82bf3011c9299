// The floor's system primitives on Windows. Compiled into wortfang_base, so it includes nothing of
// ours outside base/.
//
// "Readable by its owner only" is a protected access list that grants the current user and
// SYSTEM (which backup and the indexer run as) full access and inherits nothing from the folder
// above; a folder passes it on to what is created inside. The permission bits of std::filesystem
// only know the read-only attribute on Windows, so that is what file_permissions() reports and
// write_durably() applies.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <cerrno>
#include <memory>

#include "wortfang/base/os.h"
#include "wortfang/base/utf8.h"

namespace wortfang::os {
namespace fs = std::filesystem;

namespace {

const DWORD g_main_thread = GetCurrentThreadId();  // static start-up runs on the first thread

std::wstring wide(std::string_view utf8) {
  const std::u16string u = utf16_from_utf8(utf8);
  return std::wstring(u.begin(), u.end());
}

std::string narrow(const wchar_t* text) {
  const std::wstring_view w(text);
  return utf8_from_utf16(std::u16string(w.begin(), w.end()));
}

std::error_code win_error(DWORD code = GetLastError()) {
  return std::error_code(static_cast<int>(code), std::system_category());
}

[[noreturn]] void fail(const char* what, const fs::path& p, DWORD code) {
  throw fs::filesystem_error(what, p, win_error(code));
}

// The security descriptor of a private file or folder, built once for the current user.
class PrivateAccess {
 public:
  PrivateAccess() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    auto buffer = std::make_unique<unsigned char[]>(size ? size : 1);
    LPWSTR sid = nullptr;
    if (GetTokenInformation(token, TokenUser, buffer.get(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &sid)) {
      const std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")(A;OICI;FA;;;SY)";
      LocalFree(sid);
      ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_,
                                                           nullptr);
    }
    CloseHandle(token);
  }
  ~PrivateAccess() {
    if (descriptor_) LocalFree(descriptor_);
  }
  PrivateAccess(const PrivateAccess&) = delete;
  PrivateAccess& operator=(const PrivateAccess&) = delete;

  // Not inherited by child processes; without a descriptor (no token) the folder's defaults apply.
  SECURITY_ATTRIBUTES attributes() const {
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof sa;
    sa.lpSecurityDescriptor = descriptor_;
    sa.bInheritHandle = FALSE;
    return sa;
  }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

SECURITY_ATTRIBUTES private_attributes() {
  static const PrivateAccess access;
  return access.attributes();
}

// Owns a handle so that every failure path closes it.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }
  bool close() { return CloseHandle(release()) != 0; }

 private:
  HANDLE h_;
};

constexpr int DISK_QUOTA_EXCEEDED = 1295;  // ERROR_DISK_QUOTA_EXCEEDED, missing in mingw's headers
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

void set_errno_from(DWORD code) {
  errno = win_error(code).default_error_condition().value();
}

}  // namespace

std::FILE* open_private_append(const fs::path& path) {
  SECURITY_ATTRIBUTES sa = private_attributes();
  Handle h(CreateFileW(path.wstring().c_str(), FILE_APPEND_DATA | SYNCHRONIZE, SHARE_ALL, &sa, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (h.get() == INVALID_HANDLE_VALUE) {
    set_errno_from(GetLastError());
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h.get()), _O_APPEND | _O_BINARY);
  if (fd < 0) return nullptr;
  h.release();
  std::FILE* f = _fdopen(fd, "ab");
  if (!f) {
    const int err = errno;
    _close(fd);
    errno = err;
  }
  return f;
}

std::error_code create_private_file(const fs::path& path) {
  SECURITY_ATTRIBUTES sa = private_attributes();
  Handle h(CreateFileW(path.wstring().c_str(), GENERIC_WRITE, SHARE_ALL, &sa, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (h.get() == INVALID_HANDLE_VALUE) return win_error();
  return {};
}

std::error_code make_private_folder(const fs::path& path) {
  SECURITY_ATTRIBUTES sa = private_attributes();
  if (CreateDirectoryW(path.wstring().c_str(), &sa)) return {};
  const DWORD err = GetLastError();
  if (err == ERROR_ALREADY_EXISTS) return {};
  return win_error(err);
}

std::optional<fs::perms> file_permissions(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return std::nullopt;
  return st.permissions();
}

void write_durably(const fs::path& file, std::string_view bytes, fs::perms perms) {
  // A file that anybody but its owner may read keeps the folder's access list.
  const bool only_owner = (perms & (fs::perms::group_all | fs::perms::others_all)) == fs::perms::none;
  SECURITY_ATTRIBUTES sa = private_attributes();
  SECURITY_ATTRIBUTES* access = only_owner ? &sa : nullptr;
  // A read-only file cannot be truncated: the old one gives way first.
  const std::wstring name = file.wstring();
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesW(name.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  Handle h(
      CreateFileW(name.c_str(), GENERIC_WRITE, 0, access, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (h.get() == INVALID_HANDLE_VALUE) fail("open", file, GetLastError());
  struct RemoveOnFailure {
    const std::wstring& name;
    Handle& h;
    bool done = false;
    ~RemoveOnFailure() {
      if (done) return;
      h.close();
      DeleteFileW(name.c_str());
    }
  } guard{name, h};
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(h.get(), p, chunk, &written, nullptr)) fail("write", file, GetLastError());
    p += written;
    left -= written;
  }
  if (!FlushFileBuffers(h.get())) fail("flush", file, GetLastError());
  if (!h.close()) fail("close", file, GetLastError());
  guard.done = true;
  if ((perms & fs::perms::owner_write) == fs::perms::none)
    SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_READONLY);
}

void flush_folder(const fs::path&) {
  // NTFS journals its folder entries itself; a folder handle cannot be flushed by a normal user.
}

bool is_quota_exceeded(const std::error_code& ec) {
  return ec.category() == std::system_category() && ec.value() == DISK_QUOTA_EXCEEDED;
}

bool stderr_is_terminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool stdout_is_terminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

std::tm local_time(std::time_t t) {
  std::tm tm{};
  localtime_s(&tm, &t);
  return tm;
}

Now now() {
  FILETIME ft{};
  GetSystemTimeAsFileTime(&ft);
  // 100 ns steps since 1601-01-01.
  const unsigned long long ticks =
      (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  const unsigned long long since_1970 = ticks - 116444736000000000ULL;
  Now n;
  const auto seconds = static_cast<std::time_t>(since_1970 / 10000000ULL);
  localtime_s(&n.local, &seconds);
  n.millisecond = static_cast<int>(since_1970 % 10000000ULL / 10000ULL);
  return n;
}

// Windows keeps thread descriptions of any length. The calls are looked up at run time: they
// came with Windows 10 1607, and a system without them simply has no thread names.
namespace {
using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);

template <class F>
F kernel_call(const char* name) {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  return kernel ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(kernel, name))) : nullptr;
}
}  // namespace

void set_thread_name(std::string_view name) {
  static const auto set = kernel_call<SetDescription>("SetThreadDescription");
  if (set) set(GetCurrentThread(), wide(name).c_str());
}

std::string thread_name() {
  static const auto get = kernel_call<GetDescription>("GetThreadDescription");
  if (!get) return {};
  PWSTR text = nullptr;
  if (FAILED(get(GetCurrentThread(), &text)) || !text) return {};
  std::string name = narrow(text);
  LocalFree(text);
  return name;
}

bool is_main_thread() {
  return GetCurrentThreadId() == g_main_thread;
}

}  // namespace wortfang::os
