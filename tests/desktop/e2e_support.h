// The real program on the headless desktop: a private data folder with a generated model, speech
// for the fake microphone, and the program's log as the record of what happened. One thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "support/test_support.h"

namespace wortfang {
struct Config;
}

namespace wortfang::test {

// The program's default hotkey, as xdotool names it.
inline constexpr const char* HOTKEY = "ctrl+alt+space";
// The text the generated model decodes every sound to.
inline constexpr const char* MODEL_TEXT = "hallo welt. das ist ein test";

struct SessionOptions {
  // Without it the model folder stays empty and the download is switched off.
  bool model = true;
  // Last changes to the configuration before it is written.
  std::function<void(Config&)> configure;
};

class Session {
 public:
  // Data folder with config.toml (update check off), the generated Parakeet model and speech.wav.
  explicit Session(const SessionOptions& options = {});
  ~Session();

  // Starts the program; nothing when it could not be started.
  std::unique_ptr<Child> launch() const;
  // Starts the program and waits for the ready notice.
  bool start();

  std::filesystem::path data() const { return dir_.path() / "Wortfang"; }
  std::filesystem::path log_file() const { return data() / "logs" / "protokoll.log"; }
  std::filesystem::path config_file() const { return data() / "config.toml"; }
  std::filesystem::path speech() const { return dir_.path() / "speech.wav"; }
  std::string log() const;
  // Occurrences of `text` in the log.
  int count(const std::string& text) const;
  // Waits until the log holds `text` at least `times` times.
  bool wait_log(const std::string& text, int times = 1, double seconds = 30) const;
  // Waits until the program's microphone stream is open (a PulseAudio source output exists).
  bool wait_microphone(double seconds = 15) const;
  // Plays the speech into the fake microphone, in real time.
  void play_speech() const;
  // The same, returning at once; the speech keeps coming in while the test goes on.
  void start_speech() const;
  Child& program() { return *program_; }
  std::unique_ptr<Child>& program_handle() { return program_; }

 private:
  TempDir dir_;
  EnvGuard appdata_;
  std::unique_ptr<Child> program_;
};

// The program started on the headless desktop for each test (skipped outside scripts/test).
class RunningProgram : public ::testing::Test {
 protected:
  void SetUp() override;
  // Hotkey, speech into the microphone, hotkey: one dictation by toggle; false when a step failed.
  bool press_speak_press();
  std::unique_ptr<Session> session;
};

// Presses Return in the visible window of process `pid` until the process has ended (at most
// `seconds`); its exit status, or nothing.
std::optional<int> answer_message_box(Child& process, double seconds = 15);
// Opens the tray icon's menu with a right click and chooses its last entry ("Beenden").
bool choose_quit_in_tray_menu();
// Opens the tray icon's menu with a right click and presses `keys` (xdotool key names) in it.
bool choose_in_tray_menu(const std::string& keys);

// Runs a shell command; its exit status.
int shell(const std::string& command);
std::string clipboard_text();
std::string lower(std::string text);

}  // namespace wortfang::test
