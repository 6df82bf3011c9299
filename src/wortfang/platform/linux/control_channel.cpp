/*
 * Carries one-line control commands from another process of the same user to the running instance
 * over a Unix stream socket. listen_control binds the socket and starts UnixControlServer's
 * thread. That thread polls the listener and a wake pipe, and serves connections one at a time: it
 * checks the peer's user id, reads one line and writes back control_answer's text. send_control
 * checks the socket file's type and owner, connects within the timeout, checks the listener's user
 * id, then sends control_request with a monotonic deadline and reads one answer line.
 */
#include "wortfang/platform/control_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <optional>

#include <fmt/format.h>

#include "wortfang/base/error_texts.h"
#include "wortfang/base/logging_setup.h"
#include "wortfang/base/threads.h"
#include "wortfang/platform/single_instance.h"

namespace wortfang::platform {
namespace {

// This value is both the read chunk size and the length limit. The newline check runs before the
// length check, so a newline that arrives in the second read of up to 64 bytes still yields a
// line.
constexpr std::size_t MAX_LINE = 64;
// How long a connected client may take to say what it wants.
constexpr int CLIENT_WAIT_MS = 2000;

struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool address_for(const std::filesystem::path& socket, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& p = socket.native();
  // An empty path, or one leaving no room for the terminating zero that memset placed, is refused.
  if (p.empty() || p.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, p.data(), p.size());
  return true;
}

// The clock in the request's deadline: the same in every process of the machine.
std::int64_t monotonic_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // Example: 5 s and 250000000 ns give 5250.
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int bounded_ms(double seconds) {
  // Examples: 1.5 s gives 1500, 0 or a negative gives 0, and 1000 s is capped at 600000.
  return seconds <= 0 ? 0 : seconds > 600 ? 600000 : static_cast<int>(seconds * 1000);
}

// The user id of the process at the other end, or -1.
long peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // SO_PEERCRED reports the credentials the peer had when it connected. A failure returns -1,
  // which matches no real user id.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return -1;
  return static_cast<long>(cred.uid);
}

// One line (without its line break) read within `wait_ms`; nothing on time-out, end or overlong input.
std::optional<std::string> read_line(int fd, int wait_ms) {
  using Clock = std::chrono::steady_clock;
  // One deadline covers the whole line, not each read, and each poll waits only for the time that
  // is left. Bytes after the newline in the same chunk are dropped.
  const auto until = Clock::now() + std::chrono::milliseconds(wait_ms);
  std::string line;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char buf[MAX_LINE];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    line.append(buf, static_cast<std::size_t>(n));
    if (const auto end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
    if (line.size() > MAX_LINE) return std::nullopt;
  }
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    // MSG_NOSIGNAL makes a peer that has closed its end produce EPIPE here instead of a SIGPIPE
    // that would end the process.
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

class UnixControlServer final : public ControlServer {
 public:
  struct Shared {
    Fd listener;
    Fd wake_read, wake_write;
    ControlHandler handler;
    std::filesystem::path path;

    void serve_one(int client) {
      const auto log = logging::get_logger("platform");
      // The -1 from an unreadable credential never equals getuid(), so such a peer is also
      // refused.
      const long uid = peer_uid(client);
      if (uid != static_cast<long>(::getuid())) {
        // Said nothing back: a stranger learns no more than that the socket exists.
        log.warning("Steuerbefehl von fremder Benutzerkennung {} abgewiesen", uid);
        return;
      }
      const auto line = read_line(client, CLIENT_WAIT_MS);
      // A client that sends nothing within CLIENT_WAIT_MS, or closes its end, is dropped without
      // an answer.
      if (!line) return;
      write_all(client, control_answer(handler, *line, monotonic_ms()));
    }

    void run() {
      for (;;) {
        // poll waits with no time limit. Any event on the wake pipe, data or hang-up, ends the
        // thread, as does an error on the listener. Each client's descriptor is closed by Fd at
        // the end of its loop pass, so a slow client delays the next one.
        pollfd p[2] = {{listener.fd, POLLIN, 0}, {wake_read.fd, POLLIN, 0}};
        const int r = ::poll(p, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || p[1].revents != 0) return;
        if (p[0].revents & (POLLERR | POLLNVAL)) return;
        Fd client(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
        if (client.fd >= 0) serve_one(client.fd);
      }
    }
  };

  explicit UnixControlServer(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {
    auto s = shared_;
    // The thread holds its own reference to Shared, so the descriptors and handler stay valid even
    // if the thread outlives the server object.
    thread_ = NamedThread::start("Steuerung", [s] { s->run(); });
  }

  ~UnixControlServer() override {
    // The single byte wakes the poll in run through the pipe's second slot.
    const char stop = 'x';
    [[maybe_unused]] const auto n = ::write(shared_->wake_write.fd, &stop, 1);
    thread_.wait_for(2.0);
    // Only our own socket goes: a later instance may already have put its own there.
    struct stat now {};
    // An inode of 0 means the lstat after bind failed; the file is then left in place.
    if (inode_ != 0 && ::lstat(shared_->path.c_str(), &now) == 0 && now.st_ino == inode_)
      ::unlink(shared_->path.c_str());
  }

  std::filesystem::path path() const override { return shared_->path; }
  void remember_inode(ino_t inode) { inode_ = inode; }

 private:
  std::shared_ptr<Shared> shared_;
  NamedThread thread_;
  ino_t inode_ = 0;
};

}  // namespace

ControlResult send_control(const std::filesystem::path& socket, std::string_view command, double timeout_s) {
  using Status = ControlResult::Status;
  // The deadline is fixed at entry, so every later step counts against the time from the call.
  const std::int64_t deadline = monotonic_ms() + bounded_ms(timeout_s);
  // Before anything else: such a path can never be served, so its absence says nothing.
  sockaddr_un addr{};
  if (!address_for(socket, addr))
    return {Status::failed, fmt::format("der Pfad {} ist für einen Socket zu lang", socket.string())};
  struct stat st {};
  if (::lstat(socket.c_str(), &st) != 0) {
    // No file, or a missing folder along the path, means no instance is running.
    if (errno == ENOENT || errno == ENOTDIR) return {Status::no_instance, {}};
    return {Status::failed,
            fmt::format("{} ist nicht lesbar ({})", socket.string(), logging::german_reason(errno))};
  }
  if (!S_ISSOCK(st.st_mode)) return {Status::failed, fmt::format("{} ist kein Socket", socket.string())};
  // The owner is checked before connecting, so a socket planted by another user is never spoken
  // to.
  if (st.st_uid != ::getuid())
    return {Status::failed,
            fmt::format("{} gehört einem anderen Benutzer (Kennung {})", socket.string(), st.st_uid)};
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.fd < 0)
    return {Status::failed, fmt::format("kein Socket verfügbar ({})", logging::german_reason(errno))};
  // A connect waits while the instance's queue of callers is full; not beyond our time.
  const int connect_ms = std::max(1, bounded_ms(timeout_s));
  // Example: 2.5 s gives {2, 500000}. The minimum of 1 ms matters because a zero SO_SNDTIMEO means
  // no limit at all.
  const timeval limit{connect_ms / 1000, (connect_ms % 1000) * 1000};
  ::setsockopt(fd.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (::connect(fd.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // A file without a listener is what an instance that was killed leaves behind.
    if (errno == ECONNREFUSED || errno == ENOENT) return {Status::no_instance, {}};
    // connect reports EAGAIN when the listener's queue stays full for the whole send timeout; this
    // is passed on as no answer rather than as a failure.
    if (errno == EAGAIN || errno == EINPROGRESS) return control_result(std::nullopt);
    return {Status::failed,
            fmt::format("keine Verbindung zu {} ({})", socket.string(), logging::german_reason(errno))};
  }
  // This second check covers the process actually listening, which can differ from the file's
  // owner.
  if (const long uid = peer_uid(fd.fd); uid != static_cast<long>(::getuid()))
    return {Status::failed, fmt::format("an {} lauscht ein Prozess eines anderen Benutzers (Kennung {})",
                                        socket.string(), uid)};
  if (!write_all(fd.fd, control_request(command, deadline)))
    return {Status::failed, "die laufende Instanz hat die Verbindung geschlossen"};
  // The reading window is the time left before the deadline plus bounded_ms(CONTROL_RUN_S). If
  // that is negative, it is clamped to 0, and read_line then gives up at once.
  const auto left = deadline - monotonic_ms() + bounded_ms(CONTROL_RUN_S);
  return control_result(read_line(fd.fd, static_cast<int>(std::max<std::int64_t>(left, 0))));
}

std::unique_ptr<ControlServer> listen_control(const std::filesystem::path& socket, ControlHandler handler,
                                              std::string* problem) {
  // The reason is stored only when the caller passed somewhere to keep it; the result is always
  // nullptr.
  auto fail = [&](std::string why) -> std::unique_ptr<ControlServer> {
    if (problem) *problem = std::move(why);
    return nullptr;
  };
  sockaddr_un addr{};
  if (!address_for(socket, addr))
    return fail(fmt::format("der Pfad {} ist für einen Socket zu lang", socket.string()));
  auto shared = std::make_shared<UnixControlServer::Shared>();
  shared->path = socket;
  shared->handler = std::move(handler);
  shared->listener.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (shared->listener.fd < 0)
    return fail(fmt::format("kein Socket verfügbar ({})", logging::german_reason(errno)));
  struct stat st {};
  // bind fails on an existing path, so a leftover entry is removed first; only a folder is
  // refused.
  if (::lstat(socket.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return fail(fmt::format("{} ist ein Ordner", socket.string()));
    // Left by an instance that ended without tidying up; we hold the lock, so it is nobody's now.
    if (::unlink(socket.c_str()) != 0)
      return fail(fmt::format("{} ist nicht ersetzbar ({})", socket.string(), logging::german_reason(errno)));
  }
  if (::bind(shared->listener.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return fail(fmt::format("{} ist nicht anlegbar ({})", socket.string(), logging::german_reason(errno)));
  // The folder is private already; the peer's user id is checked all the same.
  ::chmod(socket.c_str(), 0600);
  // At most 8 connections wait in the queue; once it is full, senders block in connect until their
  // SO_SNDTIMEO runs out.
  if (::listen(shared->listener.fd, 8) != 0)
    return fail(
        fmt::format("{} nimmt keine Verbindungen an ({})", socket.string(), logging::german_reason(errno)));
  // run watches the read end; the destructor writes to the write end to stop the thread.
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
    return fail(fmt::format("kein Weckkanal ({})", logging::german_reason(errno)));
  shared->wake_read.fd = pipe_fds[0];
  shared->wake_write.fd = pipe_fds[1];
  struct stat bound {};
  // The inode is recorded after bind so the destructor can tell this socket apart from one created
  // later by another instance.
  const ino_t inode = ::lstat(socket.c_str(), &bound) == 0 ? bound.st_ino : 0;
  auto server = std::make_unique<UnixControlServer>(std::move(shared));
  server->remember_inode(inode);
  return server;
}

// The result is the lock path with its last extension replaced by .sock, or with .sock appended
// when it has none, so the socket lives next to the lock.
std::filesystem::path control_socket_path(std::string_view name) {
  return single_instance_lock_path(name).replace_extension(".sock");
}

}  // namespace wortfang::platform
