/*
 * Test helpers: temporary folders removed with their contents, environment variables and file-size
 * limits that restore their previous state on destruction, whole-file reads and writes, and
 * switches read from the environment that tell which test rigs are present.
 */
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
  // Owner read, write and execute are added first, so a folder that a test made unreadable or
  // unwritable can still be emptied. The error_code forms keep the destructor from throwing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

// The previous value, or its absence, is kept, so the destructor either restores it or unsets the
// variable. A nullopt value unsets the variable for the guard's lifetime.
EnvGuard::EnvGuard(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value)
    setenv(name_.c_str(), value->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

EnvGuard::~EnvGuard() {
  if (old_)
    setenv(name_.c_str(), old_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::filesystem::path source_dir() { return WORTFANG_SOURCE_DIR; }
std::filesystem::path binary_dir() { return WORTFANG_BINARY_DIR; }

// Only the exact value "1" counts; "true" or "yes" leave the rig off.
static bool flag(const char* name) {
  const char* v = std::getenv(name);
  return v && std::string(v) == "1";
}
bool desktop_rig() { return flag("WORTFANG_RIG_DESKTOP") && std::getenv("DISPLAY"); }
bool audio_rig() { return flag("WORTFANG_RIG_AUDIO") && std::getenv("PULSE_SERVER"); }
std::string wayland_rig() {
  const char* socket = std::getenv("WORTFANG_RIG_WAYLAND");
  return socket ? socket : "";
}

// Only the soft limit is lowered. With SIGXFSZ ignored, a write past the limit fails with EFBIG
// instead of ending the process.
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
  // lstat reports the link itself, not its target. The mask keeps the permission and special bits,
  // and 0xFFFF, which no masked mode can equal, signals that lstat failed.
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF;
}

}  // namespace wortfang::test
