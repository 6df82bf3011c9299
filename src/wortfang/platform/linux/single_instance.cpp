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
#include <vector>

#include "wortfang/app/logging_setup.h"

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

bool usable_runtime_dir(const char* dir) {
  if (!dir || dir[0] != '/') return false;
  struct stat st {};
  return ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode);
}

// /tmp/wortfang-<uid>, created private; refused when someone else made or widened it.
bool private_tmp_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

}  // namespace

std::filesystem::path single_instance_lock_path(std::string_view name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path dir = usable_runtime_dir(runtime)
                                  ? std::filesystem::path(runtime)
                                  : std::filesystem::path("/tmp") / ("wortfang-" + std::to_string(::getuid()));
  return dir / file_name_for(name);
}

bool acquire_single_instance(std::string_view name) {
  const auto log = logging::get_logger("platform");
  const auto path = single_instance_lock_path(name);
  if (!usable_runtime_dir(std::getenv("XDG_RUNTIME_DIR")) && !private_tmp_dir(path.parent_path())) {
    log.warning("Sperrordner {} ist nicht sicher nutzbar - Einzelinstanz-Schutz entfällt", path.parent_path().string());
    return true;
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    log.warning("Sperrdatei {} nicht nutzbar ({}) - Einzelinstanz-Schutz entfällt", path.string(), std::strerror(errno));
    return true;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    // Closed at once: a refused process must not hold anything that could block later starts.
    ::close(fd);
    if (err == EWOULDBLOCK) return false;
    log.warning("Sperrdatei {} nicht sperrbar ({}) - Einzelinstanz-Schutz entfällt", path.string(), std::strerror(err));
    return true;
  }
  std::lock_guard lock(g_mutex);
  g_held.push_back(fd);
  return true;
}

}  // namespace wortfang::platform
