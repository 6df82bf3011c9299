// The control channel on Windows: a named pipe of the user and session, delivery, nobody
// listening, a busy instance, and the owner checks on both ends.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "wortfang/platform/control_channel.h"
#include "wortfang/platform/win32/control_pipe.h"
#include "wortfang/platform/win32/win32_text.h"

namespace wortfang::platform {
namespace {

namespace fs = std::filesystem;
using Status = ControlResult::Status;

// Local System: a user no test process runs as.
constexpr const char* STRANGER = "S-1-5-18";

struct Received {
  std::mutex mutex;
  std::vector<std::string> commands;
  std::atomic<bool> answer{true};
  std::chrono::milliseconds delay{0};
  ControlHandler handler() {
    return [this](std::string_view c) {
      std::this_thread::sleep_for(delay);
      std::lock_guard lock(mutex);
      commands.emplace_back(c);
      return answer.load();
    };
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return commands;
  }
};

fs::path pipe_for(const std::string& what) {
  return control_socket_path("Wortfang_Test_" + what + "_" + std::to_string(GetCurrentProcessId()));
}

class Win32ControlChannel : public ::testing::Test {
 protected:
  Received received;
};

TEST_F(Win32ControlChannel, DeliversEachCommandAndReportsARefusal) {
  const fs::path pipe = pipe_for("Deliver");
  std::string problem;
  auto server = listen_control(pipe, received.handler(), &problem);
  ASSERT_TRUE(server) << problem;
  EXPECT_EQ(server->path(), pipe);
  for (const char* c : {"toggle", "press", "release"})
    EXPECT_EQ(send_control(pipe, c).status, Status::delivered);
  EXPECT_EQ(received.seen(), (std::vector<std::string>{"toggle", "press", "release"}));
  received.answer = false;
  const auto refused = send_control(pipe, "toggle");
  EXPECT_EQ(refused.status, Status::failed);
  EXPECT_EQ(refused.problem, "die laufende Instanz hat den Befehl abgelehnt");
}

// The instance serves one command at a time; a second caller waits for the pipe instead of failing.
TEST_F(Win32ControlChannel, CallersArrivingTogetherAreServedInTurn) {
  const fs::path pipe = pipe_for("Busy");
  received.delay = std::chrono::milliseconds(300);
  std::string problem;
  auto server = listen_control(pipe, received.handler(), &problem);
  ASSERT_TRUE(server) << problem;
  ControlResult results[3];
  std::vector<std::thread> callers;
  for (auto& r : results) callers.emplace_back([&r, &pipe] { r = send_control(pipe, "toggle", 5.0); });
  for (auto& t : callers) t.join();
  for (const auto& r : results) EXPECT_EQ(r.status, Status::delivered) << r.problem;
  EXPECT_EQ(received.seen().size(), 3u);
}

// The pipe's own rights name exactly one user: the one running the instance.
TEST_F(Win32ControlChannel, OnlyTheOwnUserMayOpenThePipe) {
  const fs::path pipe = pipe_for("Rights");
  std::string problem;
  auto server = listen_control(pipe, received.handler(), &problem);
  ASSERT_TRUE(server) << problem;
  HANDLE end = CreateFileW(pipe.wstring().c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(end, INVALID_HANDLE_VALUE) << GetLastError();
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetSecurityInfo(end, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr) << "no list of rights would admit everybody";
  ASSERT_EQ(dacl->AceCount, 1);
  ACE_HEADER* ace = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, reinterpret_cast<void**>(&ace)));
  EXPECT_EQ(ace->AceType, ACCESS_ALLOWED_ACE_TYPE);
  LPWSTR sid = nullptr;
  ASSERT_TRUE(ConvertSidToStringSidW(&reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, &sid));
  EXPECT_EQ(win32::narrow(sid), win32::own_sid());
  LocalFree(sid);
  LocalFree(descriptor);
  CloseHandle(end);
  EXPECT_TRUE(received.seen().empty());
}

struct Nobody {
  const char* name;
  // Prepares the pipe's place; returns a handle to keep open while the command is sent, or nothing.
  std::function<HANDLE(const fs::path&)> prepare;
  Status status;
  const char* problem_part;
};

class Win32NobodyListening : public ::testing::TestWithParam<Nobody> {};

TEST_P(Win32NobodyListening, IsToldApart) {
  const fs::path pipe = pipe_for(GetParam().name);
  const HANDLE keep = GetParam().prepare(pipe);
  const auto r = send_control(pipe, "toggle", 0.5);
  EXPECT_EQ(r.status, GetParam().status);
  EXPECT_NE(r.problem.find(GetParam().problem_part), std::string::npos) << r.problem;
  if (keep && keep != INVALID_HANDLE_VALUE) CloseHandle(keep);
}

INSTANTIATE_TEST_SUITE_P(Cases, Win32NobodyListening,
                         ::testing::Values(Nobody{"no_pipe",
                                                  [](const fs::path&) -> HANDLE { return nullptr; },
                                                  Status::no_instance, ""},
                                           // A pipe that takes the line and never answers.
                                           Nobody{"silent_listener",
                                                  [](const fs::path& p) {
                                                    return CreateNamedPipeW(
                                                        p.wstring().c_str(), PIPE_ACCESS_DUPLEX,
                                                        PIPE_TYPE_BYTE, 1, 256, 256, 0, nullptr);
                                                  },
                                                  Status::failed, "nicht geantwortet"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Win32ControlChannelPlaces, ANameOutsideThePipeNamespaceIsNoPipe) {
  test::TempDir dir;
  const fs::path file = dir.path() / "w.sock";
  test::write_file(file, "x");
  Received received;
  std::string problem;
  EXPECT_FALSE(listen_control(file, received.handler(), &problem));
  EXPECT_NE(problem.find("ist keine Pipe"), std::string::npos) << problem;
  const auto r = send_control(file, "toggle", 0.5);
  EXPECT_EQ(r.status, Status::failed);
  EXPECT_NE(r.problem.find("ist keine Pipe"), std::string::npos) << r.problem;
  EXPECT_EQ(test::read_file(file), "x");
}

// A pipe of our name that someone else made first is never joined: its clients would be theirs.
// Once the holder ends, the name is free again and nobody answers there.
TEST_F(Win32ControlChannel, ANameAlreadyServedIsNotJoined) {
  const fs::path pipe = pipe_for("Taken");
  std::string problem;
  auto first = listen_control(pipe, received.handler(), &problem);
  ASSERT_TRUE(first) << problem;
  EXPECT_FALSE(listen_control(pipe, received.handler(), &problem));
  EXPECT_NE(problem.find("schon von einem anderen Prozess belegt"), std::string::npos) << problem;
  EXPECT_EQ(send_control(pipe, "press").status, Status::delivered);
  first.reset();
  EXPECT_EQ(send_control(pipe, "toggle", 0.5).status, Status::no_instance);
  auto second = listen_control(pipe, received.handler(), &problem);
  ASSERT_TRUE(second) << problem;
  EXPECT_EQ(send_control(pipe, "release").status, Status::delivered);
  EXPECT_EQ(received.seen(), (std::vector<std::string>{"press", "release"}));
}

// Every process here runs as the same user, so each end is told that a stranger is the one it may
// talk to: the server then turns our client away unheard, and our client does not hand its command
// to a server that is not the stranger's.
TEST_F(Win32ControlChannel, OtherUsersAreTurnedAwayOnBothEnds) {
  const fs::path pipe = pipe_for("Stranger");
  std::string problem;
  {
    auto server = win32::listen_control_as(pipe, received.handler(), &problem, STRANGER);
    ASSERT_TRUE(server) << problem;
    // Cut off unheard, before or after the line was written; and the server goes on refusing.
    for (const char* c : {"toggle", "press"}) {
      const auto r = send_control(pipe, c, 1.0);
      EXPECT_EQ(r.status, Status::failed);
      EXPECT_TRUE(r.problem == "die laufende Instanz hat nicht geantwortet" ||
                  r.problem == "die laufende Instanz hat die Verbindung geschlossen")
          << r.problem;
    }
  }
  EXPECT_TRUE(received.seen().empty());
  auto server = listen_control(pipe, received.handler(), &problem);
  ASSERT_TRUE(server) << problem;
  const auto r = win32::send_control_as(pipe, "toggle", 1.0, STRANGER);
  EXPECT_EQ(r.status, Status::failed);
  EXPECT_NE(r.problem.find("lauscht ein Prozess eines anderen Benutzers (" + win32::own_sid() + ")"),
            std::string::npos)
      << r.problem;
  EXPECT_TRUE(received.seen().empty());
  EXPECT_EQ(send_control(pipe, "toggle").status, Status::delivered);
}

TEST(Win32ControlPipePath, NamesTheUserAndTheSession) {
  DWORD session = 0;
  ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
  const std::string sid = win32::own_sid();
  ASSERT_EQ(sid.rfind("S-1-", 0), 0u) << sid;
  EXPECT_EQ(
      control_socket_path("Global\\Wortfang_SingleInstance").wstring(),
      win32::wide("\\\\.\\pipe\\Global_Wortfang_SingleInstance-" + sid + "-" + std::to_string(session)));
  // Names beyond what a pipe name can hold are cut and stay apart; every result fits the system's limit.
  const std::string a(300, 'a');
  const auto pa = control_socket_path(a), pb = control_socket_path(a + "b");
  EXPECT_NE(pa, pb);
  EXPECT_LE(pa.wstring().size(), 256u);
  EXPECT_EQ(control_socket_path("").wstring().find(L"\\\\.\\pipe\\_-"), 0u);
}

}  // namespace
}  // namespace wortfang::platform
