// The shared test helpers on Windows (FileSizeLimit has no counterpart there and is left out).
#include <windows.h>

#include <cstdlib>
#include <random>
#include <stdexcept>

#include "support/test_support.h"

namespace wortfang::test {

TempDir::TempDir() {
  std::random_device seed;
  std::mt19937_64 random(seed());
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
  for (const auto& e : std::filesystem::recursive_directory_iterator(path_, ec))
    std::filesystem::permissions(e.path(), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

EnvGuard::EnvGuard(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  _putenv_s(name_.c_str(), value ? value->c_str() : "");
}

EnvGuard::~EnvGuard() {
  _putenv_s(name_.c_str(), old_ ? old_->c_str() : "");
}

unsigned mode_of(const std::filesystem::path& p) {
  std::error_code ec;
  const auto st = std::filesystem::symlink_status(p, ec);
  if (ec || !std::filesystem::exists(st)) return 0xFFFF;
  return static_cast<unsigned>(st.permissions()) & 07777;
}

}  // namespace wortfang::test
