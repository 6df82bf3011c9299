// The real program started where no graphical session exists.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "support/test_support.h"

using namespace wortfang;
namespace fs = std::filesystem;

namespace {

// One run without a desktop: the case name, the DISPLAY value (nullopt removes the variable), and
// text that standard error must contain.
struct NoSessionCase {
  const char* name;
  std::optional<std::string> display;
  const char* expected;
};

class NoGraphicalSession : public ::testing::TestWithParam<NoSessionCase> {};

TEST_P(NoGraphicalSession, SaysSoInGermanAndWritesNothing) {
  const auto& c = GetParam();
  test::TempDir dir;
  // The program inherits this environment through std::system. All other session hints are removed
  // so only DISPLAY decides the case, and HOME and XDG_DATA_HOME point into the temporary folder
  // so any stray write lands where the last check looks.
  test::EnvGuard display("DISPLAY", c.display);
  test::EnvGuard wayland("WAYLAND_DISPLAY", std::nullopt);
  test::EnvGuard session("XDG_SESSION_TYPE", std::nullopt);
  test::EnvGuard platform("QT_QPA_PLATFORM", std::nullopt);
  test::EnvGuard appdata("APPDATA", std::nullopt);
  test::EnvGuard home("HOME", dir.path().string());
  test::EnvGuard data("XDG_DATA_HOME", (dir / "data").string());
  const auto err = dir / "stderr.txt";
  // Paths are wrapped in single quotes for the shell. Standard output is discarded, standard error
  // goes to a file, and standard input comes from /dev/null so the program cannot wait for input.
  const std::string command = "'" + (test::binary_dir() / "bin" / "wortfang").string() + "' >/dev/null 2>'" +
                              err.string() + "' </dev/null";
  const int status = std::system(command.c_str());
  // std::system returns a wait status; if WIFEXITED is false, no exit code exists to compare.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string printed = test::read_file(err);
  EXPECT_NE(printed.find(c.expected), std::string::npos) << printed;
  // Only the German message is expected; text containing "Reinstalling" must not reach standard
  // error.
  EXPECT_EQ(printed.find("Reinstalling"), std::string::npos) << printed;
  EXPECT_FALSE(fs::exists(dir / "data" / "Wortfang"));
}

// The second case sets DISPLAY to a display that no server answers, which must produce a different
// German reason than an unset variable.
INSTANTIATE_TEST_SUITE_P(
    Starts, NoGraphicalSession,
    ::testing::Values(
        NoSessionCase{"DisplayUnset", std::nullopt,
                      "(weder WAYLAND_DISPLAY noch DISPLAY ist gesetzt). Wortfang braucht einen X11- oder "
                      "Wayland-Desktop"},
        NoSessionCase{
            "DisplayUnreachable", ":97",
            "der X-Server \":97\" ist nicht erreichbar. Wortfang braucht einen X11- oder Wayland-Desktop"}),
    [](const auto& info) { return std::string(info.param.name); });

// The command line needs no desktop: the help, the version and the control command answer on their
// own, an unknown option is refused before anything starts, and none of them writes into the data
// folder. The control command says in German when no instance runs, also when a killed instance left
// its socket file behind.
struct Outcome {
  int code = -1;  // -1: ended by a signal
  // The full contents of standard output and standard error, read back from the files after the
  // run.
  std::string out, err;
};

// Builds one shell command, quoting each argument in single quotes. Both output files are
// overwritten on each call, and the exit code becomes -1 when no normal exit happened.
Outcome run_wortfang(const test::TempDir& dir, const std::vector<std::string>& args) {
  const auto out = dir / "stdout.txt";
  const auto err = dir / "stderr.txt";
  std::string command = "'" + (test::binary_dir() / "bin" / "wortfang").string() + "'";
  for (const auto& a : args) command += " '" + a + "'";
  command += " >'" + out.string() + "' 2>'" + err.string() + "' </dev/null";
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, test::read_file(out), test::read_file(err)};
}

struct CommandLineCase {
  const char* name;
  std::vector<std::string> args;
  // When true, a socket file is left in the runtime folder with nobody listening, as a killed
  // instance would leave it.
  bool stale_socket;
  int code;
  const char* out;  // the start of standard output
  const char* err;  // all of standard error
};

class CommandLineAlone : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineAlone, AnswersWithoutADesktop) {
  const auto& c = GetParam();
  test::TempDir dir;
  // Limits the folder to its owner, as the XDG base directory rules require for XDG_RUNTIME_DIR.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
  test::EnvGuard runtime("XDG_RUNTIME_DIR", dir.path().string());
  test::EnvGuard display("DISPLAY", std::nullopt);
  test::EnvGuard wayland("WAYLAND_DISPLAY", std::nullopt);
  test::EnvGuard platform("QT_QPA_PLATFORM", std::nullopt);
  test::EnvGuard appdata("APPDATA", std::nullopt);
  test::EnvGuard home("HOME", dir.path().string());
  test::EnvGuard data("XDG_DATA_HOME", (dir / "data").string());
  if (c.stale_socket) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const auto p = (dir.path() / "Global_Wortfang_SingleInstance.sock").string();
    // Copying at most size − 1 bytes into the zero-initialized address keeps the path terminated
    // even if it is too long.
    std::strncpy(addr.sun_path, p.c_str(), sizeof addr.sun_path - 1);
    // bind creates the socket file; closing without unlinking leaves the file behind with no
    // listener, so a connection attempt finds no instance.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  const Outcome r = run_wortfang(dir, c.args);
  EXPECT_EQ(r.code, c.code);
  EXPECT_TRUE(r.out.starts_with(c.out)) << r.out;
  // An empty expected start means standard output must be empty, and a non-empty one means it must
  // not be.
  EXPECT_EQ(*c.out == '\0', r.out.empty()) << r.out;
  // Standard error must match exactly, with one trailing newline added whenever a message is
  // expected.
  EXPECT_EQ(r.err, std::string(c.err) + (*c.err ? "\n" : ""));
  EXPECT_FALSE(fs::exists(dir / "data" / "Wortfang"));
}

const char* const NOT_RUNNING =
    "Wortfang läuft nicht - der Befehl --toggle wurde nicht zugestellt. Bitte Wortfang zuerst starten.";

// Help and version exit 0, an unknown or empty argument or two different commands exit 2, and a
// command with no running instance exits 1. An unknown argument is refused even beside --help,
// while the same command given twice counts as one.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineAlone,
    ::testing::Values(
        CommandLineCase{"Help", {"--help"}, false, 0, "Wortfang 1.3.1 - Diktat per Tastendruck\n", ""},
        CommandLineCase{"ShortHelp", {"-h"}, false, 0, "Wortfang 1.3.1 - Diktat per Tastendruck\n", ""},
        CommandLineCase{"HelpWinsOverAControlCommand",
                        {"--toggle", "--help"},
                        false,
                        0,
                        "Wortfang 1.3.1 - Diktat per Tastendruck\n",
                        ""},
        CommandLineCase{"Version",
                        {"--version"},
                        false,
                        0,
                        "Wortfang 1.3.1\nLizenz: GPL-3.0-or-later (GNU General Public License, Version 3 "
                        "oder neuer)\n",
                        ""},
        CommandLineCase{"UnknownOption",
                        {"--hilfe"},
                        false,
                        2,
                        "",
                        "Unbekannte Angabe: \"--hilfe\". Welche Angaben es gibt, zeigt: wortfang --help"},
        CommandLineCase{"UnknownBesideAControlCommand",
                        {"-v", "--release"},
                        false,
                        2,
                        "",
                        "Unbekannte Angabe: \"-v\". Welche Angaben es gibt, zeigt: wortfang --help"},
        CommandLineCase{"UnknownBesideHelp",
                        {"--help", "datei.txt"},
                        false,
                        2,
                        "",
                        "Unbekannte Angabe: \"datei.txt\". Welche Angaben es gibt, zeigt: wortfang --help"},
        CommandLineCase{"EmptyArgument",
                        {""},
                        false,
                        2,
                        "",
                        "Unbekannte Angabe: \"\". Welche Angaben es gibt, zeigt: wortfang --help"},
        CommandLineCase{"Toggle", {"--toggle"}, false, 1, "", NOT_RUNNING},
        CommandLineCase{"SameCommandTwice", {"--toggle", "--toggle"}, false, 1, "", NOT_RUNNING},
        CommandLineCase{"PressWithStaleSocket",
                        {"--press"},
                        true,
                        1,
                        "",
                        "Wortfang läuft nicht - der Befehl --press wurde nicht zugestellt. Bitte Wortfang "
                        "zuerst starten."},
        CommandLineCase{"TwoDifferentCommands",
                        {"--toggle", "--press"},
                        false,
                        2,
                        "",
                        "Bitte nur einen der Befehle --toggle, --press oder --release angeben."}),
    [](const auto& info) { return std::string(info.param.name); });

// The help names the control commands with their exit codes and the data folder of this
// environment, and fits a terminal of 80 columns.
TEST(CommandLineHelp, NamesCommandsCodesAndDataFolderWithin80Columns) {
  test::TempDir dir;
  test::EnvGuard display("DISPLAY", std::nullopt);
  test::EnvGuard wayland("WAYLAND_DISPLAY", std::nullopt);
  test::EnvGuard appdata("APPDATA", std::nullopt);
  // A fixed data home that the help must echo with "Wortfang" appended, so the expected folder
  // does not depend on the machine.
  test::EnvGuard data("XDG_DATA_HOME", "/home/anna/.local/share");
  // Only standard output is used here; the exit code and standard error are not checked.
  const std::string help = run_wortfang(dir, {"--help"}).out;
  for (const char* part :
       {"  --toggle ", "  --press ", "  --release ", "  --version ", "  --help, -h ", "Exit-Status:\n  0 ",
        "\n  1 ", "\n  2 ", "Daten: /home/anna/.local/share/Wortfang\n", "config.toml"})
    EXPECT_NE(help.find(part), std::string::npos) << part << "\n" << help;
  std::istringstream in(help);
  int lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    // Columns are characters: count the bytes that start one.
    const auto columns = std::count_if(line.begin(), line.end(), [](char ch) { return (ch & 0xC0) != 0x80; });
    // For example, "ä" is the bytes 0xC3 0xA4, and 0xA4 & 0xC0 equals 0x80, so the pair counts as
    // one column.
    EXPECT_LE(columns, 80) << line;
  }
  // Requiring more than 20 lines keeps an empty or cut-off help from passing the width check
  // trivially.
  EXPECT_GT(lines, 20);
}

}  // namespace
