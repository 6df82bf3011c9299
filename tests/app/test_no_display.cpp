// The real program started where no graphical session exists.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "support/test_support.h"

using namespace wortfang;
namespace fs = std::filesystem;

namespace {

struct NoSessionCase {
  const char* name;
  std::optional<std::string> display;
  const char* expected;
};

class NoGraphicalSession : public ::testing::TestWithParam<NoSessionCase> {};

TEST_P(NoGraphicalSession, SaysSoInGermanAndWritesNothing) {
  const auto& c = GetParam();
  test::TempDir dir;
  test::EnvGuard display("DISPLAY", c.display);
  test::EnvGuard wayland("WAYLAND_DISPLAY", std::nullopt);
  test::EnvGuard session("XDG_SESSION_TYPE", std::nullopt);
  test::EnvGuard platform("QT_QPA_PLATFORM", std::nullopt);
  test::EnvGuard appdata("APPDATA", std::nullopt);
  test::EnvGuard home("HOME", dir.path().string());
  test::EnvGuard data("XDG_DATA_HOME", (dir / "data").string());
  const auto err = dir / "stderr.txt";
  const std::string command = "'" + (test::binary_dir() / "bin" / "wortfang").string() + "' >/dev/null 2>'" +
                              err.string() + "' </dev/null";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string printed = test::read_file(err);
  EXPECT_NE(printed.find(c.expected), std::string::npos) << printed;
  EXPECT_EQ(printed.find("Reinstalling"), std::string::npos) << printed;
  EXPECT_FALSE(fs::exists(dir / "data" / "Wortfang"));
}

INSTANTIATE_TEST_SUITE_P(Starts, NoGraphicalSession,
                         ::testing::Values(NoSessionCase{"DisplayUnset", std::nullopt,
                                                         "die Variable DISPLAY ist nicht gesetzt"},
                                           NoSessionCase{"DisplayUnreachable", ":97",
                                                         "der X-Server \":97\" ist nicht erreichbar"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The control command needs no desktop: it only talks to the running instance, and says in German
// when there is none, also when a killed instance left its socket file behind.
struct ControlCase {
  const char* name;
  std::vector<std::string> args;
  bool stale_socket;
  int code;
  const char* message;
};

class ControlCommandAlone : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ControlCommandAlone, EndsWithAClearMessage) {
  const auto& c = GetParam();
  test::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
  test::EnvGuard runtime("XDG_RUNTIME_DIR", dir.path().string());
  test::EnvGuard display("DISPLAY", std::nullopt);
  test::EnvGuard appdata("APPDATA", std::nullopt);
  test::EnvGuard home("HOME", dir.path().string());
  test::EnvGuard data("XDG_DATA_HOME", (dir / "data").string());
  if (c.stale_socket) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const auto p = (dir.path() / "Global_Wortfang_SingleInstance.sock").string();
    std::strncpy(addr.sun_path, p.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  const auto err = dir / "stderr.txt";
  std::string command = "'" + (test::binary_dir() / "bin" / "wortfang").string() + "'";
  for (const auto& a : c.args) command += " " + a;
  command += " >/dev/null 2>'" + err.string() + "' </dev/null";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
  EXPECT_EQ(WEXITSTATUS(status), c.code);
  EXPECT_EQ(test::read_file(err), std::string(c.message) + "\n");
  EXPECT_FALSE(fs::exists(dir / "data" / "Wortfang"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ControlCommandAlone,
    ::testing::Values(
        ControlCase{"Toggle",
                    {"--toggle"},
                    false,
                    1,
                    "Wortfang läuft nicht - der Befehl --toggle wurde nicht zugestellt. Bitte Wortfang "
                    "zuerst starten."},
        ControlCase{"PressWithStaleSocket",
                    {"--press"},
                    true,
                    1,
                    "Wortfang läuft nicht - der Befehl --press wurde nicht zugestellt. Bitte Wortfang zuerst "
                    "starten."},
        ControlCase{
            "ReleaseAmongOtherArguments",
            {"-v", "--release"},
            false,
            1,
            "Wortfang läuft nicht - der Befehl --release wurde nicht zugestellt. Bitte Wortfang zuerst "
            "starten."},
        ControlCase{"TwoDifferentCommands",
                    {"--toggle", "--press"},
                    false,
                    2,
                    "Bitte nur einen der Befehle --toggle, --press oder --release angeben."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
