#include "support/test_support.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

namespace wortfang::test {

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "wortfang-test-XXXXXX").string();
  char* made = mkdtemp(templ.data());
  if (!made) throw std::runtime_error("mkdtemp failed");
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                               ec);
  std::filesystem::remove_all(path_, ec);
}

EnvGuard::EnvGuard(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  set(value);
}

EnvGuard::~EnvGuard() {
  set(old_);
}

void EnvGuard::set(const std::optional<std::string>& value) {
  if (value)
    setenv(name_.c_str(), value->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

FileSizeLimit::FileSizeLimit(unsigned long long bytes) {
  rlimit now{};
  getrlimit(RLIMIT_FSIZE, &now);
  old_soft_ = now.rlim_cur;
  old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
  now.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &now);
}

FileSizeLimit::~FileSizeLimit() {
  rlimit now{};
  getrlimit(RLIMIT_FSIZE, &now);
  now.rlim_cur = old_soft_;
  setrlimit(RLIMIT_FSIZE, &now);
  std::signal(SIGXFSZ, old_signal_);
}

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF;
}

}  // namespace wortfang::test
