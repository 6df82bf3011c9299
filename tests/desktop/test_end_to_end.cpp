// The real program on the headless desktop with the fake microphone: hotkey, speech, clipboard,
// insertion, history, push-to-talk, Escape, a refused second start and "Beenden" from the tray menu.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "desktop/e2e_support.h"
#include "wortfang/history/history.h"

namespace wortfang::test {
namespace {

using namespace std::chrono_literals;

class EndToEnd : public RunningProgram {
 protected:
  void dictate() { ASSERT_TRUE(press_speak_press()) << session->log(); }
};

TEST_F(EndToEnd, DictationReachesClipboardWindowHistoryAndLog) {
  auto editor = Child::spawn({built_program("wortfang-test-lineedit")});
  ASSERT_TRUE(editor);
  ASSERT_TRUE(editor->wait_for_line([](const std::string& l) { return l.starts_with("READY"); }, 20));
  dictate();
  ASSERT_TRUE(session->wait_log("Transkribiert: ")) << session->log();
  const auto typed = editor->wait_for_line(
      [](const std::string& l) { return lower(l).find(MODEL_TEXT) != std::string::npos; }, 20);
  EXPECT_TRUE(typed.has_value()) << "nothing pasted into the window";
  EXPECT_EQ(lower(clipboard_text()), MODEL_TEXT);
  ASSERT_TRUE(session->wait_log("Hinweis: In Zwischenablage kopiert (28 Zeichen)"));
  History history(session->data() / "history.sqlite3");
  const auto rows = history.search();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(lower(rows[0].text), MODEL_TEXT);
  EXPECT_EQ(lower(session->log()).find("das ist ein test"), std::string::npos) << "dictated text in the log";
}

TEST_F(EndToEnd, HoldingTheHotkeyRecordsUntilRelease) {
  ASSERT_EQ(shell(std::string("xdotool keydown ") + HOTKEY), 0);
  ASSERT_TRUE(session->wait_microphone());
  session->play_speech();
  ASSERT_EQ(shell("xdotool keyup space && xdotool keyup alt ctrl"), 0);
  EXPECT_TRUE(session->wait_log("Taste losgelassen, Aufnahme wird beendet")) << session->log();
  EXPECT_TRUE(session->wait_log("Hinweis: In Zwischenablage kopiert")) << session->log();
  EXPECT_EQ(lower(clipboard_text()), MODEL_TEXT);
}

TEST_F(EndToEnd, EscapeDiscardsTheRecording) {
  ASSERT_EQ(shell(std::string("xdotool key ") + HOTKEY), 0);
  ASSERT_TRUE(session->wait_microphone());
  // Someone is speaking, so a recording that were kept would turn into text.
  session->start_speech();
  ASSERT_TRUE(session->wait_log("Aufnahme gestartet")) << session->log();
  // Held like a person would: the watcher polls the key every 25 ms.
  ASSERT_EQ(shell("xdotool keydown Escape && sleep 0.2 && xdotool keyup Escape"), 0);
  EXPECT_TRUE(session->wait_log("Aufnahme abgebrochen (Esc)")) << session->log();
  EXPECT_TRUE(session->wait_log("Hinweis: Aufnahme abgebrochen."));
  // Past the end of the speech: nothing of it may be transcribed later.
  std::this_thread::sleep_for(4s);
  EXPECT_EQ(session->count("Transkribiert: "), 0) << session->log();
  EXPECT_EQ(session->count("In Zwischenablage kopiert"), 0);
}

TEST_F(EndToEnd, SecondStartIsRefusedWithExitCodeOne) {
  auto second = session->launch();
  ASSERT_TRUE(second);
  ASSERT_TRUE(session->wait_log("Eine Instanz läuft bereits - dieser Start wird abgebrochen."))
      << session->log();
  // The refusal waits in its message box until someone closes it.
  EXPECT_EQ(answer_message_box(*second), 1);
  EXPECT_EQ(::kill(session->program().pid(), 0), 0) << "the running instance was affected";
  dictate();
  EXPECT_TRUE(session->wait_log("Transkribiert: "));
}

// The control command reaches the running instance on X11 too: a toggle pair dictates, a press
// and a release drive push-to-talk; the events stand in for the key, which is not down here.
int control(const char* command) {
  return shell("'" + built_program("wortfang") + "' " + command);
}

TEST_F(EndToEnd, ControlCommandTogglesAndDrivesPushToTalk) {
  EXPECT_EQ(session->count("Steuerbefehl bereit: wortfang --toggle, --press, --release ("), 1)
      << session->log();
  EXPECT_EQ(session->count("Sitzung: X11 (DISPLAY="), 1);
  ASSERT_EQ(control("--toggle"), 0);
  ASSERT_TRUE(session->wait_log("Aufnahme gestartet")) << session->log();
  ASSERT_TRUE(session->wait_microphone());
  session->play_speech();
  // Longer than a hold would take: a tap's recording still waits for the second toggle.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(session->count("Taste losgelassen"), 0);
  ASSERT_EQ(control("--toggle"), 0);
  ASSERT_TRUE(session->wait_log("Hinweis: In Zwischenablage kopiert")) << session->log();
  EXPECT_EQ(lower(clipboard_text()), MODEL_TEXT);

  shell("xclip -selection clipboard </dev/null");
  ASSERT_EQ(control("--press"), 0);
  ASSERT_TRUE(session->wait_log("Aufnahme gestartet", 2)) << session->log();
  ASSERT_TRUE(session->wait_microphone());
  session->play_speech();
  EXPECT_EQ(session->count("Taste losgelassen"), 0) << "ended while the press still held";
  ASSERT_EQ(control("--release"), 0);
  EXPECT_TRUE(session->wait_log("Taste losgelassen, Aufnahme wird beendet")) << session->log();
  EXPECT_TRUE(session->wait_log("Hinweis: In Zwischenablage kopiert", 2)) << session->log();
  EXPECT_EQ(lower(clipboard_text()), MODEL_TEXT);
  for (const char* c : {"Steuerbefehl: --toggle", "Steuerbefehl: --press", "Steuerbefehl: --release"})
    EXPECT_GE(session->count(c), 1) << c;
}

// A second start meets the same guard whatever its session's variables say: in a Wayland session,
// or from a terminal without XDG_RUNTIME_DIR (its runtime lock lies elsewhere; the data folder's
// lock refuses it). The running instance keeps its channel.
struct OtherSession {
  const char* name;
  std::vector<std::pair<const char*, std::optional<std::string>>> env;
};

class SecondStart : public RunningProgram, public ::testing::WithParamInterface<OtherSession> {};

TEST_P(SecondStart, IsRefusedAndTheChannelStays) {
  std::unique_ptr<Child> second;
  {
    std::vector<std::unique_ptr<EnvGuard>> env;
    for (const auto& [name, value] : GetParam().env) env.push_back(std::make_unique<EnvGuard>(name, value));
    second = session->launch();
  }
  ASSERT_TRUE(second);
  ASSERT_TRUE(session->wait_log("Eine Instanz läuft bereits - dieser Start wird abgebrochen."))
      << session->log();
  EXPECT_EQ(answer_message_box(*second), 1);
  // Every start past the guard names its session; only the running one may have.
  EXPECT_EQ(session->count("Sitzung: "), 1) << "the refused start got past the guard";
  ASSERT_EQ(control("--toggle"), 0);
  EXPECT_TRUE(session->wait_log("Aufnahme gestartet")) << session->log();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SecondStart,
    ::testing::Values(OtherSession{"Wayland",
                                   {{"WAYLAND_DISPLAY", "wayland-wortfang-test"},
                                    {"XDG_SESSION_TYPE", "wayland"},
                                    // The refusal's message box must land on the test's X server.
                                    {"QT_QPA_PLATFORM", "xcb"}}},
                      OtherSession{"WithoutXdgRuntimeDir", {{"XDG_RUNTIME_DIR", std::nullopt}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Where the running instance listens, as its start log names it.
std::filesystem::path control_socket(const std::string& log) {
  const std::string head = "Steuerbefehl bereit: wortfang --toggle, --press, --release (";
  const auto at = log.find(head);
  if (at == std::string::npos) return {};
  const auto from = at + head.size();
  return log.substr(from, log.find(")\n", from) - from);
}

// Every orderly end, from the menu or by a polite kill, ends with 0 and takes its socket along.
TEST_F(EndToEnd, QuitFromTheTrayMenuOrByTerminationEndsWithZeroAndRemovesTheSocket) {
  const auto socket = control_socket(session->log());
  ASSERT_FALSE(socket.empty()) << session->log();
  ASSERT_TRUE(std::filesystem::exists(socket));
  ASSERT_TRUE(choose_quit_in_tray_menu());
  EXPECT_EQ(session->program().wait_exit(17), 0);  // hotkey 2 s + worker 10 s + UI 5 s
  EXPECT_TRUE(session->wait_log("Beenden angefordert", 1, 1));
  EXPECT_TRUE(session->wait_log("Herunterfahren ...", 1, 1));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socket))) << "socket left behind";

  session->program_handle() = session->launch();
  ASSERT_TRUE(session->program_handle());
  ASSERT_TRUE(session->wait_log("Hinweis: Bereit.", 2, 60)) << session->log();
  ASSERT_TRUE(std::filesystem::exists(socket));
  ASSERT_EQ(::kill(session->program().pid(), SIGTERM), 0);
  EXPECT_EQ(session->program().wait_exit(17), 0);
  EXPECT_TRUE(session->wait_log("Herunterfahren ...", 2, 1));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socket))) << "socket left behind";
  session->program_handle().reset();
}

TEST_F(EndToEnd, ModelFolderDeletedWhileIdleStillTranscribesFromMemory) {
  std::filesystem::remove_all(session->data() / "models");
  dictate();
  EXPECT_TRUE(session->wait_log("Transkribiert: ")) << session->log();
  EXPECT_EQ(::kill(session->program().pid(), 0), 0);
}

TEST_F(EndToEnd, ClipboardTakenByAnotherClientIsTakenBackByTheNextDictation) {
  dictate();
  ASSERT_TRUE(session->wait_log("Transkribiert: "));
  ASSERT_EQ(shell("printf fremd | xclip -selection clipboard -loops 1 & sleep 0.5"), 0);
  EXPECT_EQ(clipboard_text(), "fremd");
  dictate();
  ASSERT_TRUE(session->wait_log("Transkribiert: ", 2)) << session->log();
  EXPECT_TRUE(session->wait_log("Hinweis: In Zwischenablage kopiert", 2));
  EXPECT_EQ(lower(clipboard_text()), MODEL_TEXT);
}

}  // namespace
}  // namespace wortfang::test
