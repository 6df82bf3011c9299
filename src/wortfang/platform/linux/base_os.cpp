// The floor's system primitives on Linux. Compiled into wortfang_base, so it includes nothing of
// ours outside base/.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "wortfang/base/os.h"

namespace wortfang::os {
namespace fs = std::filesystem;

namespace {

// This reads errno as it is at the call, so it must come directly after the failing system call,
// before anything else can change errno.
std::error_code last_error() {
  return std::error_code(errno, std::generic_category());
}

[[noreturn]] void fail(const char* what, const fs::path& p, int err) {
  throw fs::filesystem_error(what, p, std::error_code(err, std::generic_category()));
}

// Owns a file descriptor so that every failure path closes it.
class Fd {
 public:
  // The class takes ownership of the descriptor. A negative value means there is nothing to close.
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
    // Setting fd_ to -1 keeps the destructor from closing the same descriptor a second time after
    // an explicit close().
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

}  // namespace

std::FILE* open_private_append(const fs::path& path) {
  // Mode 0600, narrowed by the umask, applies only when the file is created; an existing file
  // keeps its mode. O_CLOEXEC stops child processes from inheriting the descriptor.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "ab");
  if (!f) {
    // If fdopen fails, the descriptor is closed and errno is restored, so the caller still sees
    // fdopen's error rather than close's.
    const int err = errno;
    ::close(fd);
    errno = err;
  }
  return f;
}

std::error_code create_private_file(const fs::path& path) {
  // O_CREAT together with O_EXCL fails with EEXIST when anything already exists at the path, a
  // symbolic link included.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return last_error();
  ::close(fd);
  return {};
}

std::error_code make_private_folder(const fs::path& path) {
  // EEXIST counts as success whatever kind of entry is there and whatever its mode; 0700 is also
  // narrowed by the umask.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
  return {};
}

std::optional<fs::perms> file_permissions(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Masking with 07777 keeps the permission bits plus setuid, setgid and sticky, and drops the
  // file-type bits. stat follows symbolic links.
  return static_cast<fs::perms>(st.st_mode & 07777);
}

void write_durably(const fs::path& file, std::string_view bytes, fs::perms perms) {
  // O_TRUNC empties an existing file. If any later step throws, the guard unlinks the file, so a
  // failure leaves no file behind rather than partial contents.
  Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) fail("open", file, errno);
  struct RemoveOnFailure {
    const fs::path& file;
    bool done = false;
    ~RemoveOnFailure() {
      if (!done) ::unlink(file.c_str());
    }
  } guard{file};
  ::fchmod(fd.get(), static_cast<mode_t>(perms) & 07777);
  const char* p = bytes.data();
  size_t left = bytes.size();
  // write may accept only part of the buffer or be interrupted by a signal; the loop continues
  // from where it stopped until every byte is written.
  while (left > 0) {
    ssize_t n = ::write(fd.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write", file, errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // fsync runs before close and before the guard is disarmed, so success means the data has
  // reached the disk.
  if (::fsync(fd.get()) != 0) fail("fsync", file, errno);
  if (fd.close() != 0) fail("close", file, errno);
  guard.done = true;
}

void flush_folder(const fs::path& folder) {
  // fsync on the folder makes a creation or rename inside it durable. Failures to open or sync the
  // folder are ignored.
  Fd dfd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() >= 0) ::fsync(dfd.get());
}

bool is_quota_exceeded(const std::error_code& ec) {
  // Both categories are accepted, because an errno value may arrive wrapped in either of them.
  return (ec.category() == std::generic_category() || ec.category() == std::system_category()) &&
         ec.value() == EDQUOT;
}

bool stderr_is_terminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

bool stdout_is_terminal() {
  return ::isatty(STDOUT_FILENO) == 1;
}

std::tm local_time(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return tm;
}

Now now() {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  // Both fields come from a single gettimeofday reading, so they describe the same instant.
  // millisecond is tv_usec / 1000, which lies in 0–999.
  Now n;
  ::localtime_r(&tv.tv_sec, &n.local);
  n.millisecond = static_cast<int>(tv.tv_usec / 1000);
  return n;
}

void set_thread_name(std::string_view name) {
  // Linux thread names are at most 16 bytes including the terminating zero, so only the first 15
  // bytes are passed on.
  const std::string os_name(name.substr(0, 15));
  ::pthread_setname_np(::pthread_self(), os_name.c_str());
}

std::string thread_name() {
  char buf[32] = {};
  if (::pthread_getname_np(::pthread_self(), buf, sizeof buf) != 0) return {};
  return buf;
}

bool is_main_thread() {
  // On Linux, the main thread's thread id equals the process id.
  return ::getpid() == static_cast<pid_t>(::gettid());
}

}  // namespace wortfang::os
