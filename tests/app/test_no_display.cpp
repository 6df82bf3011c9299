// The real program started where no graphical session exists.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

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

}  // namespace
