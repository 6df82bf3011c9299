/*
 * Tests the autostart module inside a temporary home. It covers the launch command worked out from
 * where the running program lies, writing and removing the desktop entry, reading its Exec line
 * back, comparing commands with white space normalised, and the log line written for each outcome.
 * The fixture points HOME and XDG_CONFIG_HOME into a fresh folder and starts file logging for each
 * test, so tests read the entry file and the log text directly. To see the command from another
 * folder, a test runs a copy of this binary, and the copy reports its command and exits before any
 * test starts.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "support/test_support.h"
#include "wortfang/base/logging_setup.h"
#include "wortfang/config/autostart.h"

using namespace wortfang;
using namespace wortfang::autostart;
namespace fs = std::filesystem;

namespace {

// A copy of this test program started with this variable only reports its launch command; that
// is how the tests see the command from another folder.
[[maybe_unused]] const bool reporting_child = [] {
  // This runs during static initialisation, before main, so the reporting copy never reaches the
  // test runner. std::_Exit ends it without running destructors or exit handlers.
  if (const char* out = std::getenv("WF_REPORT_LAUNCH_COMMAND")) {
    std::ofstream(out) << launch_command();
    std::_Exit(0);
  }
  return false;
}();

// Members are built in declaration order, so dir must come first: the guards and paths below are
// derived from it.
struct AutostartTest : ::testing::Test {
  test::TempDir dir;
  test::EnvGuard home{"HOME", (dir / "home").string()};
  test::EnvGuard xdg{"XDG_CONFIG_HOME", (dir / "xdgconf").string()};
  fs::path entry = dir / "xdgconf" / "autostart" / "Wortfang.desktop";
  fs::path log_file = dir / "logs" / "protokoll.log";

  AutostartTest() { logging::setup_logging(log_file, "DEBUG"); }
  // The destructor body runs before the members are destroyed, so logging stops before the
  // temporary folder goes away.
  ~AutostartTest() override { logging::shutdown_logging(); }
  std::string log() const { return test::read_file(log_file); }
  // Writes a minimal entry whose only extra line is the given one, so tests can plant hand-made
  // Exec lines.
  void store(const std::string& exec_line) { test::write_file(entry, "[Desktop Entry]\nType=Application\n" + exec_line + "\n"); }
};

// Runs a copy of this program placed at `exe` and returns the launch command it computes there.
std::string launch_command_of(const fs::path& exe, const fs::path& out) {
  // The child sets the reporting variable and replaces itself with the copy. If execl fails, the
  // child exits with 127, which the status check below turns into a test failure.
  pid_t pid = fork();
  if (pid == 0) {
    setenv("WF_REPORT_LAUNCH_COMMAND", out.c_str(), 1);
    execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return test::read_file(out);
}

// The folder name holds a space and a dollar sign, so the command is quoted and the dollar is
// escaped: "<dir>/Pro gramm\$ordner/wortfang-selbsttest". While only the copy lies there, the
// command names the copy itself. Once a file named wortfang sits beside it, the command names that
// file instead.
TEST_F(AutostartTest, LaunchCommandNamesTheApplicationBesideTheRunningProgram) {
  fs::path folder = dir / "Pro gramm$ordner";
  fs::create_directories(folder);
  // /proc/self/exe is the running test binary, so the copy reacts to WF_REPORT_LAUNCH_COMMAND just
  // as this program does.
  fs::copy_file("/proc/self/exe", folder / "wortfang-selbsttest");
  fs::permissions(folder / "wortfang-selbsttest", fs::perms::owner_all);
  EXPECT_EQ(launch_command_of(folder / "wortfang-selbsttest", dir / "out1"),
            "\"" + dir.path().string() + "/Pro gramm\\$ordner/wortfang-selbsttest\"");
  // An empty file with the application name, without execute rights, is enough to switch the
  // command to it.
  test::write_file(folder / "wortfang", "");
  EXPECT_EQ(launch_command_of(folder / "wortfang-selbsttest", dir / "out2"),
            "\"" + dir.path().string() + "/Pro gramm\\$ordner/wortfang\"");
}

TEST_F(AutostartTest, EnablingWritesTheDesktopEntry) {
  std::string command = launch_command();
  ASSERT_FALSE(command.empty());
  EXPECT_FALSE(is_enabled());
  EXPECT_TRUE(set_enabled(true));
  std::string text = test::read_file(entry);
  for (const std::string& line : std::vector<std::string>{"[Desktop Entry]\n", "Type=Application\n", "Name=Wortfang\n", "Exec=" + command + "\n",
                                  "X-GNOME-Autostart-enabled=true\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  // rfind from position 0 can only match at the start, so this checks that the entry begins with
  // the group header.
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_TRUE(is_enabled());
  EXPECT_TRUE(is_current());
  EXPECT_EQ(stored_command(), command);
  EXPECT_NE(log().find("INFO     [MainThread] wortfang.autostart: Autostart aktiviert: " + command + "\n"),
            std::string::npos)
      << log();
  EXPECT_FALSE(fs::exists(entry.string() + ".tmp"));
}

TEST_F(AutostartTest, DisablingRemovesTheEntryAndLogsOnlyWhenOneExisted) {
  // set_enabled returns the state found afterwards. With no entry, disabling returns false and
  // logs nothing that mentions Autostart.
  EXPECT_FALSE(set_enabled(false));
  EXPECT_EQ(log().find("Autostart"), std::string::npos) << log();
  ASSERT_TRUE(set_enabled(true));
  EXPECT_FALSE(set_enabled(false));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(is_enabled());
  EXPECT_NE(log().find("INFO     [MainThread] wortfang.autostart: Autostart deaktiviert\n"), std::string::npos) << log();
}

// Only white space changes. Both ends are trimmed, and each run of spaces and tabs becomes one
// space, also inside quotes. Case and backslashes stay, and an empty text stays empty.
TEST(AutostartCompare, OnlyWhiteSpaceIsNormalised) {
  const std::pair<const char*, const char*> cases[] = {
      {"\"/opt/wortfang/wortfang\"", "\"/opt/wortfang/wortfang\""},
      {"  \"/opt/a b\"\t", "\"/opt/a b\""},
      {"\"/opt/a  \t b\"  --x", "\"/opt/a b\" --x"},
      {"\"/Opt/Wortfang\"", "\"/Opt/Wortfang\""},
      {"\"C:\\Programme\\x.exe\"", "\"C:\\Programme\\x.exe\""},
      {"", ""},
  };
  for (auto [in, out] : cases) EXPECT_EQ(detail::comparable_(in), out) << in;
}

TEST_F(AutostartTest, StoredCommandIsCurrentDespiteWhiteSpaceButNotAfterAMove) {
  std::string command = launch_command();
  EXPECT_FALSE(is_current());
  store("Exec =  " + command + "\t ");
  EXPECT_TRUE(is_current());
  store("Exec=\"/anderer/ordner/wortfang\"");
  EXPECT_TRUE(is_enabled());
  EXPECT_FALSE(is_current());
  std::string other_case = command;
  for (char& c : other_case) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  store("Exec=" + other_case);
  EXPECT_FALSE(is_current());  // paths are case-sensitive here
}

// Hidden=true or X-GNOME-Autostart-enabled=false make the entry count as absent. The Exec value is
// unescaped once, so the file text "/a/b\\$c\sd" reads back as "/a/b\$c d". An Exec holding only a
// carriage return, one outside the [Desktop Entry] group, or no Exec at all each give an empty
// command.
TEST_F(AutostartTest, EntriesSwitchedOffByTheDesktopCountAsNone) {
  const std::pair<std::string, std::string> cases[] = {
      {"Exec=\"/a/wortfang\"\nHidden=true", ""},
      {"Exec=\"/a/wortfang\"\nX-GNOME-Autostart-enabled=false", ""},
      {"Exec=\"/a/wortfang\"\nX-GNOME-Autostart-enabled=true", "\"/a/wortfang\""},
      {"Exec=\"/a/b\\\\$c\\sd\"", "\"/a/b\\$c d\""},
      {"Exec=\r\n", ""},
      {"[Desktop Action x]\nExec=\"/a/x\"", ""},
      {"Name=Wortfang", ""},
  };
  for (const auto& [lines, stored] : cases) {
    store(lines);
    EXPECT_EQ(stored_command(), stored) << lines;
    EXPECT_EQ(is_enabled(), !stored.empty()) << lines;
  }
}

TEST_F(AutostartTest, UnwritableFolderReportsTheStateFound) {
  // A plain file where the autostart folder belongs stops the folder from being created.
  // set_enabled then returns false and logs the error with an indented Meldung line.
  test::write_file(dir / "xdgconf" / "autostart", "keine Ablage");
  EXPECT_FALSE(set_enabled(true));
  std::string text = log();
  EXPECT_NE(text.find("ERROR    [MainThread] wortfang.autostart: Autostart konnte nicht gesetzt werden\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  Meldung: "), std::string::npos) << text;
}

TEST_F(AutostartTest, FailedRewriteKeepsAndReportsTheOldEntry) {
  store("Exec=\"/alter/ordner/wortfang\"");
  // A non-empty folder at the temporary path makes the rewrite fail. The old entry stays, so
  // set_enabled reports true and no activation line is logged.
  fs::create_directories(entry.string() + ".tmp/blockiert");
  EXPECT_TRUE(set_enabled(true));
  EXPECT_EQ(stored_command(), "\"/alter/ordner/wortfang\"");
  EXPECT_NE(log().find("Autostart konnte nicht gesetzt werden"), std::string::npos);
  EXPECT_EQ(log().find("Autostart aktiviert"), std::string::npos);
}

TEST_F(AutostartTest, UnreadableEntryGivesNoCommandAndAnErrorLine) {
  // A folder at the entry path makes reading fail, and removing it fails too.
  fs::create_directories(entry / "kein_eintrag");
  EXPECT_EQ(stored_command(), "");
  EXPECT_NE(log().find("ERROR    [MainThread] wortfang.autostart: Autostart-Status konnte nicht gelesen werden\n"),
            std::string::npos)
      << log();
  EXPECT_FALSE(set_enabled(false));  // a folder in the way cannot be removed either
  EXPECT_NE(log().find("Autostart konnte nicht gesetzt werden"), std::string::npos);
}

// A set XDG_CONFIG_HOME wins. When it is unset or not absolute, the folder is
// HOME/.config/autostart.
TEST_F(AutostartTest, FolderFollowsXdgConfigHomeElseTheHomeFolder) {
  EXPECT_EQ(autostart_dir(), dir / "xdgconf" / "autostart");
  test::EnvGuard unset("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(autostart_dir(), dir / "home" / ".config" / "autostart");
  test::EnvGuard relative("XDG_CONFIG_HOME", "nicht/absolut");
  EXPECT_EQ(entry_path("Wortfang"), dir / "home" / ".config" / "autostart" / "Wortfang.desktop");
}

}  // namespace
