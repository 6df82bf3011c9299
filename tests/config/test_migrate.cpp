/*
 * Tests migrate::wandern, which moves the old data folder (alt) under APPDATA to the new one
 * (neu). It also renames the log files, rewrites paths in the moved config.toml and removes the
 * old autostart entry, returning one German notice per step done or failed. ausweich_konfiguration
 * offers the old folder's config.toml while that folder still holds the data and the target is not
 * in use. The tests kill the move before each step through detail::bei_jedem_schritt_, deny the
 * rename by permissions in a child without override capabilities, and check the detail helpers on
 * their own.
 */
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <sstream>

#include "support/test_support.h"
#include "wortfang/config/autostart.h"
#include "wortfang/config/migrate.h"

using namespace wortfang;
using namespace wortfang::migrate;
namespace fs = std::filesystem;

namespace {

// APPDATA points at base, and HOME and XDG_CONFIG_HOME at folders beside it, so autostart entry
// paths also fall inside the temporary folder.
struct MigrateTest : ::testing::Test {
  test::TempDir dir;
  fs::path base = dir / "base";
  test::EnvGuard appdata{"APPDATA", base.string()};
  test::EnvGuard home{"HOME", (dir / "home").string()};
  test::EnvGuard xdg_config{"XDG_CONFIG_HOME", (dir / "xdgconf").string()};
  fs::path alt = base / "Lautwerk";
  fs::path neu = base / "Wortfang";

  // base must exist beforehand, since some tests change its permissions or create entries below
  // it.
  MigrateTest() { fs::create_directories(base); }

  // A former data folder as the old program left it: configuration with default paths, three
  // log files and an autostart entry.
  void old_folder_with_everything() {
    // The old config names the old folder in backslash paths with CRLF line ends, and the rewrite
    // must keep both.
    test::write_file(alt / "config.toml",
                     "[audio]\r\naudio_dir = '%APPDATA%\\Lautwerk\\audio'\r\n"
                     "[logging]\r\nfile = '%APPDATA%\\Lautwerk\\logs\\diktat.log'\r\n");
    test::write_file(alt / "logs" / "diktat.log", "neu");
    test::write_file(alt / "logs" / "diktat.log.1", "eins");
    test::write_file(alt / "logs" / "diktat.log.2", "zwei");
    // diktat.logbuch only shares a prefix with the log name and must keep its name.
    test::write_file(alt / "logs" / "diktat.logbuch", "fremd");
    test::write_file(alt / "models" / "m.onnx", "gewichte");
    // The old autostart entry that the move is expected to delete.
    test::write_file(autostart::entry_path("Lautwerk"), "[Desktop Entry]\nExec=\"/alt/lautwerk\"\n");
  }
};

// Every file below a folder with its content, to show that nothing changed.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // Keys are full path strings, and folders map to <dir> so that empty folders count too.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    files[e.path().string()] = e.is_regular_file() ? test::read_file(e.path()) : "<dir>";
  return files;
}

// Runs `body` in a child process that has lost the right to ignore file permissions (root
// included), and returns the lines it printed.
std::vector<std::string> without_permission_override(const std::function<std::vector<std::string>()>& body,
                                                     const fs::path& out) {
  // In the child, drops CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH and CAP_FOWNER from the effective
  // and permitted sets, so even root is bound by folder permissions.
  pid_t pid = fork();
  if (pid == 0) {
    __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2]{};
    // Exit codes 3 and 4 mark a failed capget or capset, which the parent's status check then
    // reports.
    if (syscall(SYS_capget, &hdr, caps) != 0) _exit(3);
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
      // The capability bits span two 32-bit words: cap / 32 picks the word and cap % 32 the bit
      // within it.
      caps[cap / 32].effective &= ~(1u << (cap % 32));
      caps[cap / 32].permitted &= ~(1u << (cap % 32));
    }
    if (syscall(SYS_capset, &hdr, caps) != 0) _exit(4);
    std::string text;
    // The results cross back through a file, one notice per line, because the child's memory is
    // gone once it exits.
    for (const auto& line : body()) text += line + "\n";
    test::write_file(out, text);
    // _exit ends the forked copy without running the test framework's exit handlers.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  std::vector<std::string> lines;
  std::istringstream in(test::read_file(out));
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// With only the new folder and its autostart entry present, wandern returns no notices, touches
// nothing and offers no fallback.
TEST_F(MigrateTest, NoOldFolderChangesNothing) {
  test::write_file(neu / "config.toml", "[ui]\n");
  test::write_file(autostart::entry_path("Wortfang"), "[Desktop Entry]\n");
  auto before = snapshot(dir.path());
  EXPECT_TRUE(wandern().empty());
  EXPECT_EQ(snapshot(dir.path()), before);
  EXPECT_EQ(ausweich_konfiguration(), std::nullopt);
}

// The notices come in order: the move, the log rename, the path rewrite and the autostart removal.
TEST_F(MigrateTest, OldFolderMovesWithLogsPathsAndAutostart) {
  old_folder_with_everything();
  EXPECT_EQ(ausweich_konfiguration(), alt / "config.toml");
  const std::vector<std::string> expected = {
      "Datenablage von Lautwerk nach Wortfang verschoben: " + neu.string(),
      "Protokoll heißt jetzt protokoll.log.",
      "Pfade in " + (neu / "config.toml").string() + " auf Wortfang umgeschrieben.",
      "Verwaisten Autostart-Eintrag Lautwerk entfernt.",
  };
  EXPECT_EQ(wandern(), expected);

  EXPECT_FALSE(fs::exists(alt));
  EXPECT_EQ(test::read_file(neu / "models" / "m.onnx"), "gewichte");
  EXPECT_EQ(test::read_file(neu / "logs" / "protokoll.log"), "neu");
  EXPECT_EQ(test::read_file(neu / "logs" / "protokoll.log.1"), "eins");
  EXPECT_EQ(test::read_file(neu / "logs" / "protokoll.log.2"), "zwei");
  EXPECT_EQ(test::read_file(neu / "logs" / "diktat.logbuch"), "fremd");
  EXPECT_EQ(test::read_file(neu / "config.toml"),
            "[audio]\r\naudio_dir = '%APPDATA%\\Wortfang\\audio'\r\n"
            "[logging]\r\nfile = '%APPDATA%\\Wortfang\\logs\\protokoll.log'\r\n");
  EXPECT_FALSE(fs::exists(neu / "config.toml.tmp"));
  EXPECT_FALSE(fs::exists(autostart::entry_path("Lautwerk")));

  // A second call finds no old folder and has nothing to report.
  EXPECT_TRUE(wandern().empty());
  EXPECT_EQ(ausweich_konfiguration(), std::nullopt);
}

// A start killed at any step of the move: the next start finishes it or finds the old folder as it
// was, never a moved folder whose configuration still names the old one, and loses no file.
TEST_F(MigrateTest, AStartKilledAtAnyStepIsFinishedOrUndoneByTheNext) {
  // Each round starts from a fresh old folder and an empty target and kills the child at hook call
  // number step. The loop ends with the first round the child outlives.
  const std::string moved_config =
      "[audio]\r\naudio_dir = '%APPDATA%\\Wortfang\\audio'\r\n"
      "[logging]\r\nfile = '%APPDATA%\\Wortfang\\logs\\protokoll.log'\r\n";
  int kills_after_rename = 0;
  bool ran_through = false;
  int step = 1;
  for (; !ran_through && step < 50; ++step) {
    SCOPED_TRACE("killed before step " + std::to_string(step));
    fs::remove_all(base);
    fs::create_directories(neu);  // an empty target, removed by the move
    old_folder_with_everything();
    test::write_file(alt / "history.sqlite3", "verlauf");
    const auto old_files = snapshot(alt);

    pid_t pid = fork();
    if (pid == 0) {
      int count = 0;
      // The hook is called before each step of wandern; its step-th call raises SIGKILL, so the
      // process dies at that point without any cleanup.
      detail::bei_jedem_schritt_([&](std::string_view) {
        if (++count == step) ::raise(SIGKILL);
      });
      wandern();
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ran_through = WIFEXITED(status);
    if (!ran_through) {
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }

    // If alt is gone, the rename has happened; otherwise only the move marker may have been added.
    const bool after_rename = !fs::exists(alt);
    if (!after_rename) {
      // Died before the rename: the old folder holds what it held, apart from the mark of the move.
      auto files = snapshot(alt);
      files.erase((alt / ".umzug-von-Lautwerk").string());
      EXPECT_EQ(files, old_files);
    } else if (!ran_through) {
      ++kills_after_rename;
    }

    // The next start must always reach the same end: folder moved, paths rewritten, logs renamed
    // and no marker or temporary file left behind.
    const auto notices = wandern();  // the next start
    EXPECT_FALSE(fs::exists(alt));
    EXPECT_EQ(test::read_file(neu / "config.toml"), moved_config);
    EXPECT_EQ(test::read_file(neu / "history.sqlite3"), "verlauf");
    EXPECT_EQ(test::read_file(neu / "models" / "m.onnx"), "gewichte");
    EXPECT_EQ(test::read_file(neu / "logs" / "protokoll.log"), "neu");
    EXPECT_EQ(test::read_file(neu / "logs" / "protokoll.log.1"), "eins");
    EXPECT_EQ(test::read_file(neu / "logs" / "protokoll.log.2"), "zwei");
    EXPECT_EQ(test::read_file(neu / "logs" / "diktat.logbuch"), "fremd");
    EXPECT_EQ(snapshot(neu).size(), old_files.size()) << "no file more (mark, .tmp), none less";
    EXPECT_FALSE(fs::exists(autostart::entry_path("Lautwerk")));
    EXPECT_EQ(ausweich_konfiguration(), std::nullopt);
    // When the child died after the rename, the first notice says that an interrupted move is
    // being finished.
    if (after_rename && !ran_through) {
      ASSERT_FALSE(notices.empty());
      EXPECT_EQ(notices[0],
                "Unterbrochene Wanderung der Datenablage von Lautwerk nach Wortfang wird "
                "abgeschlossen: " +
                    neu.string());
    }
    EXPECT_TRUE(wandern().empty()) << "a third start has nothing left to do";
  }
  EXPECT_TRUE(ran_through);
  // Each step was a place to die at: the empty target, the folder above it, the mark, the rename,
  // then the logs (each file), the paths, the autostart entry and the mark's removal.
  EXPECT_EQ(step - 2, 11);
  // After the loop, step is one past the round that ran through, which is 12, so step - 2 counts
  // the 11 hook calls; 7 of them come after the rename.
  EXPECT_EQ(kills_after_rename, 7);
}

// An empty neu is no obstacle and is replaced. With no logs, config or autostart entry, only the
// move notice is returned.
TEST_F(MigrateTest, EmptyTargetFolderIsReplaced) {
  fs::create_directories(neu);
  test::write_file(alt / "history.sqlite3", "daten");
  EXPECT_EQ(wandern(), std::vector<std::string>{"Datenablage von Lautwerk nach Wortfang verschoben: " + neu.string()});
  EXPECT_EQ(test::read_file(neu / "history.sqlite3"), "daten");
  EXPECT_FALSE(fs::exists(alt));
}

// Even a hidden file makes neu count as in use. Nothing changes then, and a single notice says the
// old folder stays unused.
TEST_F(MigrateTest, TargetWithContentLeavesTheOldFolderAlone) {
  old_folder_with_everything();
  test::write_file(neu / ".versteckt", "");
  auto before = snapshot(dir.path());
  EXPECT_EQ(wandern(), std::vector<std::string>{"Datenablage " + alt.string() + " und " + neu.string() +
                                                " sind beide vorhanden - die alte bleibt unangetastet und wird "
                                                "nicht benutzt."});
  EXPECT_EQ(snapshot(dir.path()), before);
  // The data folder in use wins; the start does not switch to the old configuration.
  EXPECT_EQ(ausweich_konfiguration(), std::nullopt);
}

// base is made read-only for everyone, so renaming alt inside it fails once the child has lost its
// override rights.
TEST_F(MigrateTest, FailedRenameKeepsEverythingAndOffersTheOldConfiguration) {
  old_folder_with_everything();
  fs::permissions(base, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  auto before = snapshot(dir.path());
  auto notices = without_permission_override(wandern, dir / "notices.txt");
  // Gives the owner write access back so the temporary folder can be removed afterwards.
  fs::permissions(base, fs::perms::owner_all, fs::perm_options::add);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], "Datenablage " + alt.string() + " konnte nicht nach " + neu.string() +
                            " umbenannt werden (keine Berechtigung) - die Daten bleiben, wo sie sind.");
  // The notices file is written by the helper itself, so it is left out of both snapshots.
  before.erase((dir / "notices.txt").string());
  auto after = snapshot(dir.path());
  after.erase((dir / "notices.txt").string());
  EXPECT_EQ(after, before);
  // Since the data stayed where it was, the old configuration is offered as the fallback.
  EXPECT_EQ(ausweich_konfiguration(), alt / "config.toml");
}

// A folder already named protokoll.log.1 blocks only that one rename. The other two logs still get
// their new names, and the config keeps diktat.log as the log file name.
TEST_F(MigrateTest, LogThatCannotBeRenamedKeepsTheOldLogPath) {
  old_folder_with_everything();
  fs::create_directories(alt / "logs" / "protokoll.log.1");  // a folder blocks this one name
  auto notices = wandern();
  const std::vector<std::string> expected = {
      "Datenablage von Lautwerk nach Wortfang verschoben: " + neu.string(),
      "Protokoll diktat.log.1 konnte nicht umbenannt werden (der Pfad ist ein Ordner).",
      "Pfade in " + (neu / "config.toml").string() + " auf Wortfang umgeschrieben.",
      "Verwaisten Autostart-Eintrag Lautwerk entfernt.",
  };
  EXPECT_EQ(notices, expected);
  EXPECT_EQ(test::read_file(neu / "logs" / "protokoll.log"), "neu");
  EXPECT_EQ(test::read_file(neu / "logs" / "protokoll.log.2"), "zwei");
  EXPECT_EQ(test::read_file(neu / "logs" / "diktat.log.1"), "eins");
  EXPECT_NE(test::read_file(neu / "config.toml").find("'%APPDATA%\\Wortfang\\logs\\diktat.log'"), std::string::npos);
}

// The old folder name after %APPDATA% in any case, or after base, with either slash, becomes
// Wortfang; the match also covers a longer name such as Lautwerkzeug. Other folders and basic
// strings with escaped backslashes stay as they are, and the log file name changes only when
// logs_moved is true.
TEST_F(MigrateTest, PathRewriteMatchesOnlyTheOldDataFolder) {
  const std::string b = base.string();
  struct Case {
    std::string in, out;
    bool logs_moved;
  } cases[] = {
      {"'%appdata%\\lautwerk\\models'", "'%APPDATA%\\Wortfang\\models'", false},
      {"'%AppData%\\LAUTWERK'", "'%APPDATA%\\Wortfang'", false},
      {"'%APPDATA%/Lautwerk/audio'", "'%APPDATA%/Wortfang/audio'", false},
      {"'%APPDATA%\\Lautwerkzeug'", "'%APPDATA%\\Wortfangzeug'", false},
      {"'" + b + "\\Lautwerk\\x'", "'" + b + "\\Wortfang\\x'", false},
      {"'" + b + "/lautwerk/x'", "'" + b + "/Wortfang/x'", false},
      {"'D:\\Aufnahmen\\Lautwerk'", "'D:\\Aufnahmen\\Lautwerk'", false},
      {"\"%APPDATA%\\\\Lautwerk\\\\it's\"", "\"%APPDATA%\\\\Lautwerk\\\\it's\"", false},
      {"'%APPDATA%\\Lautwerk\\logs\\diktat.log'", "'%APPDATA%\\Wortfang\\logs\\diktat.log'", false},
      {"'%APPDATA%\\Lautwerk\\logs\\diktat.log'", "'%APPDATA%\\Wortfang\\logs\\protokoll.log'", true},
      {"'/var/log/Diktat.log'", "'/var/log/Diktat.log'", true},
  };
  fs::path konfig = dir / "config.toml";
  for (const auto& c : cases) {
    test::write_file(konfig, "file = " + c.in + "\r\n");
    auto notices = detail::pfade_umschreiben_(konfig, "Lautwerk", c.logs_moved);
    // The CRLF after the value must survive the rewrite.
    EXPECT_EQ(test::read_file(konfig), "file = " + c.out + "\r\n") << c.in;
    std::vector<std::string> expected;
    // A notice comes only when the text actually changed.
    if (c.in != c.out) expected.push_back("Pfade in " + konfig.string() + " auf Wortfang umgeschrieben.");
    EXPECT_EQ(notices, expected) << c.in;
  }
}

// A missing file gives no notice. Bytes that are not UTF-8 give a "could not be read" notice, and
// a blocked temporary file gives a "could not be rewritten" notice with the original text left in
// place.
TEST_F(MigrateTest, PathRewriteFailuresBecomeNotices) {
  fs::path konfig = dir / "config.toml";
  EXPECT_TRUE(detail::pfade_umschreiben_(konfig, "Lautwerk", true).empty());  // no file

  test::write_file(konfig, "file = '%APPDATA%\\Lautwerk\\x'\n# Gr\xF6\xDF" "e\n");
  auto notices = detail::pfade_umschreiben_(konfig, "Lautwerk", false);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].rfind("Pfade in " + konfig.string() + " konnten nicht gelesen werden (", 0), 0u) << notices[0];

  const std::string text = "file = '%APPDATA%\\Lautwerk\\x'\n";
  test::write_file(konfig, text);
  fs::create_directories(dir / "config.toml.tmp" / "blockiert");
  EXPECT_EQ(detail::pfade_umschreiben_(konfig, "Lautwerk", false),
            std::vector<std::string>{
                "Pfade in " + konfig.string() +
                " konnten nicht umgeschrieben werden (der Pfad ist ein Ordner) - sie zeigen noch auf "
                "die alte Ablage."});
  EXPECT_EQ(test::read_file(konfig), text);
}

TEST_F(MigrateTest, UnchangedConfigurationIsNotRewritten) {
  fs::path konfig = dir / "config.toml";
  test::write_file(konfig, "file = 'D:\\Lautwerk'\n");
  struct stat before {}, after {};
  // Equal inode numbers before and after show that the file was not replaced when no path matched.
  ASSERT_EQ(stat(konfig.c_str(), &before), 0);
  EXPECT_TRUE(detail::pfade_umschreiben_(konfig, "Lautwerk", true).empty());
  ASSERT_EQ(stat(konfig.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
}

// ist_frei_ is true for a missing path or an empty folder. It is false for a folder with any
// entry, hidden ones included, and for a regular file.
TEST_F(MigrateTest, TargetIsFreeOnlyWhenMissingOrEmpty) {
  EXPECT_TRUE(detail::ist_frei_(dir / "fehlt"));
  fs::create_directories(dir / "leer");
  EXPECT_TRUE(detail::ist_frei_(dir / "leer"));
  test::write_file(dir / "voll" / ".x", "");
  EXPECT_FALSE(detail::ist_frei_(dir / "voll"));
  test::write_file(dir / "datei", "");
  EXPECT_FALSE(detail::ist_frei_(dir / "datei"));
}

// alten_autostart_entfernen_ returns whether there was an entry to delete. The entry path is
// <name>.desktop under XDG_CONFIG_HOME/autostart.
TEST_F(MigrateTest, OldAutostartEntryIsRemovedOnlyWhenPresent) {
  EXPECT_FALSE(detail::alten_autostart_entfernen_("Lautwerk"));
  test::write_file(autostart::entry_path("Lautwerk"), "[Desktop Entry]\n");
  EXPECT_EQ(autostart::entry_path("Lautwerk"), dir / "xdgconf" / "autostart" / "Lautwerk.desktop");
  EXPECT_TRUE(detail::alten_autostart_entfernen_("Lautwerk"));
  EXPECT_FALSE(fs::exists(autostart::entry_path("Lautwerk")));
}

}  // namespace
