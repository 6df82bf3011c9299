// The control channel between `wortfang --toggle` and the running instance: delivery, nobody
// listening, stale sockets, and other users on either end.
#include "wortfang/platform/control_channel.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "wortfang/platform/single_instance.h"

namespace wortfang::platform {
namespace {

namespace fs = std::filesystem;
using Status = ControlResult::Status;

constexpr uid_t NOBODY = 65534;

struct Received {
  std::mutex mutex;
  std::vector<std::string> commands;
  bool answer = true;
  ControlHandler handler() {
    return [this](std::string_view c) {
      std::lock_guard lock(mutex);
      commands.emplace_back(c);
      return answer;
    };
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return commands;
  }
};

// A bound socket file with nobody listening: what a killed instance leaves behind. Or one that
// listens and never answers.
int bind_socket(const fs::path& p, bool listening) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, p.c_str(), sizeof addr.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  if (listening) ::listen(fd, 1);
  return fd;
}

class ControlChannel : public ::testing::Test {
 protected:
  fs::path socket() const { return dir.path() / "w.sock"; }
  test::TempDir dir;
  Received received;
};

TEST_F(ControlChannel, DeliversEachCommandAndReportsARefusal) {
  std::string problem;
  auto server = listen_control(socket(), received.handler(), &problem);
  ASSERT_TRUE(server) << problem;
  EXPECT_EQ(server->path(), socket());
  struct stat st {};
  ASSERT_EQ(::lstat(socket().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u) << "others may reach the socket";
  for (const char* c : {"toggle", "press", "release"})
    EXPECT_EQ(send_control(socket(), c).status, Status::delivered);
  EXPECT_EQ(received.seen(), (std::vector<std::string>{"toggle", "press", "release"}));
  received.answer = false;
  const auto refused = send_control(socket(), "toggle");
  EXPECT_EQ(refused.status, Status::failed);
  EXPECT_EQ(refused.problem, "die laufende Instanz hat den Befehl abgelehnt");
}

struct Nobody {
  const char* name;
  std::function<int(const fs::path&)> prepare;  // returns a descriptor to keep open, or -1
  Status status;
  const char* problem_part;
};

class NobodyListening : public ::testing::TestWithParam<Nobody> {};

TEST_P(NobodyListening, IsToldApart) {
  test::TempDir dir;
  const fs::path p = dir.path() / "w.sock";
  const int keep = GetParam().prepare(p);
  const auto r = send_control(p, "toggle", 0.5);
  EXPECT_EQ(r.status, GetParam().status);
  EXPECT_NE(r.problem.find(GetParam().problem_part), std::string::npos) << r.problem;
  if (keep >= 0) ::close(keep);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NobodyListening,
    ::testing::Values(Nobody{"no_file", [](const fs::path&) { return -1; }, Status::no_instance, ""},
                      Nobody{"stale_socket",
                             [](const fs::path& p) {
                               ::close(bind_socket(p, false));
                               return -1;
                             },
                             Status::no_instance, ""},
                      Nobody{"plain_file",
                             [](const fs::path& p) {
                               test::write_file(p, "x");
                               return -1;
                             },
                             Status::failed, "ist kein Socket"},
                      Nobody{"silent_listener", [](const fs::path& p) { return bind_socket(p, true); },
                             Status::failed, "nicht geantwortet"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlChannel, ANewInstanceReplacesAStaleSocketAndLeavesASuccessorsAlone) {
  ::close(bind_socket(socket(), false));
  test::write_file(dir.path() / "keep", "x");
  std::string problem;
  auto first = listen_control(socket(), received.handler(), &problem);
  ASSERT_TRUE(first) << problem;
  EXPECT_EQ(send_control(socket(), "toggle").status, Status::delivered);
  // A later instance took the name over; the first one ending must not remove the newcomer's socket.
  auto second = listen_control(socket(), received.handler(), &problem);
  ASSERT_TRUE(second) << problem;
  first.reset();
  EXPECT_EQ(send_control(socket(), "press").status, Status::delivered);
  second.reset();
  EXPECT_FALSE(fs::exists(socket()));
  EXPECT_EQ(send_control(socket(), "toggle").status, Status::no_instance);
  EXPECT_EQ(received.seen(), (std::vector<std::string>{"toggle", "press"}));
}

TEST_F(ControlChannel, UnusablePlacesAreExplained) {
  std::string problem;
  fs::create_directory(socket());
  EXPECT_FALSE(listen_control(socket(), received.handler(), &problem));
  EXPECT_NE(problem.find("ist ein Ordner"), std::string::npos) << problem;
  const fs::path too_long = dir.path() / std::string(120, 'x');
  EXPECT_FALSE(listen_control(too_long, received.handler(), &problem));
  EXPECT_NE(problem.find("zu lang"), std::string::npos) << problem;
  // A running instance cannot listen there either: the client must not report that none runs.
  for (const fs::path& p : {too_long, socket()}) {
    const auto r = send_control(p, "toggle", 0.5);
    EXPECT_EQ(r.status, Status::failed) << p;
    EXPECT_NE(r.problem.find(p == too_long ? "ist für einen Socket zu lang" : "ist kein Socket"),
              std::string::npos)
        << r.problem;
  }
}

// A connection that says nothing holds the server for its two seconds of patience; callers behind
// it who gave up must not have their commands run when the server finally gets to them.
TEST_F(ControlChannel, ACommandWhoseCallerGaveUpIsNeverRun) {
  std::string problem;
  auto server = listen_control(socket(), received.handler(), &problem);
  ASSERT_TRUE(server) << problem;
  std::vector<int> silent;
  for (int i = 0; i < 4; ++i) {
    silent.push_back(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket().c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(silent.back(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  // Taken up within 0.2 s or never; its answer awaited 5 s more, still before the server is free.
  const auto r = send_control(socket(), "press", 0.2);
  EXPECT_EQ(r.status, Status::failed);
  EXPECT_EQ(r.problem, "die laufende Instanz hat nicht geantwortet");
  // The silent ones have run out by now, and the server has read the abandoned request.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  for (int fd : silent) ::close(fd);
  EXPECT_TRUE(received.seen().empty()) << received.seen().front();
  // A caller in time is served as ever.
  EXPECT_EQ(send_control(socket(), "toggle").status, Status::delivered);
  EXPECT_EQ(received.seen(), std::vector<std::string>{"toggle"});
}

// The request carries the caller's deadline; the answer says whether the handler ran.
TEST(ControlAnswer, RunsOnlyWellFormedRequestsInTime) {
  struct Case {
    const char* request;
    std::int64_t now;
    const char* answer;
    const char* ran;  // the command the handler saw, or nothing
  };
  const Case cases[] = {
      {"toggle 1000", 999, "ok\n", "toggle"},
      {"toggle 1000", 1000, "ok\n", "toggle"},
      {"toggle 1000", 1001, "abgelaufen\n", nullptr},
      {"press 5", 60000, "abgelaufen\n", nullptr},
      {"toggle", 0, "abgelehnt\n", nullptr},
      {"toggle ", 0, "abgelehnt\n", nullptr},
      {" 1000", 0, "abgelehnt\n", nullptr},
      {"toggle 10x0", 0, "abgelehnt\n", nullptr},
      {"toggle 1000 ", 0, "abgelehnt\n", nullptr},
      {"toggle 99999999999999999999999", 0, "abgelehnt\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    std::vector<std::string> seen;
    const auto answer = control_answer(
        [&](std::string_view command) {
          seen.emplace_back(command);
          return true;
        },
        c.request, c.now);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(seen, c.ran ? std::vector<std::string>{c.ran} : std::vector<std::string>{});
  }
  EXPECT_EQ(control_request("release", 42), "release 42\n");
  for (const auto& [line, result] :
       std::vector<std::pair<std::optional<std::string>, Status>>{{"ok", Status::delivered},
                                                                  {"abgelaufen", Status::failed},
                                                                  {"abgelehnt", Status::failed},
                                                                  {"", Status::failed},
                                                                  {std::nullopt, Status::failed}})
    EXPECT_EQ(control_result(line).status, result) << line.value_or("(none)");
}

// Run as another user: the server turns the stranger away unheard, and the stranger's client does
// not even talk to a socket that is not its own.
TEST_F(ControlChannel, OtherUsersAreTurnedAwayOnBothEnds) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  std::string problem;
  auto server = listen_control(socket(), received.handler(), &problem);
  ASSERT_TRUE(server) << problem;
  // Opened up so that only the user check stands in the way.
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(socket().c_str(), 0666);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) ::_exit(10);
    // The client refuses before connecting.
    const auto r = send_control(socket(), "toggle", 1.0);
    if (r.status != Status::failed ||
        r.problem.find("gehört einem anderen Benutzer (Kennung 0)") == std::string::npos)
      ::_exit(11);
    // A raw connection gets through the file mode but not past the user check.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket().c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(12);
    [[maybe_unused]] auto w = ::send(fd, "toggle\n", 7, MSG_NOSIGNAL);
    char answer[16];
    const auto n = ::read(fd, answer, sizeof answer);
    // Closed unheard: an end, or a reset when the line was still unread.
    ::_exit(n <= 0 ? 0 : 13);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(received.seen().empty());
  // And the owner still gets through.
  EXPECT_EQ(send_control(socket(), "toggle").status, Status::delivered);
}

TEST(ControlSocketPath, LiesBesideTheInstanceLock) {
  test::TempDir dir;
  test::EnvGuard env("XDG_RUNTIME_DIR", dir.path().string());
  const auto p = control_socket_path("Global\\Wortfang_SingleInstance");
  EXPECT_EQ(p, dir.path() / "Global_Wortfang_SingleInstance.sock");
  EXPECT_EQ(p.parent_path(), single_instance_lock_path("Global\\Wortfang_SingleInstance").parent_path());
}

}  // namespace
}  // namespace wortfang::platform
