// The installed package on the headless desktop: started from the launcher's Exec line, tray icon, one
// dictation on the runtime in the package's private folder, the autostart entry, quit from the tray.
// Run only by check_package.sh, which installs the package around it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "desktop/e2e_support.h"
#include "wortfang/config/config.h"

namespace wortfang::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The Exec value of a desktop entry's main group, split at blanks (our launcher needs no quoting).
std::vector<std::string> exec_words(const fs::path& desktop_file) {
  std::ifstream in(desktop_file);
  std::string line, exec;
  bool main_group = false;
  while (std::getline(in, line)) {
    if (line.starts_with("[")) main_group = line == "[Desktop Entry]";
    if (main_group && line.starts_with("Exec=")) exec = line.substr(5);
  }
  std::vector<std::string> words;
  std::istringstream split(exec);
  for (std::string w; split >> w;) words.push_back(w);
  return words;
}

// A command name looked up in PATH as the desktop would.
fs::path in_path(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  std::istringstream dirs(std::getenv("PATH") ? std::getenv("PATH") : "");
  for (std::string d; std::getline(dirs, d, ':');)
    if (!d.empty() && ::access((fs::path(d) / name).c_str(), X_OK) == 0) return fs::path(d) / name;
  return {};
}

// Whether a process has mapped the given file (the library it really loaded).
bool maps_file(pid_t pid, const std::string& file) {
  return read_file("/proc/" + std::to_string(pid) + "/maps").find(file) != std::string::npos;
}

TEST(InstalledPackage, StartsFromTheLauncherDictatesAndQuitsFromTheTray) {
  WORTFANG_REQUIRE_DESKTOP();
  WORTFANG_REQUIRE_AUDIO();
  const char* desktop = std::getenv("WORTFANG_DESKTOP_FILE");
  ASSERT_TRUE(desktop && fs::is_regular_file(desktop)) << "WORTFANG_DESKTOP_FILE";
  auto words = exec_words(desktop);
  ASSERT_FALSE(words.empty()) << "no Exec line in " << desktop;
  const fs::path program = in_path(words[0]);
  ASSERT_EQ(program, fs::path("/usr/bin/wortfang")) << "the launcher does not start the installed program";
  words[0] = program.string();

  Session session({.configure = [](Config& c) { c.system.autostart = true; }});
  session.program_handle() = Child::spawn(words);
  ASSERT_TRUE(session.program_handle());
  Child& running = session.program();
  ASSERT_TRUE(session.wait_log("Hinweis: Bereit.", 1, 60)) << session.log();

  // The tray icon: a small visible window of ours, embedded by the tray host.
  const std::string size = run_output(
      "for w in $(xdotool search --onlyvisible --class wortfang); do eval $(xdotool getwindowgeometry "
      "--shell $w); "
      "echo \"$WIDTH $HEIGHT\"; done");
  int w = 0, h = 0;
  std::istringstream(size) >> w >> h;
  EXPECT_TRUE(w > 8 && w <= 64 && h > 8 && h <= 64) << "no tray icon, windows: " << size;

  // The autostart entry names the installed program.
  const fs::path entry = fs::path(std::getenv("XDG_CONFIG_HOME")) / "autostart" / "Wortfang.desktop";
  EXPECT_NE(read_file(entry).find("\nExec=\"/usr/bin/wortfang\"\n"), std::string::npos) << read_file(entry);

  ASSERT_EQ(shell(std::string("xdotool key ") + HOTKEY), 0);
  ASSERT_TRUE(session.wait_microphone()) << session.log();
  session.play_speech();
  ASSERT_EQ(shell(std::string("xdotool key ") + HOTKEY), 0);
  ASSERT_TRUE(session.wait_log("Transkribiert: ", 1, 60)) << session.log();
  EXPECT_TRUE(session.wait_log("Hinweis: In Zwischenablage kopiert")) << session.log();
  EXPECT_EQ(lower(clipboard_text()), MODEL_TEXT);
  EXPECT_TRUE(maps_file(running.pid(), "/usr/lib/wortfang/sherpa-onnx/libsherpa-onnx-c-api.so"))
      << "the speech runtime was not taken from the package's folder";

  ASSERT_TRUE(choose_quit_in_tray_menu());
  EXPECT_EQ(running.wait_exit(17), 0);
  session.program_handle().reset();
  // The entry is the user's; the test made it and takes it away again.
  fs::remove(entry);
}

}  // namespace
}  // namespace wortfang::test
