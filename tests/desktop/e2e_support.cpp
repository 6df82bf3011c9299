#include "desktop/e2e_support.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <thread>

#include "wortfang/config/config.h"
#include "wortfang/speech/parakeet_engine.h"

namespace wortfang::test {

using namespace std::chrono_literals;

int shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string clipboard_text() {
  return run_output("xclip -o -selection clipboard 2>/dev/null");
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

Session::Session(const SessionOptions& options) : appdata_("APPDATA", dir_.path().string()) {
  Config cfg;  // its default paths now lie in the private data folder
  cfg.update.enabled = false;
  cfg.audio.min_seconds = 0.5;
  if (!options.model) cfg.model.auto_download = false;
  if (options.configure) options.configure(cfg);
  cfg.save(config_file());
  const auto model = parakeet::model_dir(cfg.model_cache());
  if (options.model &&
      shell("/usr/bin/python3 '" + (source_dir() / "tests/fixtures/make_models.py").string() +
            "' parakeet '" + model.string() + "' --full-size --text '" + MODEL_TEXT + "' >/dev/null") != 0)
    throw std::runtime_error("model generator failed");
  const auto raw = dir_.path() / "raw.wav";
  if (shell("espeak-ng -v de -w '" + raw.string() + "' 'Hallo Welt, das ist ein Test.' && sox '" +
            raw.string() + "' -r 16000 -c 1 -b 16 '" + speech().string() + "'") != 0)
    throw std::runtime_error("speech generation failed");
}

Session::~Session() {
  if (program_) {
    ::kill(program_->pid(), SIGTERM);
    program_->wait_exit(15);
  }
}

std::unique_ptr<Child> Session::launch() const {
  return Child::spawn({built_program("wortfang")});
}

bool Session::start() {
  program_ = launch();
  return program_ && wait_log("Hinweis: Bereit.", 1, 60);
}

std::string Session::log() const {
  return std::filesystem::exists(log_file()) ? read_file(log_file()) : std::string();
}

int Session::count(const std::string& text) const {
  const auto all = log();
  int n = 0;
  for (auto pos = all.find(text); pos != std::string::npos; pos = all.find(text, pos + 1)) ++n;
  return n;
}

namespace {

// Sanitizer builds run the program several times slower; WORTFANG_TEST_TIME_SCALE stretches the
// waits for the program's log so that such a run tests behaviour, not speed.
double time_scale() {
  static const double scale = [] {
    const char* text = std::getenv("WORTFANG_TEST_TIME_SCALE");
    const double value = text ? std::atof(text) : 1.0;
    return value >= 1.0 && value <= 20.0 ? value : 1.0;
  }();
  return scale;
}

}  // namespace

bool Session::wait_log(const std::string& text, int times, double seconds) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds * time_scale());
  while (count(text) < times) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

bool Session::wait_microphone(double seconds) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (run_output("pactl list short source-outputs 2>/dev/null").empty()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::optional<int> answer_message_box(Child& process, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  const auto pid = std::to_string(process.pid());
  while (std::chrono::steady_clock::now() < end) {
    shell("w=$(xdotool search --onlyvisible --pid " + pid + " 2>/dev/null | head -n1); [ -n \"$w\" ] && " +
          "{ xdotool windowactivate --sync \"$w\"; xdotool key --window \"$w\" Return; } >/dev/null 2>&1");
    if (auto status = process.wait_exit(0.5)) return status;
  }
  return std::nullopt;
}

namespace {
const char* MENU_WINDOWS =
    "for w in $(xdotool search --onlyvisible --class wortfang); do eval $(xdotool getwindowgeometry --shell "
    "$w); ";

// Right-clicks the tray icon: the program's small visible window. The first window of the class
// need not be the icon (Qt keeps unmapped helper windows of the same class).
bool click_tray_icon() {
  return shell(std::string(MENU_WINDOWS) +
               "[ \"$WIDTH\" -le 64 ] && [ \"$HEIGHT\" -le 64 ] && xdotool mousemove --window $w 5 5 click 3 "
               "&& "
               "exit 0; done; exit 1") == 0;
}

// Opens the tray menu, clicking again when it did not appear (a click during the icon's first
// moments can go unheard); true once the menu is shown.
bool open_tray_menu() {
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (!click_tray_icon()) {
      std::this_thread::sleep_for(500ms);
      continue;
    }
    for (int i = 0; i < 40; ++i) {
      if (shell(std::string(MENU_WINDOWS) + "[ \"$HEIGHT\" -gt 60 ] && exit 0; done; exit 1") == 0)
        return true;
      std::this_thread::sleep_for(50ms);
    }
    shell("xdotool key Escape");
  }
  return false;
}
}  // namespace

bool choose_in_tray_menu(const std::string& keys) {
  if (!open_tray_menu()) return false;
  for (int i = 0; i < 100; ++i) {
    // The menu grabs the keyboard once it is shown.
    if (shell(std::string(MENU_WINDOWS) + "[ \"$HEIGHT\" -gt 60 ] && exit 0; done; exit 1") == 0)
      return shell("sleep 0.2; xdotool key --delay 80 " + keys) == 0;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

bool choose_quit_in_tray_menu() {
  if (!open_tray_menu()) return false;
  // The menu is the program's other visible window; "Beenden" is its last entry. A click on it does
  // not depend on which entry the keyboard would start from.
  for (int i = 0; i < 100; ++i) {
    const int status = shell(std::string(MENU_WINDOWS) +
                             "[ \"$HEIGHT\" -gt 60 ] && xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT - "
                             "14)) sleep 0.2 click 1 && "
                             "exit 0; done; exit 1");
    if (status == 0) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

void RunningProgram::SetUp() {
  WORTFANG_REQUIRE_DESKTOP();
  WORTFANG_REQUIRE_AUDIO();
  session = std::make_unique<Session>();
  ASSERT_TRUE(session->start()) << session->log();
}

bool RunningProgram::press_speak_press() {
  if (shell(std::string("xdotool key ") + HOTKEY) != 0 || !session->wait_microphone()) return false;
  session->play_speech();
  return shell(std::string("xdotool key ") + HOTKEY) == 0;
}

void Session::play_speech() const {
  shell("paplay -d micfeed '" + speech().string() + "'");
}

void Session::start_speech() const {
  shell("paplay -d micfeed '" + speech().string() + "' >/dev/null 2>&1 &");
}

}  // namespace wortfang::test
