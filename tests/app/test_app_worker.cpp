// The job worker on fakes: model preparation, the transcription pipeline and its side steps,
// the idle watchdog's unload.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "app/app_fakes.h"
#include "wortfang/platform/os_texts.h"

namespace wortfang::test {
namespace {

// Each test gets a fresh AppHarness. dictate() performs one full dictation and fails with the
// state's name if idle does not come back.
class Worker : public ::testing::Test {
 protected:
  // One dictation from press to idle.
  void dictate() {
    h.press();
    ASSERT_EQ(h.app->state(), AppState::recording);
    h.press();
    ASSERT_TRUE(h.wait_state(AppState::idle)) << state_name(h.app->state());
  }
  AppHarness h;
};

// No model on disk and no download allowed: no download is attempted and no tone plays. The notice
// and the "kein Modell" detail are awaited because the tray hears of them after the state is
// taken.
TEST_F(Worker, MissingModelWithoutDownloadGivesNoModel) {
  h.engine->downloaded = false;
  h.config.model.auto_download = false;
  h.start(false);
  ASSERT_TRUE(h.wait_state(AppState::no_model));
  // The tray hears of a state and its notice just after the state is taken.
  EXPECT_TRUE(eventually([&] {
    return h.tray().has_notice(
        "Das Sprachmodell (Parakeet TDT 0.6B v3, 640 MB) fehlt und der automatische Download ist "
        "abgeschaltet.");
  }));
  EXPECT_TRUE(eventually([&] {
    const auto shown = h.tray().shown();
    return !shown.empty() && shown.back().detail == "kein Modell";
  }));
  EXPECT_EQ(h.engines.front()->downloads, 0);
  EXPECT_TRUE(h.sounds->events().empty());
}

// Only whole, changed percentages are shown. The 0 of 0 step gives no entry, 5 and 11 per mille
// add no second value, and 1200 of 1000 adds nothing above 100. This leaves 0, 1, 42 and 100.
TEST_F(Worker, FirstStartDownloadsWithProgressThenReady) {
  h.engine->downloaded = false;
  h.engine->progress_steps = {{0, 0},     {0, 1000},   {5, 1000},    {10, 1000},
                              {11, 1000}, {420, 1000}, {1000, 1000}, {1200, 1000}};
  h.start();
  EXPECT_TRUE(
      h.tray().has_notice("Das Sprachmodell (Parakeet TDT 0.6B v3, 640 MB) wird einmalig heruntergeladen. "
                          "Das kann einige Minuten dauern."));
  std::vector<std::string> percents;
  for (const auto& s : h.tray().shown())
    if (s.detail.ends_with(" %")) percents.push_back(s.detail);
  EXPECT_EQ(percents, (std::vector<std::string>{"0 %", "1 %", "42 %", "100 %"}));
  // Once the download and the load finish, the last notice is the ready message naming the hotkey.
  EXPECT_EQ(h.tray().notices().back().message,
            "Bereit. Strg+Alt+Leertaste startet und beendet die Aufnahme.");
  EXPECT_TRUE(h.engines.front()->loaded);
}

TEST_F(Worker, WithoutPreloadTheFirstDictationLoadsTheModel) {
  // Without preload, start() leaves the model unloaded yet still announces readiness. The first
  // dictation loads it between the end of the recording and the transcription, which is why
  // loading is followed by transcribing in the icons.
  h.config.model.preload = false;
  h.start();
  EXPECT_FALSE(h.engines.front()->loaded);
  EXPECT_TRUE(h.tray().has_notice("Bereit. Strg+Alt+Leertaste startet und beendet die Aufnahme."));
  const auto before = h.tray().shown().size();
  dictate();
  std::vector<std::string> icons;
  const auto shown = h.tray().shown();
  for (auto i = before; i < shown.size(); ++i) icons.push_back(shown[i].icon);
  // recording, transcribing (end of recording), loading, transcribing again, idle
  auto loading = std::find(icons.begin(), icons.end(), "loading");
  ASSERT_NE(loading, icons.end());
  EXPECT_NE(std::find(loading, icons.end(), "transcribing"), icons.end());
  EXPECT_EQ(h.engines.front()->loads, 1);
}

// A failing load gives the error state, a notice with the engine's message after a fixed prefix,
// one error tone, and a log line.
TEST_F(Worker, PreparationFailureGivesModelError) {
  h.engine->load_fails = FakeEngine::Fails::other;
  h.start(false);
  ASSERT_TRUE(h.wait_state(AppState::error));
  EXPECT_TRUE(h.tray().has_notice("Modell konnte nicht geladen werden: Speicher reicht nicht"));
  EXPECT_EQ(h.sounds->events(), (std::vector<std::string>{"error"}));
  EXPECT_TRUE(h.log_has("Modell konnte nicht vorbereitet werden"));
}

// The engine's message already begins with the same prefix the application would add. The notice
// must carry the prefix only once.
TEST_F(Worker, LoadFailureNamedByTheEngineKeepsOnePrefix) {
  h.engine->load_fails = FakeEngine::Fails::other;
  h.engine->load_message = "Modell konnte nicht geladen werden: tokens.txt ist beschädigt";
  h.start(false);
  ASSERT_TRUE(h.wait_state(AppState::error));
  EXPECT_EQ(h.tray().notices().back().message,
            "Modell konnte nicht geladen werden: tokens.txt ist beschädigt");
}

// Without network the download never starts: no promise of minutes, only the German failure with the
// next step; a press in the error state tries again and shows that one notice again, never the promise.
TEST_F(Worker, DownloadIsAnnouncedOnlyOnceItHasStarted) {
  // With download_fails set and no progress steps, the download fails before its first byte.
  // Neither attempt, the first at start and the second at the press, may show the announcement, so
  // the notices are exactly the two failure texts.
  const std::string offline =
      "Das Modell konnte nicht heruntergeladen werden: keine Verbindung zu github.com. Bitte die "
      "Internetverbindung prüfen oder das Modell aus einer Datei einspielen (Einstellungen → "
      "Spracherkennung).";
  auto engine = h.engine;
  engine->downloaded = false;
  engine->download_fails = offline;
  h.start(false);
  ASSERT_TRUE(h.wait_state(AppState::error));
  h.press();
  // downloads == 2 counts the start's attempt and the press's retry.
  ASSERT_TRUE(eventually([&] { return engine->downloads == 2; }));
  // The state never left "error", so wait for the failure's notice itself.
  ASSERT_TRUE(eventually([&] { return h.tray().notices().size() >= 2; }));
  ASSERT_TRUE(h.wait_state(AppState::error));
  std::vector<std::string> messages;
  for (const auto& n : h.tray().notices()) messages.push_back(n.message);
  EXPECT_EQ(messages, (std::vector<std::string>{offline, offline}));
  EXPECT_TRUE(h.log_has("Modell konnte nicht heruntergeladen werden"));

  // Once the first bytes arrive, the promise comes, once, before the failure of the broken transfer.
  engine->progress_steps = {{0, 1000}, {500, 1000}};
  h.press();
  ASSERT_TRUE(eventually([&] { return engine->downloads == 3; }));
  ASSERT_TRUE(eventually([&] { return h.tray().notices().size() >= 4; }));
  ASSERT_TRUE(h.wait_state(AppState::error));
  const auto notices = h.tray().notices();
  EXPECT_EQ(notices[notices.size() - 2].message,
            "Das Sprachmodell (Parakeet TDT 0.6B v3, 640 MB) wird einmalig heruntergeladen. Das kann einige "
            "Minuten dauern.");
  EXPECT_EQ(notices.back().message, offline);
}

// A refused archive names the way around the network: an error when the preparation fetched it, a
// missing model when the load did.
TEST_F(Worker, RefusedArchiveNamesTheImport) {
  // The expected text joins the refusal reason with the import hint from model_download.
  const std::string notice = fmt::format(
      "Das Modell konnte nicht heruntergeladen werden: Die Prüfsumme passt nicht. Bitte erneut versuchen {}",
      model_download::IMPORT_HINT);
  struct Case {
    bool downloaded, preload;
    AppState state;
  };
  // Without a model on disk and without preload, the preparation fetches the archive and ends in
  // error. With the model on disk and preload on, the load is the one that fetches it, and the
  // result is no_model. Both end with the same notice.
  for (const Case c : {Case{false, false, AppState::error}, Case{true, true, AppState::no_model}}) {
    AppHarness harness;
    harness.config.model.preload = c.preload;
    harness.engine->downloaded = c.downloaded;
    harness.engine->archive_refused = "Die Prüfsumme passt nicht.";
    harness.start(false);
    ASSERT_TRUE(harness.wait_state(c.state)) << state_name(harness.app->state());
    ASSERT_FALSE(harness.tray().notices().empty());
    EXPECT_EQ(harness.tray().notices().back().message, notice) << state_name(c.state);
    harness.quit();
  }
}

// Changing the model name forces a second engine and preparation, which is why engines_made == 2.
// The startup warning must still appear in exactly one notice.
TEST_F(Worker, StartupWarningIsShownOnce) {
  h.build();
  h.app->set_startup_warning(
      "Die Konfigurationsdatei konnte nicht gelesen werden (Zeile 3). Es gelten die Standardwerte.");
  h.start();
  auto c = *h.app->cfg();
  c.model.name = "large";  // a second preparation
  h.app->apply_config(c);
  ASSERT_TRUE(eventually([&] { return h.engines_made == 2 && h.engines.back()->loaded; }));
  ASSERT_TRUE(h.wait_state(AppState::idle));
  const auto n = h.tray().notices();
  EXPECT_EQ(std::count_if(n.begin(), n.end(),
                          [](const Notice& x) { return x.message.starts_with("Die Konfigurationsdatei"); }),
            1);
}

// The dictionary turns "Welt" into "Wortfang". The history row gets its duration, compute time,
// language and model from the fakes. Pruning receives max_entries, 50, and the paste uses the
// default delay of 150.
TEST_F(Worker, PipelineWritesClipboardHistoryAndPastes) {
  h.config.history.max_entries = 50;
  h.dictionary->from = "Welt";
  h.dictionary->to = "Wortfang";
  h.start();
  dictate();
  EXPECT_EQ(h.clipboard->text(), "Hallo Wortfang");
  ASSERT_EQ(h.history->rows().size(), 1u);
  const auto row = h.history->rows()[0];
  EXPECT_EQ(row.text, "Hallo Wortfang");
  EXPECT_EQ(row.language, "de");
  EXPECT_EQ(row.model, "small");
  EXPECT_DOUBLE_EQ(row.duration, 3.0);
  EXPECT_DOUBLE_EQ(row.compute_seconds, 0.25);
  EXPECT_EQ(row.audio_path, "");
  EXPECT_EQ(h.history->last_prune, 50);
  EXPECT_EQ(h.clipboard->pastes, 1);
  EXPECT_EQ(h.clipboard->last_delay, 150);
  EXPECT_TRUE(h.log_has("Wörterbuch: 1 Ersetzung(en)"));
  EXPECT_TRUE(
      h.log_has("Transkribiert: 3.0 s Audio in 0.2 s (cpu/int8, Sprache de, 1200 MB festgelegt, Spitze "
                "1500 MB, 6000 MB im System frei)"));
  EXPECT_TRUE(h.log_has("Einfügen (Strg+V) nach kate: abgesetzt"));
  const auto last = h.tray().notices().back();
  EXPECT_EQ(last.title, "In Zwischenablage kopiert");
  EXPECT_EQ(last.message, "Hallo Wortfang");
  // The dictated text never enters the log; the notice's line names its length.
  EXPECT_EQ(h.log_text().find("Hallo"), std::string::npos);
  EXPECT_TRUE(h.log_has("Hinweis: In Zwischenablage kopiert (14 Zeichen)"));
}

TEST_F(Worker, TypingModeTypesAndReportsAnUndeliveredInput) {
  // In typing mode the configured 40 ms delay is handed to the typing call, and no paste happens.
  h.config.output.paste_mode = "typing";
  h.config.output.paste_delay_ms = 40;
  // An empty process name is logged as "unbekanntes Fenster". The harness's typing fake reports
  // the input as not delivered, which is logged with the platform's text.
  h.clipboard->process = "";
  h.start();
  dictate();
  EXPECT_EQ(h.clipboard->typings, 1);
  EXPECT_EQ(h.clipboard->pastes, 0);
  EXPECT_EQ(h.clipboard->last_delay, 40);
  EXPECT_TRUE(h.log_has("Einfügen (getippt) nach unbekanntes Fenster: " +
                        std::string(platform::OS_TEXTS.not_delivered)));
}

TEST_F(Worker, ElevatedWindowGetsNothingButClipboardAndHistoryHaveTheText) {
  // An elevated target window gets no paste, but the clipboard and the history still receive the
  // text, and the user gets the platform's notice.
  h.clipboard->elevated = true;
  h.start();
  dictate();
  EXPECT_EQ(h.clipboard->pastes, 0);
  EXPECT_EQ(h.clipboard->text(), "Hallo Welt");
  EXPECT_EQ(h.history->rows().size(), 1u);
  EXPECT_TRUE(h.log_has("Einfügen nach kate unterbleibt: erhöhte Rechte"));
  EXPECT_TRUE(h.tray().has_notice(std::string(platform::OS_TEXTS.elevated_target)));
}

TEST_F(Worker, DesktopWithoutInputLeavesTheTextOnTheClipboardWithItsNotice) {
  // In both modes, a desktop that refuses simulated input skips the insertion with its own notice
  // and log line, and does not log it as a failed paste. The row is awaited because it may be
  // written after idle returns.
  for (const char* mode : {"shortcut", "typing"}) {
    SCOPED_TRACE(mode);
    AppHarness harness;
    harness.config.output.paste_mode = mode;
    harness.clipboard->no_input = true;
    harness.start();
    harness.press();
    harness.press();
    ASSERT_TRUE(harness.wait_state(AppState::idle));
    ASSERT_TRUE(eventually([&] { return harness.history->rows().size() == 1; }));
    EXPECT_TRUE(harness.tray().has_notice("Keine Eingabe möglich."));
    EXPECT_EQ(harness.clipboard->text(), "Hallo Welt");
    EXPECT_EQ(harness.history->rows().size(), 1u);
    EXPECT_TRUE(
        harness.log_has("Einfügen nach kate unterbleibt: der Desktop erlaubt keine simulierte Eingabe"));
    EXPECT_FALSE(harness.log_has("Auto-Paste nach kate fehlgeschlagen"));
  }
}

TEST_F(Worker, UnwritableClipboardSkipsInsertionButKeepsHistory) {
  h.clipboard->fails = true;
  h.start();
  dictate();
  EXPECT_TRUE(h.tray().has_notice(
      "Zwischenablage nicht beschreibbar: Die Zwischenablage ist von einem anderen Programm belegt."));
  EXPECT_EQ(h.clipboard->pastes, 0);
  EXPECT_EQ(h.history->rows().size(), 1u);
  EXPECT_TRUE(h.log_has("Zwischenablage nicht beschreibbar\n  Art:"));
}

// The text goes into the window before the history write, and the row is written however the
// insertion ends: delivered, refused, failed inside, or with an error escaping it.
TEST(InsertThenStore, HistoryRowFollowsEveryInsertion) {
  // Each case ends the insertion differently. rows_at_insert records the history size when the
  // insertion runs. A value of 0 proves the text reached the window before the row was written.
  // When the probe throws, the insertion itself may not be reached, so that check is skipped.
  struct Case {
    const char* name;
    const char* mode;
    bool insert_throws, probe_throws;
    std::string logged;
  };
  const Case cases[] = {
      {"delivered", "shortcut", false, false, "Einfügen (Strg+V) nach kate: abgesetzt"},
      {"refused", "typing", false, false,
       "Einfügen (getippt) nach kate: " + std::string(platform::OS_TEXTS.not_delivered)},
      {"failed", "shortcut", true, false, "Auto-Paste nach kate fehlgeschlagen (Strg+V)"},
      {"escaping error", "shortcut", false, true, "Auftrag im Worker fehlgeschlagen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppHarness h;
    h.config.output.paste_mode = c.mode;
    h.config.history.max_entries = 7;
    h.clipboard->insert_throws = c.insert_throws;
    h.clipboard->probe_throws = c.probe_throws;
    std::atomic<int> rows_at_insert{-1};
    h.clipboard->on_insert = [&] { rows_at_insert = static_cast<int>(h.history->rows().size()); };
    h.start();
    h.press();
    h.press();
    ASSERT_TRUE(h.wait_state(AppState::idle));
    ASSERT_TRUE(eventually([&] { return h.log_has(c.logged); })) << h.log_text();
    if (!c.probe_throws) {
      EXPECT_EQ(rows_at_insert, 0);
    }
    // Whichever way the insertion ended, exactly one row with the text is written, and it is
    // pruned to 7.
    ASSERT_EQ(h.history->rows().size(), 1u);
    EXPECT_EQ(h.history->rows()[0].text, "Hallo Welt");
    EXPECT_EQ(h.history->last_prune, 7);
  }
}

TEST_F(Worker, SideStepFailuresLetTheDictationFinish) {
  // A failing history and a failing dictionary are both logged. The text still reaches the
  // clipboard, and the last tone is done.
  h.history->fails = true;
  h.dictionary->fails = true;
  h.start();
  dictate();
  EXPECT_EQ(h.clipboard->text(), "Hallo Welt");
  EXPECT_TRUE(h.log_has("Eintrag konnte nicht in die Historie geschrieben werden"));
  EXPECT_TRUE(h.log_has("Wörterbuch konnte nicht angewendet werden"));
  EXPECT_EQ(h.sounds->events().back(), "done");
}

// A store that refuses for a while (another program holds the write lock, the disk is full) gets
// its entries later, in the order of the dictations, with none written twice.
TEST_F(Worker, RefusedHistoryEntriesAreWrittenInOrderOnceTheStoreTakesThem) {
  // The probe sets the history retry to 0.05 and 30. With these values, the three refused entries
  // are still kept after the 200 ms wait below, and each dictation still shows its clipboard
  // notice.
  h.config.history.max_entries = 9;
  h.build();
  DictationAppProbe::history_retry(*h.app, 0.05, 30);
  h.history->fails = true;
  h.start();
  for (const char* text : {"eins", "zwei", "drei"}) {
    h.engines.front()->text = text;
    dictate();
    EXPECT_EQ(h.clipboard->text(), text);
    EXPECT_EQ(h.tray().notices().back().title, "In Zwischenablage kopiert");
  }
  std::this_thread::sleep_for(200ms);  // several turns of refusal
  EXPECT_TRUE(h.history->rows().empty());
  h.history->fails = false;
  ASSERT_TRUE(eventually([&] { return h.history->rows().size() == 3; }));
  // The second wait gives any duplicate write time to show up before the rows are counted.
  std::this_thread::sleep_for(200ms);
  const auto rows = h.history->rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ((std::vector<std::string>{rows[0].text, rows[1].text, rows[2].text}),
            (std::vector<std::string>{"eins", "zwei", "drei"}));
  EXPECT_EQ(h.history->last_prune, 9);
  const auto notices = h.tray().notices();
  // A refusal that later recovers never produces a notice that mentions the history ("Verlauf").
  EXPECT_EQ(std::count_if(notices.begin(), notices.end(),
                          [](const Notice& n) { return n.message.find("Verlauf") != std::string::npos; }),
            0);
  EXPECT_TRUE(h.log_has("Eintrag konnte nicht in die Historie geschrieben werden"));
  EXPECT_TRUE(h.log_has("Versuchen in die Historie geschrieben"));
  // The next dictation goes straight in.
  h.engines.front()->text = "vier";
  dictate();
  EXPECT_EQ(h.history->rows().back().text, "vier");
}

// Past the bound the entry is given up and the user told: the text is on the clipboard (when it
// is), not in the history. The entries behind it keep their own time and are written when they can.
TEST_F(Worker, AnEntryRefusedPastTheBoundIsGivenUpWithANotice) {
  // With history_retry at 0.05 and 0.4, the refused entry is given up. The notice quotes the
  // dictated text, and its title depends on whether the clipboard write also failed. The text
  // still must not appear in the log.
  struct Case {
    const char* name;
    bool clipboard_fails;
    const char* title;
    const char* message;
  };
  const Case cases[] = {
      {"on the clipboard", false, "In Zwischenablage kopiert",
       "„Hallo Welt“ wurde in die Zwischenablage kopiert, aber nicht im Verlauf gespeichert: attempt to "
       "write a "
       "readonly database"},
      {"clipboard failed too", true, "Nicht im Verlauf gespeichert",
       "„Hallo Welt“ wurde nicht im Verlauf gespeichert: attempt to write a readonly database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppHarness harness;
    harness.build();
    DictationAppProbe::history_retry(*harness.app, 0.05, 0.4);
    harness.history->fails = true;
    harness.clipboard->fails = c.clipboard_fails;
    harness.start();
    harness.press();
    harness.press();
    ASSERT_TRUE(harness.wait_state(AppState::idle));
    ASSERT_TRUE(eventually([&] { return harness.tray().has_notice(c.message); })) << harness.log_text();
    const auto notices = harness.tray().notices();
    const auto told =
        std::find_if(notices.begin(), notices.end(), [&](const Notice& n) { return n.message == c.message; });
    EXPECT_EQ(told->title, c.title);
    EXPECT_EQ(harness.log_text().find("Hallo"), std::string::npos) << "dictated text in the log";
    // Given up for good: a store that recovers later gets only what came after.
    harness.history->fails = false;
    harness.engines.front()->text = "danach";
    harness.press();
    harness.press();
    ASSERT_TRUE(harness.wait_state(AppState::idle));
    ASSERT_TRUE(eventually([&] { return harness.history->rows().size() == 1; }));
    // The wait makes sure the given-up "Hallo Welt" is not written late, once the store accepts
    // again.
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(harness.history->rows().size(), 1u);
    EXPECT_EQ(harness.history->rows()[0].text, "danach");
  }
}

TEST_F(Worker, AnEntryStillRefusedAtQuitIsLoggedAsLost) {
  h.build();
  // With 10 passed to history_retry, no retry runs before quit. The quit logs the entry as lost by
  // its length: "Hallo Welt" has 10 characters.
  DictationAppProbe::history_retry(*h.app, 10, 30);
  h.history->fails = true;
  h.start();
  dictate();
  EXPECT_EQ(h.quit(), 0);
  EXPECT_TRUE(
      h.log_has("Eintrag (10 Zeichen) geht verloren: die Historie nimmt ihn nicht an (attempt to write "
                "a readonly database)"))
      << h.log_text();
}

// Each text trims to nothing, so each dictation ends with the no-text notice and the empty tone.
// The clipboard and the history stay empty across all five.
TEST_F(Worker, BlankTranscriptCountsAsEmpty) {
  // ASCII blanks, no-break, thin, narrow no-break and ideographic spaces, a line separator.
  const char* blanks[] = {"  \n\t ", "\u00A0", "\u2009\u2009", "\u202F \u3000", "\u2028\u00A0\t"};
  h.start();
  for (const char* text : blanks) {
    h.engines.front()->text = text;
    const auto sounds_before = h.sounds->events().size();
    dictate();
    EXPECT_EQ(h.tray().notices().back().message, "Es wurde kein Text erkannt. Die Aufnahme wurde verworfen.")
        << text;
    ASSERT_GT(h.sounds->events().size(), sounds_before);
    EXPECT_EQ(h.sounds->events().back(), "empty") << text;
  }
  EXPECT_EQ(h.clipboard->text(), "");
  EXPECT_TRUE(h.history->rows().empty());
}

TEST_F(Worker, TrimmingRemovesUnicodeSpacesAtBothEnds) {
  // Only the ends are trimmed. The no-break space between the words stays.
  h.engine->text = "\u3000\u00A0Hallo\u00A0Welt\u2009 ";
  h.start();
  dictate();
  EXPECT_EQ(h.clipboard->text(), "Hallo\u00A0Welt");
}

TEST_F(Worker, UntrimmedTextKeepsItsBlanks) {
  // With trim_text off, the engine's blanks reach the clipboard unchanged.
  h.config.output.trim_text = false;
  h.engine->text = " Hallo ";
  h.start();
  dictate();
  EXPECT_EQ(h.clipboard->text(), " Hallo ");
}

// Texts of up to 120 characters are kept whole. 130 characters become 117 plus "...", which is 120
// again. Characters are counted as code points, so 130 "ä" are cut to 117 whole ones, not by
// bytes.
TEST(Preview, ShortensLongTextsToOneHundredTwentyCharacters) {
  const std::string exact(120, 'a');
  EXPECT_EQ(preview_text(exact), exact);
  const std::string long_text(130, 'b');
  EXPECT_EQ(preview_text(long_text), std::string(117, 'b') + "...");
  // Umlauts are one character each, and a cut never splits one.
  std::string umlauts;
  for (int i = 0; i < 130; ++i) umlauts += "ä";
  std::string expected;
  for (int i = 0; i < 117; ++i) expected += "ä";
  EXPECT_EQ(preview_text(umlauts), expected + "...");
}

// One recording scenario and its outcome: whether a WAV file is still on disk afterwards, and
// whether the history row names it.
struct WavCase {
  double duration;
  bool keep_audio;
  bool recognition_fails;
  bool file_remains;
  bool path_in_history;
};

class KeptAudio : public ::testing::TestWithParam<WavCase> {};

// Long or kept recordings are saved before the recognition; any other is saved when its recognition
// fails, so that no dictation is lost.
TEST_P(KeptAudio, SavedBeforeRecognitionOrWhenItFails) {
  // The state is awaited until it is no longer transcribing, because a failed recognition ends in
  // error, not idle. Every case saves exactly one WAV.
  const auto& c = GetParam();
  AppHarness h;
  h.config.audio.keep_audio = c.keep_audio;
  if (c.recognition_fails) h.engine->transcribe_fails = FakeEngine::Fails::other;
  h.start();
  h.recorder()->next_duration = c.duration;
  h.press();
  h.press();
  ASSERT_TRUE(eventually([&] { return h.app->state() != AppState::transcribing; }));
  ASSERT_EQ(h.saved_wavs.size(), 1u);
  const auto wav = h.saved_wavs[0];
  EXPECT_EQ(std::filesystem::exists(wav), c.file_remains);
  if (c.recognition_fails) {
    EXPECT_EQ(h.app->state(), AppState::error);
    EXPECT_EQ(h.tray().notices().back().message,
              "Transkription fehlgeschlagen: Dekoder defekt. Die Aufnahme wurde unter " + wav +
                  " behalten. Mit „wortfang-selbsttest --transcribe " + wav +
                  "“ lässt sie sich später erkennen.");
    EXPECT_EQ(h.clipboard->text(), "") << "nothing partial is pasted";
    EXPECT_TRUE(h.history->rows().empty());
  } else {
    ASSERT_EQ(h.history->rows().size(), 1u);
    EXPECT_EQ(h.history->rows()[0].audio_path, c.path_in_history ? wav : "");
  }
}

// Recordings of 75 s and 60 s are saved and, after a successful recognition, removed, with no path
// in the history. A 5 s recording with keep_audio stays on disk and is named in the history. Any
// failed recognition keeps the file but adds no row.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeptAudio,
    ::testing::Values(WavCase{75, false, false, false, false}, WavCase{75, false, true, true, false},
                      WavCase{60, false, false, false, false}, WavCase{5, true, false, true, true},
                      WavCase{5, true, true, true, false}, WavCase{5, false, true, true, false}));

// The default 3.0 s recording, without keep_audio and with a successful recognition, saves no WAV.
TEST_F(Worker, ShortRecordingIsNotSaved) {
  h.start();
  dictate();
  EXPECT_TRUE(h.saved_wavs.empty());
}

// A failed save is logged. The transcription still goes on, and the row gets an empty audio path.
TEST_F(Worker, FailingWavSaveStillTranscribes) {
  h.config.audio.keep_audio = true;
  h.save_wav_fails = true;
  h.start();
  dictate();
  EXPECT_TRUE(h.log_has("Audiodatei konnte nicht gesichert werden"));
  EXPECT_EQ(h.history->rows().at(0).audio_path, "");
}

TEST_F(Worker, RecognitionErrorThenPressRetriesPreparation) {
  // A failed recognition gives error with the detail "Transkription". The short recording is saved
  // and named twice in the notice. A press then retries the preparation, and the next dictation
  // succeeds.
  h.engine->transcribe_fails = FakeEngine::Fails::other;
  h.start();
  h.press();
  h.press();
  ASSERT_TRUE(h.wait_state(AppState::error));
  EXPECT_EQ(h.tray().shown().back().detail, "Transkription");
  // The notice follows the state, and names the short recording that is now kept.
  ASSERT_TRUE(eventually([&] { return h.saved_wavs.size() == 1 && !h.tray().notices().empty(); }));
  EXPECT_TRUE(eventually([&] {
    return h.tray().has_notice("Transkription fehlgeschlagen: Dekoder defekt. Die Aufnahme wurde unter " +
                               h.saved_wavs[0] + " behalten. Mit „wortfang-selbsttest --transcribe " +
                               h.saved_wavs[0] + "“ lässt sie sich später erkennen.");
  }));
  EXPECT_TRUE(h.log_has("Transkription fehlgeschlagen\n  Art:"));
  h.engines.front()->transcribe_fails = FakeEngine::Fails::no;
  h.press();
  ASSERT_TRUE(h.wait_state(AppState::idle));
  dictate();
  EXPECT_EQ(h.clipboard->text(), "Hallo Welt");
}

TEST_F(Worker, ModelGoneAtRecognitionGivesNoModelAndNamesTheFile) {
  // A missing model at recognition time leads to no_model rather than error. The 70 s recording
  // was saved before recognition and stays on disk, named in the notice.
  h.engine->transcribe_fails = FakeEngine::Fails::not_available;
  h.start();
  h.recorder()->next_duration = 70;
  h.press();
  h.press();
  ASSERT_TRUE(h.wait_state(AppState::no_model));
  EXPECT_EQ(h.tray().notices().back().message, "Das Sprachmodell fehlt. Die Aufnahme liegt unter " +
                                                   h.saved_wavs.at(0) + ". Mit „wortfang-selbsttest " +
                                                   "--transcribe " + h.saved_wavs.at(0) +
                                                   "“ lässt sie sich später erkennen.");
  EXPECT_EQ(h.sounds->events().back(), "error");
  EXPECT_TRUE(std::filesystem::exists(h.saved_wavs.at(0)));
}

TEST_F(Worker, UnexpectedJobErrorGoesIdleAndTheNextJobRuns) {
  // The throwing job is logged, produces the generic notice and an error tone, and leaves the
  // state at idle. The second job must still run within 5 s.
  h.start();
  DictationAppProbe::put_job(*h.app, [] { throw std::logic_error("kaputt"); });
  std::promise<void> ran;
  DictationAppProbe::put_job(*h.app, [&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(h.tray().has_notice("Unerwarteter Fehler - Details stehen im Protokoll."));
  EXPECT_TRUE(h.log_has("Auftrag im Worker fehlgeschlagen"));
  EXPECT_EQ(h.app->state(), AppState::idle);
  EXPECT_EQ(h.sounds->events().back(), "error");
}

TEST_F(Worker, OnlyTheWorkerTouchesTheModel) {
  h.start();
  dictate();
  // Every model call recorded by the engine came from one thread, and that thread is not the
  // test's own.
  const auto threads = h.engines.front()->model_threads();
  ASSERT_FALSE(threads.empty());
  for (auto id : threads) {
    EXPECT_EQ(id, threads.front());
    EXPECT_NE(id, std::this_thread::get_id());
  }
}

// The model unloads after 300 s idle. SetUp starts with the model loaded and records its last use
// as the reference time for the checks.
class Unload : public Worker {
 protected:
  void SetUp() override {
    h.config.model.unload_after_seconds = 300;
    h.start();
    ASSERT_TRUE(h.engines.front()->loaded);
    since = DictationAppProbe::last_used(*h.app);
  }
  double since = 0;
};

TEST_F(Unload, IsDueOnlyAfterTheIdleTimeAndQueuedOnce) {
  // The due check is inclusive: 299.9 s after the last use is not enough, 300 s is.
  EXPECT_FALSE(DictationAppProbe::unload_due(*h.app, since + 299.9));
  EXPECT_TRUE(DictationAppProbe::unload_due(*h.app, since + 300));
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  // The worker is held, so both idle checks, at 301 s and 331 s, find the unload still queued. The
  // second must not queue another, which gives one unload and one give-back after the gate opens.
  DictationAppProbe::put_job(*h.app, [opened] { opened.wait(); });  // hold the worker
  DictationAppProbe::check_idle(*h.app, since + 301);
  DictationAppProbe::check_idle(*h.app, since + 331);
  EXPECT_TRUE(DictationAppProbe::unload_queued(*h.app));
  gate.set_value();
  ASSERT_TRUE(
      eventually([&] { return !h.engines.front()->loaded && !DictationAppProbe::unload_queued(*h.app); }));
  EXPECT_EQ(h.engines.front()->unloads, 1);
  EXPECT_EQ(h.system->give_backs, 1);
  // Next dictation loads again.
  dictate();
  EXPECT_EQ(h.engines.front()->loads, 2);
}

TEST_F(Unload, LogsTheFreedMemoryNeverBelowZero) {
  struct Case {
    long long after;
    const char* line;
  };
  // With a committed figure of 1200 and 400 after the give-back, 800 MB are freed. With 1300
  // afterwards, the difference of -100 is logged as 0.
  for (const Case& c : {Case{400,
                             "Modell nach 300 s Leerlauf entladen: 800 MB frei gegeben, jetzt 400 MB "
                             "festgelegt, 6000 MB im System frei"},
                        Case{1300,
                             "Modell nach 300 s Leerlauf entladen: 0 MB frei gegeben, jetzt 1300 MB "
                             "festgelegt, 6000 MB im System frei"}}) {
    h.engines.front()->loaded = true;
    h.system->festspeicher = 1200;
    h.system->after_give_back = c.after;
    DictationAppProbe::check_idle(*h.app, since + 400);
    EXPECT_TRUE(eventually([&] { return h.log_has(c.line); })) << c.after;
  }
}

TEST_F(Unload, UnknownMemoryFiguresGiveTheShortLine) {
  // A committed figure of 0 counts as unknown and gives the short unload line.
  h.system->festspeicher = 0;
  DictationAppProbe::check_idle(*h.app, since + 400);
  ASSERT_TRUE(eventually([&] { return h.log_has("Modell im Leerlauf entladen"); }));
}

TEST_F(Unload, NeverDuringARecording) {
  // While a recording runs, the unload is never due, even 10000 s after the last use.
  h.press();
  ASSERT_EQ(h.app->state(), AppState::recording);
  EXPECT_FALSE(DictationAppProbe::unload_due(*h.app, since + 10000));
  h.press();
  ASSERT_TRUE(h.wait_state(AppState::idle));
  EXPECT_EQ(h.engines.front()->unloads, 0);
}

TEST_F(Unload, AQueuedUnloadSkipsWhenARecordingStartedMeanwhile) {
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  // The unload is queued behind the held job. The press that starts a recording meanwhile makes
  // the unload skip when it finally runs, so the model stays loaded.
  DictationAppProbe::put_job(*h.app, [opened] { opened.wait(); });
  DictationAppProbe::check_idle(*h.app, since + 400);
  h.press();  // recording starts while the unload waits in the queue
  ASSERT_EQ(h.app->state(), AppState::recording);
  gate.set_value();
  ASSERT_TRUE(eventually([&] { return !DictationAppProbe::unload_queued(*h.app); }));
  EXPECT_EQ(h.engines.front()->unloads, 0);
  EXPECT_TRUE(h.engines.front()->loaded);
}

TEST_F(Worker, NoUnloadWhenSwitchedOffOrNotLoaded) {
  // With unload_after_seconds at 0, the unload is never due, even after 1e6 s.
  h.config.model.unload_after_seconds = 0;
  h.start();
  const double since = DictationAppProbe::last_used(*h.app);
  EXPECT_FALSE(DictationAppProbe::unload_due(*h.app, since + 1e6));
}

}  // namespace
}  // namespace wortfang::test
