// Start, stop, tray commands and run-time reconfiguration on fakes.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "app/app_fakes.h"

namespace wortfang::test {
namespace {

// Tests that drive the application through an AppHarness of fakes (hotkeys, tray, recorder,
// engines, history store, desktop, autostart, sounds) and then check what those fakes recorded,
// together with the log text and the tray notices. Each test starts the app, acts through tray
// callbacks, simulated presses, control commands or apply_config, and asserts the outcome. Work
// that finishes on another thread, such as transcription, engine rebuilds and the update check, is
// awaited with eventually or wait_state rather than assumed to be done. The UpdateDate,
// BrokenConfig and BrokenRules fixtures prepare files, gates or flags in SetUp before or around
// start. The parameterized suites hold their cases as small tables.
class Commands : public ::testing::Test {
 protected:
  // A fresh harness for every test, so counters such as listeners_made, config_saves and recorders
  // start from the state that start() leaves.
  AppHarness h;
};

// One start and quit cycle: start brings up the UI and the hotkey listener, logs the active
// combination and creates the models folder, and quit returns 0 after stopping the listener and
// the UI and closing the history store.
TEST_F(Commands, RunStartsInOrderAndQuitEndsWithZero) {
  h.start();
  EXPECT_TRUE(h.ui->started);
  EXPECT_TRUE(h.hotkeys->listener()->started);
  EXPECT_TRUE(h.log_has("Wortfang 1.3.1 startet"));
  EXPECT_TRUE(h.log_has("Hotkey aktiv: Strg+Alt+Leertaste"));
  EXPECT_TRUE(std::filesystem::is_directory(h.dir.path() / "models"));
  EXPECT_EQ(h.quit(), 0);
  EXPECT_TRUE(h.hotkeys->listener()->stopped);
  EXPECT_TRUE(h.ui->stopped);
  EXPECT_TRUE(h.history->closed);
  const auto log = h.log_text();
  // Compares the positions of the two lines in the log, so the quit request must be logged before
  // the shutdown begins.
  EXPECT_LT(log.find("Beenden angefordert"), log.find("Herunterfahren ..."));
}

TEST_F(Commands, ShutdownTwiceRunsOnce) {
  h.start();
  h.quit();
  h.app->shutdown();
  const auto log = h.log_text();
  // find and rfind agree only when the shutdown line occurs at most once, so a second shutdown
  // after quit must do nothing.
  EXPECT_EQ(log.find("Herunterfahren ..."), log.rfind("Herunterfahren ..."));
}

// The first press starts a recording; quitting then aborts the recorder exactly once, plays no
// tone, stops the watcher and writes no history row.
TEST_F(Commands, QuitDuringARecordingDiscardsItSilently) {
  h.start();
  h.press();
  // Counted after the press, so the start tone is not part of the comparison.
  const auto sounds = h.sounds->events().size();
  EXPECT_EQ(h.quit(), 0);
  EXPECT_EQ(h.recorder()->aborts, 1);
  EXPECT_EQ(h.sounds->events().size(), sounds);
  EXPECT_TRUE(h.hotkeys->watcher()->stopped);
  EXPECT_TRUE(h.history->rows().empty());
}

TEST_F(Commands, QuitRightAfterHandOverStillFinishesTheTranscription) {
  // The delay keeps the engine busy, so the quit arrives while the transcription still runs.
  h.engine->transcribe_delay = 300ms;
  h.start();
  // The first press starts the recording and the second hands it to the engine; quit must then
  // wait until the text reaches the clipboard and the history.
  h.press();
  h.press();
  ASSERT_EQ(h.app->state(), AppState::transcribing);
  EXPECT_EQ(h.quit(), 0);
  EXPECT_EQ(h.clipboard->text(), "Hallo Welt");
  EXPECT_EQ(h.history->rows().size(), 1u);
}

// Without a UI the app still starts, logs the reason, and ignores a request to open the settings
// window.
TEST_F(Commands, MissingUiIsLoggedAndWindowsStayClosed) {
  h.ui_ready = false;
  h.start();
  EXPECT_TRUE(h.log_has("Oberfläche nicht verfügbar; Fenster bleiben ungenutzt"));
  h.tray().callbacks.on_settings();
  EXPECT_EQ(h.windows->settings, 0);
}

TEST_F(Commands, TakenHotkeyAtStartShowsErrorUntilPreparationAndTrayStillWorks) {
  // Marking the key taken makes registration of the default combination fail; the harness then
  // still has to reach idle.
  h.hotkeys->taken = {"space"};
  h.start(false);
  const auto n = h.tray().notices();
  ASSERT_FALSE(n.empty());
  // The window notice carries the suggestion of a free combination and the reminder that the tray
  // icon keeps working.
  EXPECT_EQ(
      n.front().message,
      "Die Tastenkombination ist bereits von einem anderen Programm belegt. Bitte in der Konfiguration eine "
      "andere wählen. Vorschlag: Strg+Umschalt+Leertaste ist frei. Das Symbol im Infobereich bleibt bedienbar.");
  EXPECT_EQ(n.front().title, "Hotkey belegt");
  // The log line reads as the window does.
  EXPECT_TRUE(
      h.log_has("Hinweis: Die Tastenkombination ist bereits von einem anderen Programm belegt. Bitte in der "
                "Konfiguration eine andere wählen. Vorschlag: Strg+Umschalt+Leertaste ist frei."));
  // Some tooltip handed to the tray shows the error icon with the title as its detail, though it
  // need not be the latest one.
  const auto shown = h.tray().shown();
  EXPECT_TRUE(std::any_of(shown.begin(), shown.end(),
                          [](const Shown& s) { return s.icon == "error" && s.detail == "Hotkey belegt"; }));
  ASSERT_TRUE(h.wait_state(AppState::idle));
  h.tray().callbacks.on_toggle();
  EXPECT_EQ(h.app->state(), AppState::recording);
  h.tray().callbacks.on_toggle();
  EXPECT_TRUE(h.wait_state(AppState::idle));
  EXPECT_EQ(h.clipboard->text(), "Hallo Welt");
  // The error tone comes before the tones of the recording made from the tray.
  EXPECT_EQ(h.sounds->events().front(), "error");
}

// The tooltip as the tray shows it now: the last state handed over.
bool tooltip_is(const FakeTray& tray, const std::string& icon, const std::string& detail) {
  // Polls until the latest tooltip matches, so earlier entries (for example an error state) do not
  // affect the result.
  return eventually([&] {
    const auto shown = tray.shown();
    return !shown.empty() && shown.back().icon == icon && shown.back().detail == detail;
  });
}

// The text that replaces the combination in the tooltip and in the toggle label whenever no hotkey
// is registered.
const std::string NO_KEY = "kein Hotkey – in den Einstellungen unter Allgemein wählen";

// One way of ending up without a hotkey; name becomes the test-name suffix, and prepare changes
// the harness before start.
struct NoHotkey {
  const char* name;
  std::function<void(AppHarness&)> prepare;
};

class WithoutHotkey : public ::testing::TestWithParam<NoHotkey> {};

// A combination that never reached the program must not be announced: the ready notice, the
// tooltip and the menu say that there is none, before and during a recording.
TEST_P(WithoutHotkey, ReadyNoticeTooltipAndMenuNameNoKey) {
  // A TEST_P has no Commands fixture, so each case builds its own harness.
  AppHarness h;
  GetParam().prepare(h);
  h.start(false);
  ASSERT_TRUE(h.wait_state(AppState::idle));
  ASSERT_TRUE(eventually([&] {
    return h.tray().has_notice(
        "Bereit. Kein Hotkey – in den Einstellungen unter Allgemein wählen. Bis dahin startet und beendet "
        "das "
        "Tray-Menü die Aufnahme.");
  }));
  // The correct notice splits that phrase with "das Tray-Menü", so a match here means some notice
  // still says the hotkey starts and stops recording.
  for (const auto& n : h.tray().notices())
    EXPECT_EQ(n.message.find("startet und beendet die Aufnahme"), std::string::npos) << n.message;
  EXPECT_TRUE(tooltip_is(h.tray(), "idle", NO_KEY));
  EXPECT_EQ(h.tray().callbacks.toggle_label(), "Aufnahme starten (" + NO_KEY + ")");
  h.tray().callbacks.on_toggle();
  ASSERT_EQ(h.app->state(), AppState::recording);
  EXPECT_EQ(h.tray().callbacks.toggle_label(), "Aufnahme beenden (" + NO_KEY + ")");
  h.tray().callbacks.on_toggle();
  ASSERT_TRUE(h.wait_state(AppState::idle));
  // The label switches to the stop wording during the recording, and the tooltip returns to the
  // no-key text on the next idle.
  EXPECT_TRUE(tooltip_is(h.tray(), "idle", NO_KEY)) << "every return to idle says it again";
}

// The two cases are a combination that another program holds and a key name that does not parse.
INSTANTIATE_TEST_SUITE_P(
    Cases, WithoutHotkey,
    ::testing::Values(NoHotkey{"TakenByAnotherProgram", [](AppHarness& h) { h.hotkeys->taken = {"space"}; }},
                      NoHotkey{"UnknownKeyName", [](AppHarness& h) { h.config.hotkey.key = "bogus"; }}),
    [](const auto& info) { return std::string(info.param.name); });

// A desktop that gives programs no hotkey at all is no fault: no error state, the control command
// is named instead, and dictation works through it.
TEST_F(Commands, DesktopWithoutGlobalHotkeysPointsToTheControlCommand) {
  // With global hotkeys unsupported, the app falls back to the control command without entering an
  // error state.
  h.hotkeys->unsupported = true;
  h.start();
  ASSERT_TRUE(h.wait_state(AppState::idle));
  const auto shown = h.tray().shown();
  // No error icon, no error tone and no "taken" notice, because this case is not treated as a
  // fault.
  EXPECT_FALSE(std::any_of(shown.begin(), shown.end(), [](const Shown& s) { return s.icon == "error"; }));
  EXPECT_TRUE(
      h.log_has("Kein globaler Hotkey in dieser Arbeitsumgebung - Aufnahmen laufen über den Steuerbefehl"));
  const auto n = h.tray().notices();
  ASSERT_FALSE(n.empty());
  EXPECT_EQ(n.front().title, "Kein globaler Hotkey");
  for (const auto& notice : n) EXPECT_NE(notice.title, "Hotkey belegt");
  const auto tones = h.sounds->events();
  EXPECT_EQ(std::find(tones.begin(), tones.end(), "error"), tones.end());
  // control returns true when the command is accepted; two toggles make one full dictation.
  ASSERT_TRUE(h.app->control("toggle"));
  EXPECT_EQ(h.app->state(), AppState::recording);
  ASSERT_TRUE(h.app->control("toggle"));
  EXPECT_TRUE(h.wait_state(AppState::idle));
  EXPECT_EQ(h.clipboard->text(), "Hallo Welt");
  // Applying unchanged settings does not ask the desktop (and tell the user) again.
  const int made = h.hotkeys->listeners_made();
  h.app->apply_config(*h.app->cfg());
  EXPECT_EQ(h.hotkeys->listeners_made(), made);
}

// The parser's message is passed on unchanged both to the log and to the tray notice.
TEST_F(Commands, InvalidHotkeyNameIsReported) {
  h.config.hotkey.key = "bogus";
  h.start(false);
  EXPECT_TRUE(h.log_has("Hotkey-Konfiguration ungültig: Unbekannte Taste: bogus"));
  EXPECT_TRUE(h.tray().has_notice("Hotkey ungültig: Unbekannte Taste: bogus"));
}

// A new free key stops the old listener and registers a second one, and listener() then returns
// the newest, whose callback toggles recording.
TEST_F(Commands, NewFreeHotkeyReplacesTheListener) {
  h.start();
  auto* old = h.hotkeys->listener();
  auto c = *h.app->cfg();
  c.hotkey.key = "f9";
  h.app->apply_config(c);
  EXPECT_TRUE(old->stopped);
  EXPECT_EQ(h.hotkeys->listeners_made(), 2);
  EXPECT_TRUE(h.log_has("Hotkey aktiv: Strg+Alt+F9"));
  EXPECT_TRUE(h.log_has("Einstellungen übernommen"));
  h.hotkeys->listener()->callback();  // the new combination toggles
  EXPECT_EQ(h.app->state(), AppState::recording);
}

// Applying a key that is taken releases the old combination and fails on the new one, which leaves
// no working hotkey.
TEST_F(Commands, TakenHotkeyOnSaveNotifiesAndLaterApplyRetries) {
  h.start();
  h.hotkeys->taken = {"f9"};
  auto c = *h.app->cfg();
  c.hotkey.key = "f9";
  // While a hotkey works, the tooltip detail is empty and the label names the combination.
  ASSERT_TRUE(tooltip_is(h.tray(), "idle", ""));
  EXPECT_EQ(h.tray().callbacks.toggle_label(), "Aufnahme starten (Strg+Alt+Leertaste)");
  h.app->apply_config(c);
  const auto last = h.tray().notices().back();
  EXPECT_EQ(last.title, "Hotkey belegt");
  // Only the ending of the message is checked, because its beginning depends on the failing
  // combination.
  EXPECT_TRUE(last.message.ends_with(" Vorschlag: Strg+Umschalt+Leertaste ist frei. Das Symbol im Infobereich bleibt bedienbar."));
  EXPECT_EQ(h.sounds->events().back(), "error");
  // Neither the old combination (let go) nor the new one (taken) works now.
  EXPECT_TRUE(tooltip_is(h.tray(), "idle", NO_KEY));
  EXPECT_EQ(h.tray().callbacks.toggle_label(), "Aufnahme starten (" + NO_KEY + ")");
  h.tray().callbacks.on_toggle();
  EXPECT_EQ(h.app->state(), AppState::recording);
  h.tray().callbacks.on_toggle();
  ASSERT_TRUE(h.wait_state(AppState::idle));
  // No listener runs now, so an apply with the same hotkey registers again.
  h.hotkeys->taken.clear();
  const int made = h.hotkeys->listeners_made();
  h.app->apply_config(*h.app->cfg());
  EXPECT_EQ(h.hotkeys->listeners_made(), made + 1);
  EXPECT_TRUE(tooltip_is(h.tray(), "idle", ""));
  EXPECT_EQ(h.tray().callbacks.toggle_label(), "Aufnahme starten (Strg+Alt+F9)");
}

// Turning off push-to-talk and the escape cancel does not register again (the count stays at 1),
// and with escape off a press creates no watcher.
TEST_F(Commands, HoldAndEscapeSettingsNeedNoNewRegistration) {
  h.start();
  auto c = *h.app->cfg();
  c.hotkey.push_to_talk = false;
  c.hotkey.cancel_with_escape = false;
  h.app->apply_config(c);
  EXPECT_EQ(h.hotkeys->listeners_made(), 1);
  h.press();
  EXPECT_EQ(h.hotkeys->watcher(), nullptr);
}

// One field change of the model settings: what names the case, change edits the record, and
// rebuilds says whether a new engine is expected.
struct ModelChange {
  const char* what;
  std::function<void(Config&)> change;
  bool rebuilds;
};

class ModelTuple : public ::testing::TestWithParam<ModelChange> {};

TEST_P(ModelTuple, OnlyTheEngineSettingsRebuildTheEngine) {
  AppHarness h;
  h.start();
  auto c = *h.app->cfg();
  GetParam().change(c);
  h.app->apply_config(c);
  if (GetParam().rebuilds) {
    // A rebuild loads a second engine and unloads the first exactly once, and the app comes back
    // to idle.
    ASSERT_TRUE(eventually([&] { return h.engines_made == 2 && h.engines.back()->loaded; }));
    EXPECT_EQ(h.engines.front()->unloads, 1);
    ASSERT_TRUE(h.wait_state(AppState::idle));
    // The ready notice follows the state it announces.
    const auto ready_notices = [&] {
      const auto n = h.tray().notices();
      return std::count_if(n.begin(), n.end(), [](const Notice& x) { return x.message.starts_with("Bereit."); });
    };
    // Two ready notices are expected, one from start and one after the rebuild, and each follows
    // its state.
    EXPECT_TRUE(eventually([&] { return ready_notices() == 2; })) << ready_notices();
    // The thread last recorded by the old engine (its unload) matches the thread on which the new
    // engine first works.
    const auto t = h.engines.front()->model_threads();
    EXPECT_EQ(t.back(), h.engines.back()->model_threads().front());  // both on the worker
  } else {
    // The absence of a rebuild can only be observed after a fixed wait; then one engine remains
    // and it was never unloaded.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(h.engines.size(), 1u);
    EXPECT_EQ(h.engines.front()->unloads, 0);
  }
}

// Every model field except preload leads to a new engine.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModelTuple,
    ::testing::Values(ModelChange{"name", [](Config& c) { c.model.name = "medium"; }, true},
                      ModelChange{"language", [](Config& c) { c.model.language = "en"; }, true},
                      ModelChange{"beam", [](Config& c) { c.model.beam_size = 5; }, true},
                      ModelChange{"cache", [](Config& c) { c.model.cache_dir += "2"; }, true},
                      ModelChange{"engine", [](Config& c) { c.model.engine = "whisper"; }, true},
                      ModelChange{"threads", [](Config& c) { c.model.cpu_threads = 3; }, true},
                      ModelChange{"device", [](Config& c) { c.model.device = "cpu"; }, true},
                      ModelChange{"preload", [](Config& c) { c.model.preload = false; }, false}),
    [](const auto& info) { return std::string(info.param.what); });

// Applying during a recording is deferred: a notice appears, and neither a new recorder nor a new
// listener is made until the recording ends.
TEST_F(Commands, ApplyDuringARecordingIsDeferred) {
  h.start();
  h.press();
  const auto recorders = h.recorders.size();
  auto c = *h.app->cfg();
  c.audio.min_seconds = 5.0;
  c.hotkey.key = "f9";
  h.app->apply_config(c);
  EXPECT_TRUE(h.tray().has_notice("Einstellungen werden nach dem Ende der Aufnahme aktiv."));
  EXPECT_EQ(h.recorders.size(), recorders);
  EXPECT_EQ(h.hotkeys->listeners_made(), 1);
  EXPECT_EQ(h.app->state(), AppState::recording);
  // The fake recording lasts 3.0 s, and the minimum is read when the recording ends, after the
  // deferred apply has set it to 5.0; as 3.0 < 5.0, the take is dropped.
  h.press();  // 3 s, now below the new minimum read at its use
  EXPECT_TRUE(h.tray().has_notice("Aufnahme war mit 3.0 s zu kurz (Mindestdauer 5.0 s) und wurde verworfen."));
}

// A new samplerate builds a second recorder with 48000, the tones are switched off, and the fake
// rule Hallo→Servus is set up to check that the disabled dictionary does not use it.
TEST_F(Commands, ApplyRebuildsRecorderDictionaryAndTones) {
  h.start();
  auto c = *h.app->cfg();
  c.audio.samplerate = 48000;
  c.ui.sounds = false;
  c.dictionary.enabled = false;
  h.dictionary->from = "Hallo";
  h.dictionary->to = "Servus";
  h.app->apply_config(c);
  EXPECT_EQ(h.recorders.size(), 2u);
  EXPECT_EQ(h.recorder()->samplerate, 48000);
  EXPECT_FALSE(h.sounds->enabled());
  h.press();
  h.press();
  ASSERT_TRUE(h.wait_state(AppState::idle));
  EXPECT_EQ(h.clipboard->text(), "Hallo Welt");  // the disabled dictionary changes nothing
}

// A new database path opens a second store and closes the first, the open history window switches
// to the new store, and the next dictation lands there.
TEST_F(Commands, NewDatabasePathSwapsTheStoreAndTheOpenWindowFollows) {
  h.start();
  h.tray().callbacks.on_history();
  ASSERT_EQ(h.windows->histories, 1);
  auto c = *h.app->cfg();
  c.history.database = (h.dir.path() / "neu.sqlite3").string();
  h.app->apply_config(c);
  ASSERT_EQ(h.histories_opened.size(), 2u);
  EXPECT_TRUE(h.history->closed);
  EXPECT_EQ(h.windows->last_history->history, h.histories_opened[1]);
  h.press();
  h.press();
  ASSERT_TRUE(h.wait_state(AppState::idle));
  EXPECT_EQ(h.histories_opened[1]->rows().size(), 1u);
}

// This path cannot be opened: apply_config throws, the old store stays open and still receives the
// next row.
TEST_F(Commands, UnopenableDatabaseLeavesTheOldStoreWorking) {
  h.start();
  auto c = *h.app->cfg();
  c.history.database = (h.dir.path() / "kaputt.sqlite3").string();
  EXPECT_THROW(h.app->apply_config(c), std::runtime_error);
  EXPECT_FALSE(h.history->closed);
  h.press();
  h.press();
  ASSERT_TRUE(h.wait_state(AppState::idle));
  EXPECT_EQ(h.history->rows().size(), 1u);
}

// A reload that throws ConfigError shows the parser message in a notice, logs the failure and
// builds no new recorder.
TEST_F(Commands, ReloadWithABrokenFileKeepsTheOldSettings) {
  h.load_config = [](const std::filesystem::path&) -> Config {
    throw ConfigError("Zeile 2, Spalte 7: Wert erwartet");
  };
  h.start();
  h.tray().callbacks.on_reload();
  EXPECT_TRUE(h.tray().has_notice("Konfiguration fehlerhaft: Zeile 2, Spalte 7: Wert erwartet"));
  EXPECT_TRUE(h.log_has("Konfiguration konnte nicht neu geladen werden"));
  EXPECT_EQ(h.recorders.size(), 1u);
}

TEST_F(Commands, ReloadDuringARecordingDefersAndConfirms) {
  // Returns the record in force with its path set to the requested one and a changed minimum.
  h.load_config = [this](const std::filesystem::path& p) {
    auto c = *h.app->cfg();
    c.path = p;
    c.audio.min_seconds = 2.0;
    return c;
  };
  h.start();
  h.press();
  // The reload arrives mid-recording: the deferral notice is followed by the confirmation, and
  // cfg() already returns the reloaded record.
  h.tray().callbacks.on_reload();
  const auto n = h.tray().notices();
  ASSERT_GE(n.size(), 2u);
  EXPECT_EQ(n[n.size() - 2].message, "Einstellungen werden nach dem Ende der Aufnahme aktiv.");
  EXPECT_EQ(n.back().message, "Konfiguration neu geladen.");
  EXPECT_DOUBLE_EQ(h.app->cfg()->audio.min_seconds, 2.0);
}

// Only one window of each kind: a second settings request raises the existing window, and a new
// one is made only after on_close.
TEST_F(Commands, OneWindowOfEachKind) {
  h.start();
  h.tray().callbacks.on_settings();
  h.tray().callbacks.on_settings();
  EXPECT_EQ(h.windows->settings, 1);
  EXPECT_EQ(h.windows->last_settings->raised, 1);
  h.windows->last_settings->on_close();
  h.tray().callbacks.on_settings();
  EXPECT_EQ(h.windows->settings, 2);

  h.tray().callbacks.on_history();
  h.tray().callbacks.on_history();
  EXPECT_EQ(h.windows->histories, 1);
  EXPECT_EQ(h.windows->last_history->refreshed, 1);
  // The window disappears without calling back, so the next request has to notice this and build a
  // new one.
  h.windows->last_history->gone = true;  // closed without telling us
  h.tray().callbacks.on_history();
  EXPECT_EQ(h.windows->histories, 2);
}

// A save from the settings window goes through apply: the record in force takes the new delay, and
// the apply is logged.
TEST_F(Commands, SettingsSaveAppliesTheNewRecord) {
  h.start();
  h.tray().callbacks.on_settings();
  auto c = *h.app->cfg();
  c.output.paste_delay_ms = 20;
  h.windows->last_settings->on_save(c);
  EXPECT_EQ(h.app->cfg()->output.paste_delay_ms, 20);
  EXPECT_TRUE(h.log_has("Einstellungen übernommen"));
}

// Switching the engine in the settings takes effect with the save: the old engine is released on the
// worker and the next dictation runs on one built from the saved record.
TEST_F(Commands, AnEngineSwitchTakesEffectWhenSaved) {
  h.start();
  h.tray().callbacks.on_settings();
  auto c = *h.app->cfg();
  ASSERT_EQ(c.model.engine, "parakeet");
  c.model.engine = "whisper";
  h.windows->last_settings->write_config(c);
  h.windows->last_settings->on_save(c);
  ASSERT_TRUE(eventually([&] { return h.engines_made == 2 && h.engines.back()->loaded; }));
  ASSERT_TRUE(h.wait_state(AppState::idle));
  h.press();
  h.press();
  ASSERT_TRUE(eventually([&] { return h.engines.back()->transcribes == 1; }));
  EXPECT_EQ(h.engines.back()->engine(), "whisper");
  // The old engine never transcribes after the switch and is unloaded once.
  EXPECT_EQ(h.engines.front()->transcribes, 0);
  EXPECT_EQ(h.engines.front()->unloads, 1);
  EXPECT_EQ(Config::load(c.path).model.engine, "whisper");
}

// Open Log opens the log file, falls back to its folder when the file is missing, and shows the
// path in a notice when the desktop cannot open anything.
TEST_F(Commands, OpenLogOpensTheFileOrElseItsFolder) {
  h.start();
  h.tray().callbacks.on_open_log();
  ASSERT_EQ(h.desktop->opened().size(), 1u);
  EXPECT_EQ(h.desktop->opened()[0], (h.dir.path() / "logs/protokoll.log").string());
  auto c = *h.app->cfg();
  c.logging.file = (h.dir.path() / "andere/neu.log").string();
  h.app->apply_config(c);  // the new log file exists only after its first line
  // Removing the new file forces the folder fallback.
  std::filesystem::remove(h.dir.path() / "andere/neu.log");
  h.tray().callbacks.on_open_log();
  EXPECT_EQ(h.desktop->opened().back(), (h.dir.path() / "andere").string());
  h.desktop->works = false;
  h.tray().callbacks.on_open_log();
  EXPECT_TRUE(h.tray().has_notice("Protokoll liegt unter " + (h.dir.path() / "andere/neu.log").string()));
}

TEST_F(Commands, NewerVersionIsAnnouncedOnceAndOffered) {
  // The fake check reports a newer version together with its download page.
  h.fassung = update::Fassung{"1.4.0", "https://example.org/wortfang-1.4.0", ""};
  h.start();
  ASSERT_TRUE(eventually([&] { return h.tray().has_notice("Version 1.4.0 ist verfügbar. Im Menü des Symbols steht, wo sie liegt."); }));
  // The announcement refreshes the tray menu once, and the update entry then carries the version.
  EXPECT_EQ(h.tray().menu_refreshes, 1);
  EXPECT_EQ(h.tray().callbacks.update_label(), "Neue Fassung 1.4.0 herunterladen…");
  h.tray().callbacks.on_update();
  EXPECT_EQ(h.desktop->opened().back(), "https://example.org/wortfang-1.4.0");
  EXPECT_TRUE(h.log_has("Öffne Seite der neuen Fassung: https://example.org/wortfang-1.4.0"));
}

// A failing check is logged, leaves the update entry empty, and makes on_update open nothing.
TEST_F(Commands, NoVersionOrFailedCheckLeavesNoEntry) {
  h.update_fails = true;
  h.start();
  ASSERT_TRUE(eventually([&] { return h.log_has("Update-Prüfung fehlgeschlagen"); }));
  EXPECT_EQ(h.tray().callbacks.update_label(), "");
  h.tray().callbacks.on_update();
  EXPECT_TRUE(h.desktop->opened().empty());
}

// The update check runs while settings are changed; its date lands in the record in force and in
// the file, next to the newer settings.
class UpdateDate : public Commands {
 protected:
  // The gate holds the update check back, so each test can change settings before the date is
  // stored.
  void SetUp() override {
    h.update_check_date = "2030-01-02";
    h.update_gate = std::make_shared<Gate>();
    h.start();
  }
  // Releases the check, waits until it is done, and requires its date in the record in force.
  void let_the_check_store() {
    h.update_gate->open();
    ASSERT_TRUE(eventually([&] { return h.update_done.load(); }));
    ASSERT_EQ(h.app->cfg()->update.last_check, "2030-01-02");
  }
  // Reads the file on disk again, independent of the record in force.
  Config file() const { return Config::load(h.config.path); }
};

// Settings applied while the check waits keep their values once the date is stored, and the file
// holds both.
TEST_F(UpdateDate, SettingsAppliedWhileTheCheckRunsKeepTheirValues) {
  auto c = *h.app->cfg();
  c.output.paste_delay_ms = 20;
  h.app->apply_config(c);
  let_the_check_store();
  EXPECT_EQ(h.app->cfg()->output.paste_delay_ms, 20);
  EXPECT_EQ(file().update.last_check, "2030-01-02");
  EXPECT_EQ(file().output.paste_delay_ms, 20);
}

TEST_F(UpdateDate, ASettingsWindowOpenedBeforeTheCheckDoesNotTakeTheDateBack) {
  h.tray().callbacks.on_settings();
  // Copied before the check, so this record has no date; handing it over must not remove the date.
  Config copy = *h.app->cfg();  // what the window shows
  let_the_check_store();
  // The first save is the one the check makes for its date; the window's hand-over makes the
  // second.
  ASSERT_EQ(h.config_saves, 1);
  copy.output.paste_delay_ms = 20;
  copy.save();  // the window writes its record, then hands it over
  h.windows->last_settings->on_save(copy);
  EXPECT_EQ(h.app->cfg()->update.last_check, "2030-01-02");
  EXPECT_EQ(h.app->cfg()->output.paste_delay_ms, 20);
  EXPECT_EQ(h.config_saves, 2);
  EXPECT_EQ(file().update.last_check, "2030-01-02");
  EXPECT_EQ(file().output.paste_delay_ms, 20);
}

// Saves fail during the check: the date stays in force without a counted save, and the next apply
// writes it along with the record.
TEST_F(UpdateDate, AnUnwritableFileKeepsTheDateInForceForTheNextSave) {
  h.save_config_fails = true;
  Config copy = *h.app->cfg();
  let_the_check_store();
  EXPECT_EQ(h.config_saves, 0);
  h.save_config_fails = false;
  h.app->apply_config(copy);
  EXPECT_EQ(h.config_saves, 1);
  EXPECT_EQ(file().update.last_check, "2030-01-02");
}

// in_record is the date in the applied record, in_force_after the date expected afterwards, and
// saved_again whether the apply saves once more.
struct DateCase {
  const char* in_record;
  const char* in_force_after;
  bool saved_again;
};

class UpdateDateCarry : public ::testing::TestWithParam<DateCase> {};

TEST_P(UpdateDateCarry, OnlyAnOlderDateIsReplaced) {
  AppHarness h;
  h.update_check_date = "2030-01-02";
  h.start();
  // The check runs without a gate and saves its date once before the apply.
  ASSERT_TRUE(eventually([&] { return h.update_done.load(); }));
  ASSERT_EQ(h.config_saves, 1);
  auto c = *h.app->cfg();
  c.update.last_check = GetParam().in_record;
  h.app->apply_config(c);
  EXPECT_EQ(h.app->cfg()->update.last_check, GetParam().in_force_after);
  EXPECT_EQ(h.config_saves, GetParam().saved_again ? 2 : 1);
}

// An empty or earlier date is replaced by the check's date and saved; the same or a later date is
// kept and nothing more is saved.
INSTANTIATE_TEST_SUITE_P(Cases, UpdateDateCarry,
                         ::testing::Values(DateCase{"", "2030-01-02", true}, DateCase{"2029-12-31", "2030-01-02", true},
                                           DateCase{"2030-01-02", "2030-01-02", false},
                                           DateCase{"2031-05-05", "2031-05-05", false}));

// wish is the config setting, exists whether an entry is enabled, current whether it points to
// this program; writes lists the expected writes and warns whether the repointing is logged.
struct AutostartCase {
  bool wish, exists, current;
  std::vector<bool> writes;
  bool warns;
};

class AutostartSync : public ::testing::TestWithParam<AutostartCase> {};

TEST_P(AutostartSync, BringsTheEntryInLine) {
  const auto& c = GetParam();
  AppHarness h;
  h.config.system.autostart = c.wish;
  h.autostart->enabled = c.exists;
  h.autostart->current = c.current;
  // A separate command, so the warning about a stale entry can name it.
  h.autostart->command = "\"/alt/bin/wortfang\"";
  h.start();
  EXPECT_EQ(h.autostart->writes, c.writes);
  EXPECT_EQ(h.log_has("Autostart zeigte auf \"/alt/bin/wortfang\" - wird auf diesen Stand gesetzt"), c.warns);
}

// Missing but wanted writes true; present but unwanted writes false; present and stale writes true
// with a warning; matching or absent and unwanted writes nothing.
INSTANTIATE_TEST_SUITE_P(Cases, AutostartSync,
                         ::testing::Values(AutostartCase{true, false, true, {true}, false},
                                           AutostartCase{false, true, true, {false}, false},
                                           AutostartCase{true, true, false, {true}, true},
                                           AutostartCase{true, true, true, {}, false},
                                           AutostartCase{false, false, false, {}, false}));

// --- a configuration file that could not be read -------------------------------------------------

// The defaults stand in for the user's file: the program writes nothing over it on its own.
class BrokenConfig : public Commands {
 protected:
  // The last line opens a quoted string that is never closed, so the file cannot be parsed.
  static constexpr const char* BROKEN = "[update]\nenabled = false\n[audio]\ndevice = 'USB\n";
  // Writes the broken file, builds the app without starting it and marks the config broken; each
  // test then starts the app itself.
  void SetUp() override {
    write_file(h.config.path, BROKEN);
    h.update_check_date = "2030-01-02";
    h.autostart->enabled = true;  // switched on in the file that cannot be read
    h.build();
    h.app->mark_config_broken();
  }
  std::string file() const { return read_file(h.config.path); }
  // Lists the backup copies in the temporary folder by their name prefix.
  std::vector<std::filesystem::path> kept() const {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(h.dir.path()))
      if (e.path().filename().string().starts_with("config.toml.defekt-")) out.push_back(e.path());
    return out;
  }
};

TEST_F(BrokenConfig, NoUpdateCheckNoDateAndNoAutostartChange) {
  h.start();
  EXPECT_TRUE(h.log_has("Update-Prüfung unterbleibt, solange die Konfigurationsdatei fehlerhaft ist."));
  EXPECT_TRUE(h.log_has("Autostart bleibt unverändert, solange die Konfigurationsdatei fehlerhaft ist."));
  // Gives an update check that should not run time to show itself; then nothing may have been
  // saved or written.
  std::this_thread::sleep_for(200ms);  // time for a check that should not run
  EXPECT_FALSE(h.update_done);
  EXPECT_EQ(h.config_saves, 0);
  EXPECT_TRUE(h.autostart->writes.empty());
  EXPECT_EQ(file(), BROKEN);
}

// The first window save keeps the broken file under a new name, reports that name in the log and a
// notice, writes the record and clears the broken flag.
TEST_F(BrokenConfig, TheSettingsWindowKeepsTheFileBesideThenWrites) {
  h.start();
  h.tray().callbacks.on_settings();
  auto c = *h.app->cfg();
  c.output.paste_delay_ms = 20;
  h.windows->last_settings->write_config(c);
  const auto copies = kept();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_file(copies[0]), BROKEN);
  EXPECT_TRUE(h.log_has("Die fehlerhafte Konfiguration wurde als " + copies[0].string() + " aufbewahrt."));
  EXPECT_TRUE(
      h.tray().has_notice("Die fehlerhafte Konfiguration wurde als " + copies[0].string() + " aufbewahrt."));
  EXPECT_EQ(Config::load(h.config.path).output.paste_delay_ms, 20);
  EXPECT_FALSE(h.app->config_broken());

  // The file is the user's own again: the next save keeps nothing.
  h.windows->last_settings->write_config(c);
  EXPECT_EQ(kept().size(), 1u);
  EXPECT_EQ(h.config_saves, 2);
}

TEST_F(BrokenConfig, AWindowSaveThatCannotKeepTheFileWritesNothing) {
  h.start();
  h.tray().callbacks.on_settings();
  {
    // The braces end the size limit before the checks below read any files.
    FileSizeLimit full_disk(0);
    // When no copy can be kept, write_config throws and leaves the file, the count and the broken
    // flag as they were.
    EXPECT_THROW(h.windows->last_settings->write_config(*h.app->cfg()), ConfigError);
  }
  EXPECT_EQ(h.config_saves, 0);
  EXPECT_TRUE(kept().empty());
  EXPECT_EQ(file(), BROKEN);
  EXPECT_TRUE(h.app->config_broken());
}

// Saving a good file and reloading it ends the broken state.
TEST_F(BrokenConfig, AGoodReloadEndsIt) {
  h.start();
  Config good = h.config;
  good.save();
  h.tray().callbacks.on_reload();
  EXPECT_TRUE(h.tray().has_notice("Konfiguration neu geladen."));
  EXPECT_FALSE(h.app->config_broken());
}

// --- a rules file that could not be loaded ------------------------------------------------------

// Rules saved from the settings window over a file that did not load: the file is kept beside it
// first, the way a broken configuration is, and nothing is written when it cannot be kept.
class BrokenRules : public Commands {
 protected:
  void SetUp() override {
    // Fifty rules, each followed by a comma, so the text ends in ",]}" and cannot be parsed.
    std::string text = "{\"version\": 1, \"rules\": [";
    for (int i = 0; i < 50; ++i)
      text += fmt::format("{{\"pattern\": \"wort{}\", \"replacement\": \"Wort{}\"}},", i, i);
    broken = text + "]}";  // the comma after the last rule
    write_file(file(), broken);
    h.start();
    h.tray().callbacks.on_settings();
  }
  // The rules file is the one the configuration points to.
  std::filesystem::path file() const { return h.config.dictionary_file(); }
  std::vector<std::filesystem::path> kept() const {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(h.dir.path()))
      if (e.path().filename().string().starts_with("woerterbuch.json.defekt-")) out.push_back(e.path());
    return out;
  }
  std::string broken;
};

// As with the configuration: the first write keeps the broken file under a new name, reports it,
// and writes the new rules.
TEST_F(BrokenRules, EditedRulesKeepTheFileBesideThenWrite) {
  h.windows->last_settings->write_rules(Dictionary({Rule{"ki", "KI"}}, file()));
  const auto copies = kept();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_file(copies[0]), broken);
  const std::string line = "Das fehlerhafte Wörterbuch wurde als " + copies[0].string() + " aufbewahrt.";
  EXPECT_TRUE(h.log_has(line));
  EXPECT_TRUE(h.tray().has_notice(line));
  EXPECT_EQ(Dictionary::load(file()).rules(), (std::vector<Rule>{Rule{"ki", "KI"}}));

  // The file loads now: the next save keeps nothing.
  h.windows->last_settings->write_rules(Dictionary({Rule{"ki", "KI"}, Rule{"gmbh", "GmbH"}}, file()));
  EXPECT_EQ(kept().size(), 1u);
  EXPECT_EQ(Dictionary::load(file()).len(), 2u);
}

// When no copy can be kept, write_rules throws ConfigError and the rules file stays as it was.
TEST_F(BrokenRules, RulesThatCannotKeepTheFileWriteNothing) {
  {
    FileSizeLimit full_disk(0);
    try {
      h.windows->last_settings->write_rules(Dictionary({Rule{"ki", "KI"}}, file()));
      ADD_FAILURE() << "saved over a file it could not keep";
    } catch (const ConfigError& e) {
      // rfind at position 0 is a prefix test; the suffix is checked on the next line.
      EXPECT_EQ(std::string(e.what()).rfind(
                    "Das fehlerhafte Wörterbuch " + file().string() + " konnte nicht aufbewahrt werden (", 0),
                0u)
          << e.what();
      EXPECT_TRUE(std::string(e.what()).ends_with("); die Regeln wurden nicht gespeichert.")) << e.what();
    }
  }
  EXPECT_TRUE(kept().empty());
  EXPECT_EQ(read_file(file()), broken);
}

// The file breaks while the program runs: the reload fails, and the update check's date, stored
// afterwards, does not write the older settings over the user's edit.
TEST_F(UpdateDate, AFileBrokenSinceStartIsNotOverwrittenByTheDate) {
  // Breaks the file after start, so the reload fails and the record in force stays the one loaded
  // at start.
  const std::string broken = "[audio]\nmin_seconds = \n";
  write_file(h.config.path, broken);
  h.tray().callbacks.on_reload();
  ASSERT_TRUE(h.log_has("Konfiguration konnte nicht neu geladen werden"));
  h.update_gate->open();
  ASSERT_TRUE(eventually([&] { return h.update_done.load(); }));
  // The date still enters the record in force, but no save happens and the edited file stays byte
  // for byte, as the log line explains.
  EXPECT_EQ(h.app->cfg()->update.last_check, "2030-01-02");
  EXPECT_EQ(h.config_saves, 0);
  EXPECT_EQ(read_file(h.config.path), broken);
  EXPECT_TRUE(h.log_has("Datum der Update-Prüfung nicht gespeichert: die Konfigurationsdatei " +
                        h.config.path.string() + " ist fehlerhaft und bleibt unverändert."));
}

TEST(TrayLoop, AnErrorEscapingItIsLoggedAtCriticalAfterTheShutdown) {
  AppHarness h;
  // The block runs in a child process that builds the app and makes the tray loop fail; the child
  // must end with code 1.
  EXPECT_EXIT(
      {
        h.build();
        h.tray().run_fails = "Tray-Schleife kaputt";
        try {
          h.app->run();
        } catch (...) {
          std::terminate();  // what the runtime does with an error that leaves main
        }
      },
      ::testing::ExitedWithCode(1), "");
  // Reads in the parent the log the child left, where the shutdown comes before the critical line
  // and the error message is included.
  const auto log = h.log_text();
  const auto down = log.find("Herunterfahren ...");
  const auto critical = log.find("CRITICAL [MainThread] root: Unbehandelte Ausnahme");
  ASSERT_NE(down, std::string::npos) << log;
  ASSERT_NE(critical, std::string::npos) << log;
  EXPECT_LT(down, critical);
  EXPECT_NE(log.find("Meldung: Tray-Schleife kaputt"), std::string::npos) << log;
}

}  // namespace
}  // namespace wortfang::test
