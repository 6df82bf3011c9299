// Starts of the real program on the headless desktop where its files are not as they should be: a
// configuration file that cannot be read, a log that cannot be opened, a data folder that cannot be
// written, and files readable by others.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "desktop/e2e_support.h"
#include "wortfang/config/config.h"

namespace wortfang::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every ".tmp" file below `folder`.
std::vector<fs::path> temporary_files(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".tmp") found.push_back(it->path());
  return found;
}

// The program with its standard error on the pipe the test reads: where its log goes when the file
// cannot be used. `limits` are shell commands run before it (ulimit, trap).
std::unique_ptr<Child> launch_with_stderr(const std::string& limits = "") {
  return Child::spawn({"/bin/sh", "-c", limits + "exec '" + built_program("wortfang") + "' 2>&1"});
}

bool output_has(Child& program, const std::string& text, double seconds = 60) {
  return program
      .wait_for_line([&](const std::string& l) { return l.find(text) != std::string::npos; }, seconds)
      .has_value();
}

struct BrokenFile {
  const char* name;
  bool update_enabled;  // what the file would say if it could be read
  const char* from;     // the good text and what it becomes
  const char* to;
};

class BrokenConfigAtStart : public ::testing::TestWithParam<BrokenFile> {
 protected:
  void SetUp() override {
    WORTFANG_REQUIRE_DESKTOP();
    WORTFANG_REQUIRE_AUDIO();
    const auto& c = GetParam();
    session = std::make_unique<Session>(SessionOptions{
        .configure = [&c](Config& cfg) { cfg.update.enabled = c.update_enabled; }});
    std::string text = read_file(session->config_file());
    const auto at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, std::string(c.from).size(), c.to);
    write_file(session->config_file(), text);
    broken = text;
  }
  std::unique_ptr<Session> session;
  std::string broken;
};

TEST_P(BrokenConfigAtStart, RunsOnDefaultsAndLeavesTheFileAsItIs) {
  ASSERT_TRUE(session->start()) << session->log();
  EXPECT_EQ(session->count("Konfiguration " + session->config_file().string() + " ist fehlerhaft ("), 1)
      << session->log();
  EXPECT_TRUE(session->wait_log("Hinweis: Die Konfigurationsdatei konnte nicht gelesen werden (", 1, 5));
  EXPECT_TRUE(session->wait_log("Update-Prüfung unterbleibt, solange die Konfigurationsdatei fehlerhaft ist."));
  std::this_thread::sleep_for(2s);  // an update check with its date save would have run by now
  for (const char* update_trace :
       {"Kein Update-Abruf", "Update-Datei", "Neue Fassung", "Datum der Update-Pr"})
    EXPECT_EQ(session->count(update_trace), 0) << update_trace << "\n" << session->log();
  EXPECT_EQ(read_file(session->config_file()), broken);
  EXPECT_TRUE(temporary_files(session->data()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenConfigAtStart,
    ::testing::Values(BrokenFile{"MissingQuote", true, "device = ''", "device = '"},
                      BrokenFile{"UpdateSwitchedOffAndAValueMissing", false, "max_seconds = 900.0", "max_seconds ="}),
    [](const auto& info) { return std::string(info.param.name); });

class StartFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    WORTFANG_REQUIRE_DESKTOP();
    WORTFANG_REQUIRE_AUDIO();
    session = std::make_unique<Session>();
  }
  std::unique_ptr<Session> session;
};

TEST_F(StartFaults, ALogThatIsAFolderGoesToStderrAndTheTrayComesUp) {
  fs::remove_all(session->data() / "logs");
  fs::create_directories(session->log_file());
  auto program = launch_with_stderr();
  ASSERT_TRUE(program);
  EXPECT_TRUE(output_has(*program, "ERROR    [MainThread] wortfang.app: Das Protokoll " +
                                       session->log_file().string() +
                                       " kann nicht geschrieben werden (der Pfad ist ein Ordner)."));
  // Told once, with the start-up notice, once the icon is there.
  EXPECT_TRUE(output_has(*program, "Hinweis: Das Protokoll " + session->log_file().string()));
  EXPECT_TRUE(output_has(*program, "Hinweis: Bereit."));
  EXPECT_EQ(shell("xdotool search --class wortfang >/dev/null"), 0);
  EXPECT_FALSE(program->wait_exit(0).has_value());
  EXPECT_TRUE(temporary_files(session->data()).empty());
}

// A start that cannot come up says why in a message box and ends with 1, leaving no file half-written.
struct UnwritableStart {
  const char* name;
  const char* limits;    // shell commands before the program
  bool data_below_file;  // APPDATA names a regular file
};

class UnwritableDataFolder : public StartFaults, public ::testing::WithParamInterface<UnwritableStart> {};

TEST_P(UnwritableDataFolder, MessageBoxAndNoTemporaryFile) {
  const auto& c = GetParam();
  fs::remove(session->config_file());  // a first start: the template must be written
  fs::remove_all(session->data() / "logs");
  const auto file = session->data().parent_path() / "keine-ablage";
  write_file(file, "x");
  std::optional<EnvGuard> appdata;
  if (c.data_below_file) appdata.emplace("APPDATA", file.string());
  auto program = launch_with_stderr(c.limits);
  ASSERT_TRUE(program);
  EXPECT_TRUE(output_has(*program, "CRITICAL [MainThread] root: Unbehandelte Ausnahme", 30));
  EXPECT_EQ(answer_message_box(*program), 1);
  EXPECT_TRUE(temporary_files(session->data()).empty());
  EXPECT_FALSE(fs::exists(session->config_file()));
}

INSTANTIATE_TEST_SUITE_P(Cases, UnwritableDataFolder,
                         ::testing::Values(UnwritableStart{"BelowARegularFile", "", true},
                                           // Every write fails as on a full disk; the program
                                           // itself keeps the limit's signal from ending it.
                                           UnwritableStart{"FileSizeLimit", "ulimit -f 0; ", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The control channel cannot be opened where XDG_RUNTIME_DIR puts it. The program says so, and the
// control command reports a failure (exit 2) rather than an instance that is not running.
struct UnservedChannel {
  const char* name;
  std::size_t folder_name_length;  // of the runtime folder, to push the socket's path past its limit
  bool folder_at_socket;
  const char* program_says;
  const char* command_says;
};

class ControlChannelUnavailable : public StartFaults,
                                  public ::testing::WithParamInterface<UnservedChannel> {};

TEST_P(ControlChannelUnavailable, TheProgramTellsAndTheCommandDoesNotDenyIt) {
  const auto& c = GetParam();
  TempDir base;
  const auto runtime = base.path() / std::string(c.folder_name_length, 'r');
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  if (c.folder_at_socket) fs::create_directory(runtime / "Global_Wortfang_SingleInstance.sock");
  EnvGuard env("XDG_RUNTIME_DIR", runtime.string());
  ASSERT_TRUE(session->start()) << session->log();
  EXPECT_TRUE(session->wait_log("Hinweis: Der Steuerbefehl ist nicht verfügbar: ", 1, 5)) << session->log();
  EXPECT_EQ(session->count(std::string(c.program_says) +
                           ". wortfang --toggle, --press und --release erreichen dieses Programm nicht."),
            1)
      << session->log();
  auto command = Child::spawn({"/bin/sh", "-c", "exec '" + built_program("wortfang") + "' --toggle 2>&1"});
  ASSERT_TRUE(command);
  EXPECT_TRUE(output_has(*command, c.command_says, 15));
  EXPECT_EQ(command->wait_exit(15), 2);
  EXPECT_EQ(session->count("Steuerbefehl: --toggle"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ControlChannelUnavailable,
    ::testing::Values(UnservedChannel{"RuntimeFolderTooLong", 90, false, "ist für einen Socket zu lang",
                                      "ist für einen Socket zu lang"},
                      UnservedChannel{"FolderAtTheSocket", 1, true, "ist ein Ordner", "ist kein Socket"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartFaults, TheDataFolderAndItsFilesBecomeTheOwnersAlone) {
  fs::permissions(session->data(), fs::perms(0755));
  fs::permissions(session->config_file(), fs::perms(0644));
  const unsigned models = mode_of(session->data() / "models");
  ASSERT_TRUE(session->start()) << session->log();
  EXPECT_EQ(mode_of(session->data()), 0700u);
  for (const char* name : {"config.toml", "history.sqlite3", "history.sqlite3-wal", "history.sqlite3-shm",
                           "logs/protokoll.log"})
    EXPECT_EQ(mode_of(session->data() / name), 0600u) << name;
  EXPECT_EQ(mode_of(session->data() / "logs"), 0700u);
  EXPECT_EQ(mode_of(session->data() / "models"), models) << "the model cache is left alone";
}

}  // namespace
}  // namespace wortfang::test
