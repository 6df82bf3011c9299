// Faults around the real program on the headless desktop: the microphone vanishing during a
// recording, a reloaded configuration with a hotkey that cannot be used, and a history database
// another program keeps locked. Each ends in a defined state with its notice, and the program works on.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <thread>

#include "desktop/e2e_support.h"
#include "wortfang/config/config.h"
#include "wortfang/history/history.h"
#include "wortfang/platform/desktop.h"

namespace wortfang::test {
namespace {

using namespace std::chrono_literals;

// Menu keys from a freshly opened tray menu: the toggle is the first entry, the reload the last
// but one.
const char* MENU_TOGGLE = "Down Return";
const char* MENU_RELOAD = "Up Up Return";

class Faults : public RunningProgram {
 protected:
  bool alive() { return !session->program().wait_exit(0).has_value(); }
  // One dictation by the hotkey; true once its text was announced.
  bool dictate() {
    const int before = session->count("Transkribiert: ");
    return press_speak_press() && session->wait_log("Transkribiert: ", before + 1);
  }
};

// --- the microphone vanishes ------------------------------------------------------------------

// The fake sound card's microphone sink; whatever a test does, it is there again afterwards.
class MicrophoneSink {
 public:
  static constexpr const char* ARGS = "sink_name=micfeed rate=16000 channels=1";
  ~MicrophoneSink() { restore(); }
  bool remove() {
    const std::string id = run_output(
        "pactl list short modules | awk '$2 == \"module-null-sink\" && $0 ~ /sink_name=micfeed/ {print $1}'");
    if (id.empty() || shell("pactl unload-module " + id) != 0) return false;
    removed_ = true;
    return true;
  }
  void restore() {
    if (!removed_) return;
    shell(std::string("pactl load-module module-null-sink ") + ARGS + " >/dev/null && "
          "pactl set-default-source micfeed.monitor");
    removed_ = false;
  }

 private:
  bool removed_ = false;
};

TEST_F(Faults, MicrophoneRemovedDuringARecordingEndsItAndTheNextDictationWorks) {
  MicrophoneSink sink;
  ASSERT_EQ(shell(std::string("xdotool key ") + HOTKEY), 0);
  ASSERT_TRUE(session->wait_microphone()) << session->log();
  session->play_speech();
  ASSERT_TRUE(sink.remove());
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(shell(std::string("xdotool key ") + HOTKEY), 0);
  // The press must not hang on the vanished device: the recording ends and what was heard is used.
  EXPECT_TRUE(session->wait_log("Aufnahme gestoppt", 1, 10)) << session->log();
  EXPECT_TRUE(session->wait_log("Hinweis: In Zwischenablage kopiert", 1, 20)) << session->log();
  EXPECT_EQ(lower(clipboard_text()), MODEL_TEXT);

  sink.restore();
  EXPECT_TRUE(dictate()) << session->log();
  EXPECT_TRUE(alive());
}

// --- a hotkey that cannot be used, reloaded from the file --------------------------------------

struct BrokenHotkey {
  const char* name;
  const char* key;
  bool taken_by_another_program;
  const char* notice;
};

class BrokenHotkeyReload : public Faults, public ::testing::WithParamInterface<BrokenHotkey> {
 protected:
  // Chooses a menu entry until the log shows its effect: a click that reached no menu is repeated,
  // the program's answer is what the test is about.
  bool from_menu(const char* keys, const std::string& effect) {
    const int before = session->count(effect);
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (choose_in_tray_menu(keys) && session->wait_log(effect, before + 1, 5)) return true;
      shell("xdotool key Escape");
    }
    return false;
  }
  void write_key(const std::string& key) {
    Config cfg = Config::load(session->config_file());
    cfg.hotkey.key = key;
    cfg.save();
  }
};

TEST_P(BrokenHotkeyReload, NoticeAndTheTrayMenuStillDictates) {
  const auto& c = GetParam();
  std::unique_ptr<platform::HotkeySource> other;
  if (c.taken_by_another_program) {
    other = platform::native_desktop()->hotkey_source();
    ASSERT_TRUE(other->grab(platform::MOD_CONTROL | platform::MOD_ALT, 0x78).ok());  // F9
  }
  write_key(c.key);
  ASSERT_TRUE(from_menu(MENU_RELOAD, "Hinweis: Konfiguration neu geladen.")) << session->log();
  EXPECT_EQ(session->count(c.notice), 1) << session->log();
  EXPECT_EQ(session->count("Einstellungen übernommen"), 1);

  // The old combination was let go; the tray's toggle still records.
  ASSERT_EQ(shell(std::string("xdotool key ") + HOTKEY), 0);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(session->count("Aufnahme gestartet"), 0) << session->log();
  ASSERT_TRUE(from_menu(MENU_TOGGLE, "Aufnahme gestartet")) << session->log();
  session->play_speech();
  ASSERT_TRUE(from_menu(MENU_TOGGLE, "Aufnahme gestoppt")) << session->log();
  EXPECT_TRUE(session->wait_log("Hinweis: In Zwischenablage kopiert")) << session->log();

  // A good file again: the next reload registers the hotkey.
  if (other) other->release();
  write_key("space");
  ASSERT_TRUE(from_menu(MENU_RELOAD, "Hinweis: Konfiguration neu geladen.")) << session->log();
  EXPECT_TRUE(session->wait_log("Hotkey aktiv: Strg+Alt+Leertaste", 2));
  EXPECT_TRUE(dictate()) << session->log();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenHotkeyReload,
    ::testing::Values(BrokenHotkey{"UnknownKey", "bogus", false, "Hinweis: Hotkey ungültig: Unbekannte Taste: 'bogus'"},
                      BrokenHotkey{"TakenByAnotherProgram", "f9", true,
                                   "Hinweis: Die Tastenkombination ist bereits von einem anderen Programm belegt. "
                                   "Bitte in der Konfiguration eine andere wählen. Vorschlag: "}),
    [](const auto& info) { return std::string(info.param.name); });

// The default combination held by another program from the start: the ready notice that follows
// the "taken" notice names no key, since none reaches the program.
TEST(HotkeyTakenAtStart, TheReadyNoticeNamesNoKey) {
  WORTFANG_REQUIRE_DESKTOP();
  auto other = platform::native_desktop()->hotkey_source();
  ASSERT_TRUE(other->grab(platform::MOD_CONTROL | platform::MOD_ALT, 0x20).ok());  // Space
  Session session;
  ASSERT_TRUE(session.start()) << session.log();
  EXPECT_EQ(session.count("Hinweis: Die Tastenkombination ist bereits von einem anderen Programm belegt."), 1)
      << session.log();
  EXPECT_EQ(session.count("Hinweis: Bereit. Kein Hotkey – in den Einstellungen unter Allgemein wählen."), 1)
      << session.log();
  EXPECT_EQ(session.count("startet und beendet die Aufnahme"), 0) << session.log();
  EXPECT_EQ(session.count("Hotkey aktiv"), 0) << session.log();
}

// --- the history database cannot be written -----------------------------------------------------

// Another connection holding the database's write lock. File modes would not stop a test run as
// root; the lock stops every writer.
class WriteLock {
 public:
  explicit WriteLock(const std::filesystem::path& db) {
    // The program may be writing a batch of its search index; a real program waits for it too.
    if (sqlite3_open(db.c_str(), &db_) != SQLITE_OK || sqlite3_busy_timeout(db_, 5000) != SQLITE_OK ||
        sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("no write lock: ") + sqlite3_errmsg(db_));
  }
  ~WriteLock() { release(); }
  void release() {
    if (!db_) return;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Another program holds the write lock past the busy timeout (a database browser with unsaved
// edits): the dictations still reach the window and the clipboard, wait for the lock in the order
// they came, and are stored once it goes.
TEST_F(Faults, LockedHistoryDatabaseGetsItsEntriesOnceTheLockGoes) {
  const auto db = session->data() / "history.sqlite3";
  auto editor = Child::spawn({built_program("wortfang-test-lineedit")});
  ASSERT_TRUE(editor);
  ASSERT_TRUE(editor->wait_for_line([](const std::string& l) { return l.starts_with("READY"); }, 20));
  WriteLock lock(db);
  ASSERT_TRUE(dictate()) << session->log();
  EXPECT_TRUE(session->wait_log("Eintrag konnte nicht in die Historie geschrieben werden", 1, 15)) << session->log();
  EXPECT_TRUE(session->wait_log("Hinweis: In Zwischenablage kopiert (")) << session->log();
  EXPECT_TRUE(editor->wait_for_line(
      [](const std::string& l) { return lower(l).find(MODEL_TEXT) != std::string::npos; }, 20))
      << "the text did not reach the window";
  EXPECT_EQ(lower(clipboard_text()), MODEL_TEXT);
  // A second dictation queues behind the first.
  ASSERT_TRUE(dictate()) << session->log();
  ASSERT_TRUE(session->wait_log("Hinweis: In Zwischenablage kopiert (", 2, 20)) << session->log();
  EXPECT_EQ(History(db).count(), 0);

  lock.release();
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (History(db).count() < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(250ms);
  const auto rows = History(db).search();
  ASSERT_EQ(rows.size(), 2u) << session->log();
  EXPECT_LE(rows[1].created_at, rows[0].created_at) << "stored out of order";
  EXPECT_GT(rows[0].id, rows[1].id);
  EXPECT_EQ(session->count("nicht im Verlauf gespeichert"), 0) << session->log();
  EXPECT_TRUE(alive());
}

// A file-size limit put on the running program (prlimit): writes past it fail as on a full disk
// instead of ending the program; once the limit is lifted it stores again, the first entry too.
TEST_F(Faults, AFileSizeLimitOnTheRunningProgramFailsWritesInsteadOfEndingIt) {
  const pid_t pid = session->program().pid();
  const auto size = std::filesystem::file_size(session->log_file());
  // The soft limit only: a lowered hard limit could not be raised again.
  ASSERT_EQ(shell("prlimit --pid " + std::to_string(pid) + " --fsize=" + std::to_string(size) + ":unlimited"),
            0);
  shell("xclip -selection clipboard </dev/null");
  ASSERT_TRUE(press_speak_press());
  // The log cannot grow: the clipboard tells that the dictation went through.
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (lower(clipboard_text()) != MODEL_TEXT && std::chrono::steady_clock::now() < until && alive())
    std::this_thread::sleep_for(250ms);
  EXPECT_EQ(lower(clipboard_text()), MODEL_TEXT);
  ASSERT_TRUE(alive()) << "ended with " << session->program().wait_exit(0).value_or(-1);
  EXPECT_EQ(std::filesystem::file_size(session->log_file()), size);

  ASSERT_EQ(shell("prlimit --pid " + std::to_string(pid) + " --fsize=unlimited"), 0);
  // The clipboard is written before the history and the notice; the log cannot tell when the
  // dictation has ended, so it gets ample time.
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(press_speak_press());
  const auto stored = std::chrono::steady_clock::now() + 30s;
  const auto db = session->data() / "history.sqlite3";
  while (History(db).count() < 2 && std::chrono::steady_clock::now() < stored)
    std::this_thread::sleep_for(250ms);
  EXPECT_EQ(History(db).count(), 2) << session->log();
  EXPECT_TRUE(alive());
}

// --- no network at the first start ----------------------------------------------------------------

// The model is missing and the download cannot reach its server (a proxy nobody listens on stands
// in for a machine without network). The program says so once, in German, with the next step, and
// never promises a download that did not start; a press retries and shows just that notice again.
TEST(FirstStartOffline, TheFailedDownloadIsOneGermanNoticeWithTheNextStep) {
  WORTFANG_REQUIRE_DESKTOP();
  EnvGuard proxy("https_proxy", "http://127.0.0.1:1");
  EnvGuard proxy_upper("HTTPS_PROXY", "http://127.0.0.1:1");
  EnvGuard no_proxy("no_proxy", std::nullopt);
  EnvGuard no_proxy_upper("NO_PROXY", std::nullopt);
  Session session(SessionOptions{false, [](Config& c) { c.model.auto_download = true; }});
  session.program_handle() = session.launch();
  ASSERT_TRUE(session.program_handle());
  const std::string notice =
      "Hinweis: Das Modell konnte nicht heruntergeladen werden: keine Verbindung zu github.com. Bitte die "
      "Internetverbindung prüfen oder das Modell aus einer Datei einspielen (Einstellungen → "
      "Spracherkennung).";
  ASSERT_TRUE(session.wait_log(notice, 1, 60)) << session.log();
  ASSERT_EQ(shell(std::string("xdotool key ") + HOTKEY), 0);
  ASSERT_TRUE(session.wait_log(notice, 2, 60)) << session.log();
  EXPECT_EQ(session.count("einige Minuten"), 0) << session.log();
  // curl's own words stay in the log line for the developer, never in a notice.
  EXPECT_EQ(session.count("Hinweis: Download fehlgeschlagen"), 0);
  EXPECT_GE(session.count("Download von https://github.com/"), 2);
  EXPECT_FALSE(std::filesystem::exists(session.data() / "models" /
                                       "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8.tar.bz2.part"));
}

}  // namespace
}  // namespace wortfang::test
