/*
 * Runs a child program with stdin from /dev/null and stdout and stderr sharing one pipe, kills it
 * at a deadline, and reports how it ended. Also holds small process-wide helpers: the program's
 * own path through /proc, environment and argument lists, heap trimming, and signal settings. A
 * self-pipe turns SIGINT and SIGTERM into a readable descriptor.
 */
#include "wortfang/platform/process.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "wortfang/base/error_texts.h"
#include "wortfang/base/logging_setup.h"

extern char** environ;

namespace wortfang::platform {
namespace {

// Pipe ends owned here so that every path closes them.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Written by the signal handler and read through the descriptor that watch_interrupts hands out;
// both ends stay -1 until that call.
int interrupt_pipe[2] = {-1, -1};

// Only write is used, because it is async-signal-safe.
extern "C" void on_interrupt(int) {
  const char byte = 1;
  [[maybe_unused]] auto written = ::write(interrupt_pipe[1], &byte, 1);
}

}  // namespace

ChildRun run_child(const std::vector<std::string>& argv, double timeout_seconds, std::size_t max_output) {
  ChildRun r;
  if (argv.empty()) {
    r.end = ChildRun::End::not_started;
    r.reason = logging::german_reason(ENOENT);
    return r;
  }
  Fd rd, wr;
  int p[2];
  // O_CLOEXEC keeps both ends out of the child, except where dup2 places the write end on
  // descriptors 1 and 2.
  if (::pipe2(p, O_CLOEXEC) != 0) {
    r.end = ChildRun::End::no_channel;
    return r;
  }
  rd.fd = p[0];
  wr.fd = p[1];
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, wr.fd, 1);
  posix_spawn_file_actions_adddup2(&fa, wr.fd, 2);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  pid_t pid = -1;
  // cargv[0] is used as a path: posix_spawn does no PATH search, so a bare name resolves against
  // the current folder.
  const int rc = ::posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    r.end = ChildRun::End::not_started;
    r.reason = logging::german_reason(rc);
    return r;
  }
  ::close(wr.fd);
  wr.fd = -1;

  bool timed_out = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  std::array<char, 4096> buf{};
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd pfd{rd.fd, POLLIN, 0};
    // Waits at most one second per turn, or less when less time is left, so the deadline is
    // checked again.
    const int n = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    const ssize_t got = ::read(rd.fd, buf.data(), buf.size());
    // End of file, when the child has closed its output, or a read error ends the loop.
    if (got <= 0) break;
    // Output past max_output is still read and dropped, so the child never blocks on a full pipe.
    // With max_output 5000, two 4096-byte reads keep 4096 bytes and then 904.
    if (r.output.size() < max_output)
      r.output.append(buf.data(), std::min(static_cast<std::size_t>(got), max_output - r.output.size()));
  }
  int status = 0;
  // Retried on EINTR; after a timeout this also reaps the killed child.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) {
    r.end = ChildRun::End::timed_out;
  } else if (WIFSIGNALED(status)) {
    r.end = ChildRun::End::signalled;
    r.code = WTERMSIG(status);
  } else {
    r.end = ChildRun::End::exited;
    r.code = WEXITSTATUS(status);
  }
  return r;
}

const char* application_file_name() { return "wortfang"; }

std::filesystem::path own_program() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path{} : exe;
}

std::vector<std::pair<std::string, std::string>> environment_variables() {
  std::vector<std::pair<std::string, std::string>> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string_view::npos) out.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return out;
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

std::optional<std::string> environment_value(const std::string& name) {
  if (const char* v = std::getenv(name.c_str())) return std::string(v);
  return std::nullopt;
}

// Only glibc provides malloc_trim; elsewhere this does nothing.
void give_back_memory() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

// X11 has no per-process scaling mode; the GUI library reads the scale from the desktop itself.
void declare_dpi_awareness() {}

void use_parent_console() {}

// Ignored, SIGXFSZ leaves the write to fail with EFBIG, which every writer handles.
void report_file_size_limit_as_error() {
  ::signal(SIGXFSZ, SIG_IGN);
}

void InterruptWatch::acknowledge() const {
  char byte;
  // Drains one byte per call, and each delivered signal writes one byte.
  if (descriptor >= 0) [[maybe_unused]]
    auto got = ::read(descriptor, &byte, 1);
}

InterruptWatch watch_interrupts() {
  // Without a pipe, no handlers are installed and an empty watch is returned.
  if (::pipe(interrupt_pipe) != 0) return {};
  ::signal(SIGINT, on_interrupt);
  ::signal(SIGTERM, on_interrupt);
  return {interrupt_pipe[0]};
}

}  // namespace wortfang::platform
