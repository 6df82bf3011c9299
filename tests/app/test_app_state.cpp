// The dictation state machine on fakes: presses in every state, the ends of a recording, the
// watcher, the ticker, labels and notices.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <latch>
#include <thread>

#include "app/app_fakes.h"

namespace wortfang::test {
namespace {

// Copies the fake's event list once and looks for an exact match. The position and the number of
// occurrences are ignored, so callers that care about order compare the whole vector instead.
bool has_event(const FakeSounds& s, const std::string& e) {
  const auto all = s.events();
  return std::find(all.begin(), all.end(), e) != all.end();
}

// Each test gets a fresh AppHarness, and tests may change h.config before h.start(). record()
// presses once and requires that the press alone put the application into recording.
class StateMachine : public ::testing::Test {
 protected:
  void record() {
    h.press();
    ASSERT_EQ(h.app->state(), AppState::recording);
  }
  AppHarness h;
};

// The tray may have been shown several states before and during the press, so the check looks for
// any entry with the recording icon whose detail is the ticker's first value, "0:00".
TEST_F(StateMachine, PressInIdleStartsRecordingWithGuardToneAndWatcher) {
  h.start();
  record();
  const auto shown = h.tray().shown();
  ASSERT_FALSE(shown.empty());
  EXPECT_TRUE(std::any_of(shown.begin(), shown.end(),
                          [](const Shown& s) { return s.icon == "recording" && s.detail == "0:00"; }));
  EXPECT_DOUBLE_EQ(h.recorder()->guarded.load(), 880.0);
  EXPECT_TRUE(has_event(*h.sounds, "start"));
  // The watcher is created by the fake hotkeys at the press, and its spec carries what the
  // application asked it to watch.
  auto* w = h.hotkeys->watcher();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->started);
  EXPECT_EQ(w->spec.vk, 0x20);
  EXPECT_EQ(w->spec.hold_threshold_ms, 350);
  EXPECT_TRUE(w->spec.watch_escape);
  EXPECT_TRUE(w->spec.active());
}

// Stopping the watcher happens at the press itself, before transcription. The transcription runs
// on the worker, so the return to idle is awaited rather than checked at once.
TEST_F(StateMachine, SecondPressTranscribesAndReturnsToIdle) {
  h.start();
  record();
  h.press();
  EXPECT_TRUE(h.hotkeys->watcher()->stopped);
  EXPECT_TRUE(h.wait_state(AppState::idle));
  EXPECT_EQ(h.clipboard->text(), "Hallo Welt");
  EXPECT_TRUE(h.log_has("Transkribiert: "));
  // The sound events must be exactly start, stop and done, in that order. An extra or missing tone
  // fails the comparison.
  const auto ev = h.sounds->events();
  EXPECT_EQ(std::vector<std::string>(ev.begin(), ev.end()),
            (std::vector<std::string>{"start", "stop", "done"}));
}

TEST_F(StateMachine, PressWhileTranscribingIsDroppedWithBusySound) {
  // The 400 ms transcription delay keeps the worker busy, so the third press reliably meets the
  // transcribing state instead of a renewed idle.
  h.engine->transcribe_delay = 400ms;
  h.start();
  record();
  h.press();
  ASSERT_EQ(h.app->state(), AppState::transcribing);
  h.press();
  EXPECT_TRUE(has_event(*h.sounds, "busy"));
  EXPECT_TRUE(
      h.tray().has_notice("Die vorherige Aufnahme wird noch transkribiert. Bitte kurz warten - der "
                          "Tastendruck wurde ignoriert."));
  // A starts count of 1 shows that the dropped press never opened the microphone again.
  EXPECT_EQ(h.recorder()->starts, 1);
  EXPECT_TRUE(h.wait_state(AppState::idle));
}

// The 200 ms start delay holds the first press inside the recorder's start. next_duration 0.2 lies
// below the default minimum of 1.0 s, so the recording that the second press ends is discarded:
// stop is followed by empty, and no done tone plays.
TEST_F(StateMachine, TwoQuickPressesEndTheJustStartedRecordingAsTooShort) {
  h.start();
  h.recorder()->start_delay = 200ms;
  h.recorder()->next_duration = 0.2;
  std::thread first([&] { h.press(); });
  // Waiting for starts == 1 makes sure the second press is sent only after the first one has
  // reached the recorder.
  ASSERT_TRUE(eventually([&] { return h.recorder()->starts == 1; }));
  std::thread second([&] { h.press(); });  // decided after the first press: finds `recording`
  first.join();
  second.join();
  EXPECT_EQ(h.app->state(), AppState::idle);
  EXPECT_EQ(h.sounds->events(), (std::vector<std::string>{"start", "stop", "empty"}));
  EXPECT_TRUE(
      h.tray().has_notice("Aufnahme war mit 0.2 s zu kurz (Mindestdauer 1.0 s) und wurde verworfen."));
}

// One discard scenario: the recorded length and peak handed to the fake recorder, the configured
// minimum length, and the exact notice expected.
struct Discard {
  double duration;
  float peak;
  double min_seconds;
  const char* notice;
};

class Discarded : public ::testing::TestWithParam<Discard> {};

// A separate harness per parameter, because min_seconds must be set before start(). transcribes ==
// 0 proves that a discarded recording never reaches the engine.
TEST_P(Discarded, RecordingIsDroppedWithNoticeAndEmptySound) {
  AppHarness h;
  h.config.audio.min_seconds = GetParam().min_seconds;
  h.start();
  h.recorder()->next_duration = GetParam().duration;
  h.recorder()->next_peak = GetParam().peak;
  h.press();
  h.press();
  EXPECT_EQ(h.app->state(), AppState::idle);
  EXPECT_TRUE(h.tray().has_notice(GetParam().notice));
  EXPECT_EQ(h.sounds->events(), (std::vector<std::string>{"start", "stop", "empty"}));
  EXPECT_EQ(h.engines.front()->transcribes, 0);
}

// 0.4 s is below 1.0 s. 1.96 s is below 2.0 s, yet the notice prints it rounded to one decimal as
// "2.0 s", next to the same minimum. A 5 s recording with a peak of 0.001 passes the length check
// and is rejected as silence instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, Discarded,
    ::testing::Values(
        Discard{0.4, 0.5f, 1.0, "Aufnahme war mit 0.4 s zu kurz (Mindestdauer 1.0 s) und wurde verworfen."},
        Discard{1.96, 0.5f, 2.0, "Aufnahme war mit 2.0 s zu kurz (Mindestdauer 2.0 s) und wurde verworfen."},
        Discard{5.0, 0.001f, 1.0,
                "Die Aufnahme enthält nur Stille. Sitzt das Mikrofon richtig und ist es nicht "
                "stummgeschaltet?"}));

// Calling the watcher's on_release stands in for the watcher noticing that the held key went up.
TEST_F(StateMachine, HoldReleaseEndsTheRecording) {
  h.start();
  record();
  h.hotkeys->watcher()->spec.on_release();
  EXPECT_TRUE(h.log_has("Taste losgelassen, Aufnahme wird beendet"));
  EXPECT_TRUE(h.wait_state(AppState::idle));
  EXPECT_EQ(h.clipboard->text(), "Hallo Welt");
  // A late second release from the same watcher finds no recording and does nothing.
  h.hotkeys->watcher()->spec.on_release();
  // A stops count of 1 after the second on_release shows the late report was dropped, not turned
  // into a second stop.
  EXPECT_EQ(h.recorder()->stops, 1);
}

// The listener's release event makes the running watcher look at once; with no recording it
// touches nothing.
TEST_F(StateMachine, KeyReleaseEventAsksTheWatcherToLookAtOnce) {
  // Push-to-talk is switched on so that the listener gets an on_release handler at all.
  h.config.hotkey.push_to_talk = true;
  h.start();
  auto* listener = h.hotkeys->listener();
  ASSERT_TRUE(listener->on_release);
  // A release with no recording running must leave the application idle and start nothing.
  listener->on_release();
  EXPECT_EQ(h.app->state(), AppState::idle);
  record();
  auto* w = h.hotkeys->watcher();
  listener->on_release();
  // polls_asked counts the requests to look at the key now. Only the release during the recording
  // counts. After the recording has ended, the third release leaves the same watcher's count at 1.
  EXPECT_EQ(w->polls_asked, 1);
  EXPECT_EQ(h.app->state(), AppState::recording);
  h.press();
  ASSERT_TRUE(h.wait_state(AppState::idle));
  listener->on_release();
  EXPECT_EQ(w->polls_asked, 1);
}

TEST_F(StateMachine, EscapeDiscardsTheRecording) {
  h.start();
  record();
  h.hotkeys->watcher()->spec.on_cancel();
  EXPECT_EQ(h.app->state(), AppState::idle);
  EXPECT_EQ(h.recorder()->aborts, 1);
  EXPECT_EQ(h.recorder()->stops, 0);
  EXPECT_TRUE(has_event(*h.sounds, "cancel"));
  EXPECT_TRUE(h.tray().has_notice("Aufnahme abgebrochen."));
  EXPECT_TRUE(h.log_has("Aufnahme abgebrochen (Esc)"));
}

// One hotkey configuration and the watcher it should produce: whether one exists at all, and the
// hold threshold it gets.
struct WatcherCase {
  bool push_to_talk, escape;
  bool exists;
  std::optional<int> threshold;
};

class WatcherWiring : public ::testing::TestWithParam<WatcherCase> {};

TEST_P(WatcherWiring, FollowsTheHotkeySettingsOfTheRecording) {
  AppHarness h;
  h.config.hotkey.push_to_talk = GetParam().push_to_talk;
  h.config.hotkey.cancel_with_escape = GetParam().escape;
  h.start();
  h.press();
  auto* w = h.hotkeys->watcher();
  // The watcher must exist exactly when the case says so. When it does not exist, there is nothing
  // further to compare.
  ASSERT_EQ(w != nullptr, GetParam().exists);
  if (!w) return;
  EXPECT_EQ(w->spec.watch_escape, GetParam().escape);
  EXPECT_EQ(w->spec.hold_threshold_ms, GetParam().threshold);
}

// A watcher exists when push-to-talk or Escape is on, and a hold threshold of 350 ms is set only
// with push-to-talk. With both off, no watcher is made.
INSTANTIATE_TEST_SUITE_P(Cases, WatcherWiring,
                         ::testing::Values(WatcherCase{true, true, true, 350},
                                           WatcherCase{true, false, true, 350},
                                           WatcherCase{false, true, true, std::nullopt},
                                           WatcherCase{false, false, false, std::nullopt}));

// Control commands take the hotkey's path; their press and release stand in for the key, which
// the watcher then reads from them instead of from the desktop.
struct ControlCase {
  // Used by the name generator of the instantiation as the test's suffix.
  const char* name;
  std::vector<std::string> commands;
  AppState state;
  bool key_down;  // as the watcher of the recording reads the hotkey's key afterwards
  int polls;      // looks the watcher was asked for by release events
};

class ControlCommands : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ControlCommands, DriveTheRecordingLikeTheHotkey) {
  AppHarness h;
  h.config.hotkey.push_to_talk = true;
  h.start();
  // Every command in the list must be accepted. The streamed command names the one that was
  // refused.
  for (const auto& c : GetParam().commands) EXPECT_TRUE(h.app->control(c)) << c;
  EXPECT_EQ(h.app->state(), GetParam().state);
  auto* w = h.hotkeys->watcher();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(w->spec.key_query);
  // key_query stands in for reading the key from the desktop. It answers with the key state the
  // commands left behind.
  EXPECT_EQ(w->spec.key_query(0x20), GetParam().key_down);
  EXPECT_EQ(w->polls_asked, GetParam().polls);
  EXPECT_TRUE(h.log_has("Steuerbefehl: --" + GetParam().commands.back()));
}

// A toggle is a press and a release, so the key ends up and one poll is counted. "press" alone
// leaves the key down with no poll. "press", "release" counts one poll. A release sent before any
// recording finds no watcher to ask, so "release", "press" still ends with the key down and zero
// polls.
INSTANTIATE_TEST_SUITE_P(
    Cases, ControlCommands,
    ::testing::Values(ControlCase{"toggle_taps", {"toggle"}, AppState::recording, false, 1},
                      ControlCase{"press_holds", {"press"}, AppState::recording, true, 0},
                      ControlCase{"release_lets_go", {"press", "release"}, AppState::recording, false, 1},
                      ControlCase{
                          "release_first_is_harmless", {"release", "press"}, AppState::recording, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The two toggles run a whole dictation, giving one stop. The later "press" starts a second
// recording and "release" marks the key up. The test then plays the watcher's part: it reads the
// key and reports the release itself.
TEST_F(StateMachine, ControlToggleTwiceTranscribesAndPushToTalkEndsOnRelease) {
  h.config.hotkey.push_to_talk = true;
  h.start();
  ASSERT_TRUE(h.app->control("toggle"));
  ASSERT_TRUE(h.app->control("toggle"));
  EXPECT_TRUE(h.wait_state(AppState::idle));
  EXPECT_EQ(h.recorder()->stops, 1);
  ASSERT_TRUE(h.app->control("press"));
  auto* w = h.hotkeys->watcher();
  ASSERT_TRUE(h.app->control("release"));
  // The real watcher, asked to look, finds the told key up after a hold and reports the release.
  EXPECT_FALSE(w->spec.key_query(0x20));
  w->spec.on_release();
  EXPECT_TRUE(h.wait_state(AppState::idle));
  EXPECT_EQ(h.recorder()->stops, 2);
}

TEST_F(StateMachine, UnknownControlCommandIsRefusedAndChangesNothing) {
  h.start();
  // Matching is exact. An empty string, a different case, a trailing space and an unknown word are
  // all refused, and each refusal is logged.
  for (const char* bad : {"", "TOGGLE", "toggle ", "quit"}) EXPECT_FALSE(h.app->control(bad)) << bad;
  EXPECT_EQ(h.app->state(), AppState::idle);
  EXPECT_TRUE(h.log_has("Unbekannter Steuerbefehl abgewiesen"));
  // After the quit request even a valid command is refused, and the state stays idle.
  h.app->request_quit();
  EXPECT_FALSE(h.app->control("toggle"));
  EXPECT_EQ(h.app->state(), AppState::idle);
}

// A grabbed key is read from the desktop; a portal's events are the key state themselves.
TEST_F(StateMachine, WatcherReadsTheKeyFromTheEventsOnlyWhereTheListenerSaysSo) {
  // With tells false, the watcher gets no key_query and reads the key elsewhere. With tells true,
  // the key state comes from the listener's events: down after the press callback, up after
  // on_release, which also asks for one poll.
  for (bool tells : {false, true}) {
    AppHarness app;
    app.config.hotkey.push_to_talk = true;
    app.hotkeys->events_tell_key_state = tells;
    app.start();
    // callback() is the listener's press path, the same one the hotkey takes.
    app.hotkeys->listener()->callback();
    ASSERT_EQ(app.app->state(), AppState::recording);
    auto* w = app.hotkeys->watcher();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(static_cast<bool>(w->spec.key_query), tells);
    if (!tells) continue;
    EXPECT_TRUE(w->spec.key_query(0x20));
    app.hotkeys->listener()->on_release();
    EXPECT_FALSE(w->spec.key_query(0x20));
    EXPECT_EQ(w->polls_asked, 1);
  }
}

TEST_F(StateMachine, UnknownKeyGivesNoWatcherButTheRecordingRuns) {
  h.start();
  // Works on a copy of the current configuration and applies it, so only the key name changes.
  auto c = *h.app->cfg();
  c.hotkey.key = "bogus";
  h.app->apply_config(c);
  // The recording still starts; only the watcher is left out, and this is logged.
  h.press();
  EXPECT_EQ(h.app->state(), AppState::recording);
  EXPECT_EQ(h.hotkeys->watcher(), nullptr);
  EXPECT_TRUE(h.log_has("Tastencode nicht ermittelbar, kein Tastenbeobachter"));
}

TEST_F(StateMachine, LengthLimitEndsAndTranscribesWithNotice) {
  h.start();
  record();
  // The limit callback runs on a thread of its own and is joined, so the ending happens off the
  // test thread, as it would from the recorder.
  std::thread limit(h.recorder()->on_limit);  // the recorder's own "RecordLimit" thread
  limit.join();
  EXPECT_TRUE(h.log_has("Aufnahmelimit erreicht, Aufnahme wird beendet"));
  EXPECT_TRUE(h.tray().has_notice(
      "Obergrenze von 900 s erreicht - die Aufnahme wurde automatisch beendet und wird transkribiert."));
  EXPECT_TRUE(h.wait_state(AppState::idle));
  // The single history row proves that a limit-ended recording is transcribed, not discarded.
  EXPECT_EQ(h.history->rows().size(), 1u);
}

// Each of the 40 rounds starts a recording, then fires the limit and a press at once. stops ==
// round + 1 after every round means exactly one of the two ended it.
TEST_F(StateMachine, LengthLimitRacingAPressEndsTheRecordingOnce) {
  h.engine->transcribe_delay = 100ms;  // the losing press then meets `transcribing`, not a new idle
  h.start();
  for (int round = 0; round < 40; ++round) {
    record();
    auto rec = h.recorder();
    std::thread limit(rec->on_limit);
    std::thread press([&] { h.press(); });
    limit.join();
    press.join();
    ASSERT_EQ(rec->stops, round + 1);
    ASSERT_TRUE(h.wait_state(AppState::idle));
  }
  // The absence of this log line across all rounds means the losing input never tried to stop a
  // recording that had already ended.
  EXPECT_FALSE(h.log_has("Aufnahme konnte nicht beendet werden"));
  EXPECT_EQ(h.history->rows().size(), 40u);
}

// The recorder_error kind gives the microphone-specific title and message. Any other failure gets
// the generic "Fehler" title with the failure text after a fixed prefix.
TEST_F(StateMachine, RecorderFailureLeavesIdleWithTheRightNotice) {
  h.start();
  h.recorder()->start_fails = FakeRecorder::StartFails::recorder_error;
  h.press();
  EXPECT_EQ(h.app->state(), AppState::idle);
  auto n = h.tray().notices().back();
  EXPECT_EQ(n.message, "Kein Mikrofon gefunden. Bitte ein Mikrofon anschließen.");
  EXPECT_EQ(n.title, "Aufnahme nicht möglich");
  EXPECT_TRUE(h.log_has("Aufnahme nicht möglich: Kein Mikrofon gefunden."));

  h.recorder()->start_fails = FakeRecorder::StartFails::other;
  h.press();
  n = h.tray().notices().back();
  EXPECT_EQ(n.message, "Aufnahme nicht möglich: Treiber abgestürzt");
  EXPECT_EQ(n.title, "Fehler");
  EXPECT_TRUE(h.log_has("Unerwarteter Fehler beim Start der Aufnahme"));
  // No start tone precedes either error tone, because neither press opened a recording.
  EXPECT_EQ(h.sounds->events(), (std::vector<std::string>{"error", "error"}));
}

// The minutes and seconds are floored, so 1.9 s shows as 0:01. The remainder is shown once 30 s or
// less are left: 869.9 of 900 leaves 30.1 and shows none, while 870 shows 30. 905 of 900 is
// clamped to "noch 0 s". 3 of 10.5 leaves 7.5, shown as 7.
TEST(TickerLabel, CountsAndWarnsInTheLastHalfMinute) {
  struct Case {
    double elapsed, max;
    const char* label;
  };
  for (const Case& c :
       {Case{0, 900, "0:00"}, Case{1.9, 900, "0:01"}, Case{61.2, 900, "1:01"}, Case{869.9, 900, "14:29"},
        Case{870, 900, "14:30 (noch 30 s)"}, Case{875, 900, "14:35 (noch 25 s)"},
        Case{905, 900, "15:05 (noch 0 s)"}, Case{3, 10.5, "0:03 (noch 7 s)"}})
    EXPECT_EQ(ticker_label(c.elapsed, c.max), c.label) << c.elapsed;
}

TEST_F(StateMachine, TickerShowsTheRecordingTimeInTheTooltip) {
  h.start();
  record();
  // 14.2 s floors to "0:14". The ticker updates the tray on its own schedule, so the test waits
  // for the entry rather than expecting it at once.
  h.recorder()->elapsed_seconds = 14.2;
  EXPECT_TRUE(eventually([&] {
    const auto s = h.tray().shown();
    return std::any_of(s.begin(), s.end(), [](const Shown& x) { return x.detail == "0:14"; });
  }));
  h.press();
  EXPECT_TRUE(h.wait_state(AppState::idle));
}

TEST_F(StateMachine, PressInErrorRetriesThePreparationSilently) {
  // The first load fails, so start(false) ends in the error state with the detail "Modellfehler".
  h.engine->load_fails = FakeEngine::Fails::other;
  h.start(false);
  ASSERT_TRUE(h.wait_state(AppState::error));
  EXPECT_EQ(h.tray().shown().back().detail, "Modellfehler");
  // The tone and the notice follow the state.
  EXPECT_TRUE(eventually([&] { return !h.tray().notices().empty(); }));
  // The failure is lifted on the engine already built. The press must then reload, giving loads ==
  // 2, return to idle, and add no tone at all.
  h.engines.front()->load_fails = FakeEngine::Fails::no;
  const auto sounds_before = h.sounds->events().size();
  h.press();
  EXPECT_TRUE(h.wait_state(AppState::idle));
  EXPECT_EQ(h.sounds->events().size(), sounds_before);
  EXPECT_EQ(h.engines.front()->loads, 2);
}

TEST_F(StateMachine, PressInNoModelOpensTheSettings) {
  // With no model on disk and the download switched off, start ends in no_model.
  h.engine->downloaded = false;
  h.config.model.auto_download = false;
  h.start(false);
  ASSERT_TRUE(h.wait_state(AppState::no_model));
  h.press();
  // One error tone; the notice and the log line carry different texts. The settings window is
  // opened once and the state stays no_model.
  EXPECT_EQ(h.sounds->events(), (std::vector<std::string>{"error"}));
  // The notice names the import button; the log keeps the established line.
  EXPECT_TRUE(
      h.tray().has_notice("Es ist kein Sprachmodell vorhanden. Bitte in den Einstellungen (Seite "
                          "'Spracherkennung') den Download erlauben oder das Modell mit 'Modell aus Datei "
                          "einspielen …' bereitstellen."));
  EXPECT_TRUE(
      h.log_has("Hinweis: Es ist kein Sprachmodell vorhanden. Bitte in den Einstellungen den Download "
                "erlauben oder das Modell manuell bereitstellen."));
  EXPECT_EQ(h.windows->settings, 1);
  EXPECT_EQ(h.app->state(), AppState::no_model);
}

// With the download switched off, a model imported while the program runs is used at the next press.
TEST_F(StateMachine, PressInNoModelUsesAModelImportedMeanwhile) {
  // The model appears on the existing engine while the application waits in no_model. The press
  // then prepares it without a download, without opening the settings and without a tone, and the
  // next press records.
  h.engine->downloaded = false;
  h.config.model.auto_download = false;
  h.start(false);
  ASSERT_TRUE(h.wait_state(AppState::no_model));
  h.engines.front()->downloaded = true;
  h.press();
  EXPECT_TRUE(h.wait_state(AppState::idle));
  EXPECT_EQ(h.windows->settings, 0);
  EXPECT_TRUE(h.sounds->events().empty());
  EXPECT_EQ(h.engines.front()->downloads, 0);
  h.press();
  EXPECT_EQ(h.app->state(), AppState::recording);
}

TEST_F(StateMachine, PressWhileLoadingIsBusy) {
  // The probe forces loading without any load running, so only the press's reaction to that state
  // is measured: the busy tone and the loading notice.
  h.start(false);
  ASSERT_TRUE(h.wait_state(AppState::idle));
  DictationAppProbe::set_state(*h.app, AppState::loading);
  h.press();
  EXPECT_TRUE(h.tray().has_notice("Das Modell wird noch geladen."));
  EXPECT_EQ(h.sounds->events(), (std::vector<std::string>{"busy"}));
}

// A model preparation queued while idle may report after the press: the recording keeps its state,
// its watcher and its microphone, and its text arrives as usual.
TEST_F(StateMachine, APreparationReportDuringTheRecordingLeavesItRunning) {
  // Each job runs on the worker and tries to set the state a preparation might report. The
  // recording must keep its state, its watcher must not be stopped, and the recorder must not be
  // stopped.
  h.start();
  record();
  for (AppState reported : {AppState::loading, AppState::idle, AppState::no_model, AppState::error}) {
    // The flag is shared so that the job, which may run after this iteration ends, still has
    // something valid to write to.
    auto done = std::make_shared<std::atomic<bool>>(false);
    DictationAppProbe::put_job(*h.app, [this, reported, done] {
      DictationAppProbe::set_state(*h.app, reported);
      *done = true;
    });
    ASSERT_TRUE(eventually([&] { return done->load(); })) << state_name(reported);
    EXPECT_EQ(h.app->state(), AppState::recording) << state_name(reported);
  }
  EXPECT_FALSE(h.hotkeys->watcher()->stopped);
  EXPECT_EQ(h.recorder()->stops, 0);
  h.press();
  EXPECT_TRUE(h.wait_state(AppState::idle));
  EXPECT_EQ(h.clipboard->text(), "Hallo Welt");
}

TEST_F(StateMachine, PressesAfterTheQuitRequestDoNothing) {
  h.start();
  // quit() returns 0 here. The later press must not reach the recorder, so starts stays 0.
  EXPECT_EQ(h.quit(), 0);
  h.press();
  EXPECT_EQ(h.recorder()->starts, 0);
  EXPECT_TRUE(h.log_has("Beenden angefordert"));
}

// Every input in every state, as the threads that send them do: the state it leaves and whether
// it reached the recorder. A watcher and a length limit left over from an earlier recording must
// never touch the recorder again.
TEST_F(StateMachine, EachInputInEachStateGivesItsStateAndTouchesTheRecorderOnlyWhenRecording) {
  // The int value of each Send member, from press as 0 to record_limit as 4, appears in the
  // failure name.
  enum class Send { press, key_release, hold_release, cancel, record_limit };
  struct Case {
    AppState from;
    Send send;
    AppState to;
    int starts, stops, aborts;  // recorder calls the input caused
  };
  // The inputs that change something. For no_model, the harness's model is on disk, so a press
  // moves on to loading rather than opening the settings.
  std::vector<Case> cases = {
      {AppState::idle, Send::press, AppState::recording, 1, 0, 0},
      {AppState::recording, Send::press, AppState::transcribing, 0, 1, 0},
      {AppState::recording, Send::key_release, AppState::recording, 0, 0, 0},
      {AppState::recording, Send::hold_release, AppState::transcribing, 0, 1, 0},
      {AppState::recording, Send::cancel, AppState::idle, 0, 0, 1},
      {AppState::recording, Send::record_limit, AppState::transcribing, 0, 1, 0},
      {AppState::transcribing, Send::press, AppState::transcribing, 0, 0, 0},
      {AppState::loading, Send::press, AppState::loading, 0, 0, 0},
      {AppState::no_model, Send::press, AppState::loading, 0, 0, 0},  // the model is on disk
      {AppState::error, Send::press, AppState::loading, 0, 0, 0},
  };
  // Five states times four non-press inputs add 20 cases, all expected to leave the state as it
  // was and the recorder untouched. Together with the 10 listed cases, the loop runs 30 fresh
  // harnesses.
  for (AppState from :
       {AppState::idle, AppState::transcribing, AppState::loading, AppState::no_model, AppState::error})
    for (Send send : {Send::key_release, Send::hold_release, Send::cancel, Send::record_limit})
      cases.push_back({from, send, from, 0, 0, 0});

  for (const Case& c : cases) {
    const std::string name =
        std::string(state_name(c.from)) + " input " + std::to_string(static_cast<int>(c.send));
    AppHarness app;
    app.config.hotkey.push_to_talk = true;
    app.start();
    // One dictation first: its watcher and the recorder's limit call stay behind, as on a real desk.
    app.press();
    // The watcher of the first dictation is kept. Unless the case starts from recording, it is
    // this stale watcher that sends the hold release or the cancel.
    auto* watcher = app.hotkeys->watcher();
    ASSERT_NE(watcher, nullptr) << name;
    app.press();
    ASSERT_TRUE(app.wait_state(AppState::idle)) << name;
    auto rec = app.recorder();
    // The worker is held, so that what it was handed stays queued and its state stays put.
    auto gate = std::make_shared<Gate>();
    DictationAppProbe::put_job(*app.app, [gate] { gate->wait(); });
    // The recording state is reached by a real press, so the watcher used is the new one. Every
    // other state except idle is forced through the probe while the held worker cannot overwrite
    // it.
    if (c.from == AppState::recording) {
      app.press();
      watcher = app.hotkeys->watcher();
    } else if (c.from != AppState::idle) {
      DictationAppProbe::set_state(*app.app, c.from);
    }
    ASSERT_EQ(app.app->state(), c.from) << name;
    // The recorder's counters are read before the input, so the expectations count only the calls
    // that this input caused.
    const int starts = rec->starts, stops = rec->stops, aborts = rec->aborts;
    switch (c.send) {
      case Send::press:
        app.press();
        break;
      case Send::key_release:
        app.hotkeys->listener()->on_release();
        break;
      case Send::hold_release:
        watcher->spec.on_release();
        break;
      case Send::cancel:
        watcher->spec.on_cancel();
        break;
      case Send::record_limit:
        // The recorder here is the first dictation's, so a limit from a recording that already
        // ended must do nothing unless the case is in recording.
        std::thread(rec->on_limit).join();
        break;
    }
    EXPECT_EQ(app.app->state(), c.to) << name;
    EXPECT_EQ(rec->starts - starts, c.starts) << name;
    EXPECT_EQ(rec->stops - stops, c.stops) << name;
    EXPECT_EQ(rec->aborts - aborts, c.aborts) << name;
    // Opening the gate lets the held worker finish, so the harness can shut down at the end of the
    // iteration.
    gate->open();
  }
}

// The tray, tones and recorder are called with no lock held: a menu that asks for its label while
// the microphone opens, or a tray that asks the application back from another thread, never waits
// for the dictation.
TEST_F(StateMachine, CallOutsHoldNoLockThatTheMenuOrTheTrayWouldWaitFor) {
  // The harness is built without starting, so the tray hook is in place before the first call. On
  // every tray call, the hook asks for the menu label from another thread. If the answer takes
  // more than 2 s, that call counts as stuck.
  h.build();
  std::atomic<int> stuck{0};
  h.tray().on_call = [&] {
    auto asked = std::async(std::launch::async, [&] { return h.tray().callbacks.toggle_label(); });
    if (asked.wait_for(2s) != std::future_status::ready) ++stuck;
  };
  h.start();
  // The 600 ms microphone start is measured against a 300 ms limit for the label: a label that
  // waited for the press's lock would take about the remaining start time and fail.
  h.recorder()->start_delay = 600ms;
  std::thread press([&] { h.press(); });
  ASSERT_TRUE(eventually([&] { return h.recorder()->starts == 1; }));
  const auto asked_at = std::chrono::steady_clock::now();
  EXPECT_EQ(h.tray().callbacks.toggle_label(), "Aufnahme starten (Strg+Alt+Leertaste)");
  EXPECT_LT(std::chrono::steady_clock::now() - asked_at, 300ms) << "the label waited for the microphone";
  press.join();
  ASSERT_EQ(h.app->state(), AppState::recording);
  h.press();
  ASSERT_TRUE(h.wait_state(AppState::idle));
  // No tray call during the whole dictation may have blocked the label request.
  EXPECT_EQ(stuck, 0);
}

// The ends of a recording arrive together from the hotkey, the watcher and the recorder's limit
// thread: exactly one of them ends it, and the others find it ended.
TEST_F(StateMachine, ABurstOfEndingsFromSeveralThreadsEndsTheRecordingOnce) {
  // Each round sends two of each of the four endings at once. The latch releases all eight threads
  // together.
  h.config.hotkey.push_to_talk = true;
  h.start();
  constexpr int ROUNDS = 25;
  for (int round = 0; round < ROUNDS; ++round) {
    record();
    auto rec = h.recorder();
    auto* watcher = h.hotkeys->watcher();
    // Because the worker is held, the state stays transcribing until the gate opens. A press among
    // the eight therefore meets transcribing instead of idle and cannot open a second recording.
    auto gate = std::make_shared<Gate>();  // the transcription waits, so a press cannot start anew
    DictationAppProbe::put_job(*h.app, [gate] { gate->wait(); });
    std::latch go(8);
    std::vector<std::thread> senders;
    for (int i = 0; i < 8; ++i)
      senders.emplace_back([&, i] {
        go.arrive_and_wait();
        switch (i % 4) {
          case 0:
            h.press();
            break;
          case 1:
            watcher->spec.on_release();
            break;
          case 2:
            rec->on_limit();
            break;
          case 3:
            h.hotkeys->listener()->on_release();
            break;
        }
      });
    for (auto& t : senders) t.join();
    // Exactly one start and one stop per round, whatever order the eight senders ran in.
    ASSERT_EQ(rec->starts, round + 1);
    ASSERT_EQ(rec->stops, round + 1);
    ASSERT_EQ(h.app->state(), AppState::transcribing);
    gate->open();
    ASSERT_TRUE(h.wait_state(AppState::idle));
  }
  EXPECT_FALSE(h.log_has("Aufnahme konnte nicht beendet werden"));
  // One history row per round shows that each recording was transcribed exactly once.
  EXPECT_EQ(h.history->rows().size(), static_cast<std::size_t>(ROUNDS));
}

// After the quit request the recording is discarded; a watcher's report on its way must not try to
// end it again.
TEST_F(StateMachine, AWatcherReportAfterTheQuitIsIgnored) {
  // The quit request discards the running recording with a single abort. The watcher's release and
  // cancel and a limit call afterwards must neither stop nor abort it again, nor log a release.
  h.start();
  record();
  auto* watcher = h.hotkeys->watcher();
  EXPECT_EQ(h.quit(), 0);
  EXPECT_EQ(h.recorder()->aborts, 1);
  watcher->spec.on_release();
  watcher->spec.on_cancel();
  std::thread(h.recorder()->on_limit).join();
  EXPECT_EQ(h.recorder()->stops, 0);
  EXPECT_EQ(h.recorder()->aborts, 1);
  EXPECT_FALSE(h.log_has("Aufnahme konnte nicht beendet werden"));
  EXPECT_FALSE(h.log_has("Taste losgelassen"));
}

TEST_F(StateMachine, MenuLabelFollowsTheState) {
  // Each case forces a state and reads the label straight away. Idle and error share the start
  // label.
  h.start();  // the label names the hotkey once it is registered
  struct Case {
    AppState state;
    const char* label;
  };
  // Recording last: a report no longer ends a recording.
  for (const Case& c : {Case{AppState::transcribing, "Transkription läuft ..."},
                        Case{AppState::loading, "Modell wird geladen ..."},
                        Case{AppState::no_model, "Kein Modell - Einstellungen öffnen"},
                        Case{AppState::idle, "Aufnahme starten (Strg+Alt+Leertaste)"},
                        Case{AppState::error, "Aufnahme starten (Strg+Alt+Leertaste)"},
                        Case{AppState::recording, "Aufnahme beenden (Strg+Alt+Leertaste)"}}) {
    DictationAppProbe::set_state(*h.app, c.state);
    EXPECT_EQ(h.tray().callbacks.toggle_label(), c.label) << state_name(c.state);
  }
}

// build() without start, so the three forced states are the only shows. The first shows no_model
// under the "error" icon with the default detail "kein Modell". The second, with the same state,
// is shown again with the given detail. The third maps transcribing to its own icon.
TEST_F(StateMachine, StatesMapToIconsAndNoModelGetsItsDetail) {
  h.build();
  DictationAppProbe::set_state(*h.app, AppState::no_model);
  DictationAppProbe::set_state(*h.app, AppState::no_model, "fehlt");
  DictationAppProbe::set_state(*h.app, AppState::transcribing, "4 s");
  const auto s = h.tray().shown();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].icon, "error");
  EXPECT_EQ(s[0].detail, "kein Modell");
  EXPECT_EQ(s[1].detail, "fehlt");
  EXPECT_EQ(s[2].icon, "transcribing");
}

// With notifications off, the tray gets nothing, but the notice still reaches the log with the
// "Hinweis: " prefix.
TEST_F(StateMachine, NoticesAreLoggedEvenWhenNotificationsAreOff) {
  h.config.ui.notifications = false;
  h.build();
  h.app->notify("Probe eins");
  EXPECT_TRUE(h.log_has("Hinweis: Probe eins"));
  EXPECT_TRUE(h.tray().notices().empty());
}

// notify() without a title shows the program name as the title.
TEST_F(StateMachine, NoticeTitleDefaultsToTheProgramName) {
  h.build();
  h.app->notify("Probe zwei");
  ASSERT_EQ(h.tray().notices().size(), 1u);
  EXPECT_EQ(h.tray().notices()[0].title, "Wortfang");
}

}  // namespace
}  // namespace wortfang::test
