#include "wortfang/base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <system_error>

namespace wortfang {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& p, int err) {
  throw fs::filesystem_error(what, p, std::error_code(err, std::generic_category()));
}

// Owns a file descriptor so that every failure path closes it.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closing can report a late write error (NFS, quota), so it is checked.
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Removes the temporary file unless the rename took it.
class TmpGuard {
 public:
  explicit TmpGuard(const fs::path& p) : p_(p) {}
  ~TmpGuard() {
    if (!done_) ::unlink(p_.c_str());
  }
  TmpGuard(const TmpGuard&) = delete;
  TmpGuard& operator=(const TmpGuard&) = delete;
  void done() { done_ = true; }

 private:
  const fs::path& p_;
  bool done_ = false;
};

}  // namespace

void replace_file_atomically(const fs::path& target, std::string_view bytes) {
  fs::path tmp = target;
  tmp += ".tmp";
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) fail("open", tmp, errno);
  TmpGuard guard(tmp);
  // A replaced file keeps the permissions its owner gave it; a new one (and a ".tmp" left by an
  // older version) is the owner's alone.
  struct stat old {};
  ::fchmod(fd.get(), ::stat(target.c_str(), &old) == 0 ? old.st_mode & 07777 : 0600);
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write", tmp, errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // Without the flush a crash right after the rename can leave an empty file under the old name.
  if (::fsync(fd.get()) != 0) fail("fsync", tmp, errno);
  if (fd.close() != 0) fail("close", tmp, errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) fail("rename", target, errno);
  guard.done();
  // Makes the rename itself durable; a folder that refuses fsync changes nothing about the content.
  fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() >= 0) ::fsync(dfd.get());
}

fs::path keep_beside(const fs::path& target, std::string_view label) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = target.string() + "." + std::string(label) + "-" + stamp;
  for (int n = 1; n < 1000; ++n) {
    const fs::path kept = n == 1 ? fs::path(base) : fs::path(base + "-" + std::to_string(n));
    // A copy of its own, so that later edits of the file in place do not reach it.
    std::error_code ec;
    if (fs::copy_file(target, kept, fs::copy_options::none, ec)) {
      fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write, ec);
      return kept;
    }
    if (ec == std::errc::file_exists) continue;
    if (ec != std::errc::permission_denied) {
      std::error_code ignored;
      fs::remove(kept, ignored);  // a partial copy (full disk) is ours to take away
      throw fs::filesystem_error("copy", target, kept, ec);
    }
    // A file we may not read gets a second name instead; the next replacement leaves that alone.
    if (::link(target.c_str(), kept.c_str()) == 0) return kept;
    if (errno != EEXIST) fail("link", target, errno);
  }
  fail("link", target, EEXIST);
}

}  // namespace wortfang
