#include "wortfang/platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "wortfang/base/error_texts.h"
#include "wortfang/base/logging_setup.h"

namespace wortfang::platform {
namespace {

constexpr std::size_t MAX_NAME = 120;

// Lock descriptors stay open until the process ends; the kernel drops the locks with it.
std::mutex g_mutex;
std::vector<int> g_held;

// The name may come from anywhere: only plain characters reach the file system, never a separator.
std::string file_name_for(std::string_view name) {
  std::string out;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || (c == '.' && !out.empty());
    out += plain ? c : '_';
  }
  if (out.size() > MAX_NAME) {
    // Keep long names apart from each other after cutting them.
    const auto h = std::hash<std::string_view>{}(name);
    out = out.substr(0, MAX_NAME) + "-" + std::to_string(h);
  }
  if (out.empty()) out = "_";
  return out + ".lock";
}

// A folder opened without following a link, with what its owner and mode say about it.
struct Folder {
  std::filesystem::path path;
  int fd = -1;          // open while the folder is usable
  std::string flaw;     // set when someone else could have a hand in it
  std::string failure;  // set when it could not be looked at (nothing hostile seen)

  Folder() = default;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  Folder(Folder&& o) noexcept
      : path(std::move(o.path)),
        fd(std::exchange(o.fd, -1)),
        flaw(std::move(o.flaw)),
        failure(std::move(o.failure)) {}
  Folder& operator=(Folder&& o) noexcept {
    path = std::move(o.path);
    std::swap(fd, o.fd);
    flaw = std::move(o.flaw);
    failure = std::move(o.failure);
    return *this;
  }
  ~Folder() {
    if (fd >= 0) ::close(fd);
  }
  bool usable() const { return fd >= 0 && flaw.empty() && failure.empty(); }
};

// What makes a folder unfit to decide anything for us, or nothing.
std::string flaw_of(const struct stat& st) {
  if (!S_ISDIR(st.st_mode)) return "ist ein symbolischer Verweis oder kein Ordner";
  if (st.st_uid != ::getuid()) return fmt::format("gehört einem anderen Benutzer (Kennung {})", st.st_uid);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return fmt::format("ist für andere beschreibbar (Rechte {:04o})", st.st_mode & 07777);
  return {};
}

// A folder that another user owns or may write to can hold a lock file of theirs (kept locked
// for ever, or a link elsewhere), or be closed to us, so it decides nothing for us. With
// `tighten`, a folder of ours that others may only read is closed to 0700.
Folder open_private_folder(const std::filesystem::path& dir, bool tighten) {
  Folder f;
  f.path = dir;
  struct stat st {};
  f.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (f.fd < 0) {
    const int err = errno;
    // A foreign folder we may not even open must not pass for a harmless failure.
    if (::lstat(dir.c_str(), &st) == 0) f.flaw = flaw_of(st);
    if (f.flaw.empty()) f.failure = logging::german_reason(err);
    return f;
  }
  if (::fstat(f.fd, &st) != 0) {
    f.failure = logging::german_reason(errno);
    return f;
  }
  f.flaw = flaw_of(st);
  if (f.flaw.empty() && tighten && (st.st_mode & 077) != 0 && ::fchmod(f.fd, 0700) != 0)
    f.failure = logging::german_reason(errno);
  return f;
}

// $XDG_RUNTIME_DIR when it is set and fit for the lock; `why` says what is wrong with a set one.
Folder runtime_folder(std::string* why) {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (!dir || !*dir) return {};
  if (dir[0] != '/') {
    Folder f;
    f.path = dir;
    *why = "ist kein absoluter Pfad";
    return f;
  }
  Folder f = open_private_folder(dir, false);
  if (!f.usable()) *why = f.flaw.empty() ? f.failure : f.flaw;
  return f;
}

// A lock file's descriptor: closed (and the lock let go) unless it is kept for the process's life.
struct Held {
  int fd = -1;
  bool taken = false;  // another process holds it
  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  Held(Held&& o) noexcept : fd(std::exchange(o.fd, -1)), taken(o.taken) {}
  Held& operator=(Held&& o) noexcept {
    std::swap(fd, o.fd);
    taken = o.taken;
    return *this;
  }
  ~Held() {
    if (fd >= 0) ::close(fd);
  }
  void keep() {
    if (fd < 0) return;
    std::lock_guard lock(g_mutex);
    g_held.push_back(std::exchange(fd, -1));
  }
};

// The lock `name` in an open folder. A file that cannot be used or locked is logged and leaves
// nothing held: a failing guard never prevents a start.
Held lock_file(const Folder& folder, std::string_view name) {
  const auto log = logging::get_logger("platform");
  const auto path = folder.path / file_name_for(name);
  Held held;
  held.fd = ::openat(folder.fd, path.filename().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (held.fd < 0) {
    log.warning("Sperrdatei {} nicht nutzbar ({}) - Einzelinstanz-Schutz entfällt", path.string(),
                logging::logged_reason(errno));
    return held;
  }
  if (::flock(held.fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    // Closed at once: a refused process must not hold anything that could block later starts.
    ::close(std::exchange(held.fd, -1));
    held.taken = err == EWOULDBLOCK;
    if (!held.taken)
      log.warning("Sperrdatei {} nicht sperrbar ({}) - Einzelinstanz-Schutz entfällt", path.string(),
                  logging::logged_reason(err));
  }
  return held;
}

std::filesystem::path fallback_folder(const std::filesystem::path& tmp_base) {
  return tmp_base / ("wortfang-" + std::to_string(::getuid()));
}

}  // namespace

namespace detail {

std::filesystem::path single_instance_lock_path_under(std::string_view name,
                                                      const std::filesystem::path& tmp_base) {
  std::string why;
  const Folder runtime = runtime_folder(&why);
  return (runtime.usable() ? runtime.path : fallback_folder(tmp_base)) / file_name_for(name);
}

namespace {

// The lock in $XDG_RUNTIME_DIR or its fallback, put into `held` when it was taken.
InstanceLock lock_in_runtime_folder(std::string_view name, const std::filesystem::path& tmp_base,
                                    Held& held) {
  const auto log = logging::get_logger("platform");
  std::string why;
  Folder folder = runtime_folder(&why);
  std::filesystem::path dir = folder.path;
  if (!folder.usable()) {
    dir = fallback_folder(tmp_base);
    if (!why.empty())
      log.warning("XDG_RUNTIME_DIR {} {} - die Sperrdatei liegt stattdessen in {}", folder.path.string(), why,
                  dir.string());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      log.warning("Sperrordner {} nicht anlegbar ({}) - Einzelinstanz-Schutz entfällt", dir.string(),
                  logging::german_reason(errno));
      return {};
    }
    folder = open_private_folder(dir, true);
    // Running unguarded here would hand the switch to whoever prepared the folder.
    if (!folder.flaw.empty())
      return {InstanceLock::Status::unsafe, fmt::format("Der Sperrordner {} {}", dir.string(), folder.flaw)};
    if (!folder.usable()) {
      log.warning("Sperrordner {} nicht nutzbar ({}) - Einzelinstanz-Schutz entfällt", dir.string(),
                  folder.failure);
      return {};
    }
  }
  held = lock_file(folder, name);
  if (held.taken) return {InstanceLock::Status::taken, {}};
  return {};
}

}  // namespace

InstanceLock acquire_single_instance_under(std::string_view name, const std::filesystem::path& tmp_base,
                                           const std::filesystem::path& data_folder) {
  Held runtime, data;
  if (const InstanceLock r = lock_in_runtime_folder(name, tmp_base, runtime);
      r.status != InstanceLock::Status::acquired)
    return r;
  if (!data_folder.empty()) {
    // The data folder is the same whatever the session's variables say (a terminal without them
    // included); it is the owner's alone by now.
    const Folder folder = open_private_folder(data_folder, false);
    if (!folder.usable())
      logging::get_logger("platform")
          .warning("Datenablage {} nicht sperrbar ({}) - der Einzelinstanz-Schutz hängt an XDG_RUNTIME_DIR",
                   data_folder.string(), folder.flaw.empty() ? folder.failure : folder.flaw);
    else
      data = lock_file(folder, name);
    // Refused with both let go: nothing of a refused start may block a later one.
    if (data.taken) return {InstanceLock::Status::taken, {}};
  }
  runtime.keep();
  data.keep();
  return {};
}

}  // namespace detail

std::filesystem::path single_instance_lock_path(std::string_view name) {
  return detail::single_instance_lock_path_under(name, "/tmp");
}

InstanceLock acquire_single_instance(std::string_view name, const std::filesystem::path& data_folder) {
  return detail::acquire_single_instance_under(name, "/tmp", data_folder);
}

}  // namespace wortfang::platform
