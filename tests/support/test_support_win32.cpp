// The shared test helpers on Windows (FileSizeLimit has no counterpart there and is left out).
#include <windows.h>

#include <cstdlib>
#include <random>
#include <stdexcept>

#include "support/test_support.h"
#include "wortfang/base/utf8.h"

namespace wortfang::test {
namespace {

// Goes through UTF-16; on Windows wchar_t is 16 bits, so the code units copy over one to one.
std::wstring wide(const std::string& utf8) {
  const std::u16string u = utf16_from_utf8(utf8);
  return std::wstring(u.begin(), u.end());
}

}  // namespace

TempDir::TempDir() {
  std::random_device seed;
  std::mt19937_64 random(seed());
  // Picks a random name under the system temp folder; CreateDirectoryW fails when the name already
  // exists, so up to 100 names are tried before throwing.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto p =
        std::filesystem::temp_directory_path() / ("wortfang-test-" + std::to_string(random() % 1000000000));
    if (CreateDirectoryW(p.wstring().c_str(), nullptr)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("no temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Owner write permission is added to every entry first so read-only files do not stop
  // remove_all; all errors go into ec and are ignored.
  for (const auto& e : std::filesystem::recursive_directory_iterator(path_, ec))
    std::filesystem::permissions(e.path(), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

EnvGuard::EnvGuard(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  set(value);
}

// The C runtime's copy and the system's both change; names and values are UTF-8.
void EnvGuard::set(const std::optional<std::string>& value) {
  const std::wstring name = wide(name_);
  // An empty value removes the variable from the C runtime's copy and a null value removes it from
  // the process environment, so nullopt unsets it in both.
  _wputenv_s(name.c_str(), value ? wide(*value).c_str() : L"");
  SetEnvironmentVariableW(name.c_str(), value ? wide(*value).c_str() : nullptr);
}

EnvGuard::~EnvGuard() {
  set(old_);
}

unsigned mode_of(const std::filesystem::path& p) {
  std::error_code ec;
  const auto st = std::filesystem::symlink_status(p, ec);
  if (ec || !std::filesystem::exists(st)) return 0xFFFF;
  // Only the low twelve permission bits are kept; 0xFFFF cannot come from them, so it marks a
  // missing path.
  return static_cast<unsigned>(st.permissions()) & 07777;
}

}  // namespace wortfang::test
