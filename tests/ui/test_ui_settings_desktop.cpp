// Both windows on the headless desktop: opened from the tray menu of the running program (one of each
// kind), and rendered page by page with the real theme. Screenshots go to <build>/screenshots for a
// person to look at.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <QApplication>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "desktop/e2e_support.h"
#include "support/test_support.h"
#include "wortfang/app/app_wiring.h"
#include "wortfang/audio/devices.h"
#include "wortfang/config/config.h"
#include "wortfang/history/history.h"
#include "wortfang/text/dictionary.h"
#include "wortfang/ui/theme.h"
#include "wortfang/ui/ui_history.h"
#include "wortfang/ui/ui_settings.h"

namespace wortfang::ui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct PipeCloser {
  void operator()(FILE* f) const { pclose(f); }
};

std::string output_of(const std::string& command) {
  std::unique_ptr<FILE, PipeCloser> pipe(popen(command.c_str(), "r"));
  if (!pipe) return {};
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
  return out;
}

fs::path screenshots() {
  const fs::path dir = test::binary_dir() / "screenshots";
  fs::create_directories(dir);
  return dir;
}

// Visible windows with exactly this title, one id per line.
std::string windows_titled(const std::string& title) {
  return output_of("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null");
}

int count_lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

std::string wait_for_window(const std::string& title) {
  for (int i = 0; i < 100; ++i) {
    const std::string ids = windows_titled(title);
    if (!ids.empty()) return ids.substr(0, ids.find('\n'));
    std::this_thread::sleep_for(100ms);
  }
  return {};
}

// A screenshot of one window; notifications that could cover it are closed first.
bool screenshot(const std::string& window, const std::string& name) {
  test::shell("dunstctl close-all 2>/dev/null");
  std::this_thread::sleep_for(400ms);
  return test::shell("import -window " + window + " '" + (screenshots() / name).string() + "'") == 0;
}

int visible_program_windows() {
  return count_lines(output_of("xdotool search --onlyvisible --class wortfang 2>/dev/null"));
}

// Right click on the tray icon, wait for the menu (one more visible window of the program), then
// `ups` times Up from the bottom of the menu and Return.
bool choose_in_tray_menu(const std::string& icon, int ups) {
  const int before = visible_program_windows();
  if (test::shell("xdotool mousemove --window " + icon + " 5 5 click 3") != 0) return false;
  for (int i = 0; i < 100 && visible_program_windows() <= before; ++i) std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(300ms);
  std::string keys;
  for (int i = 0; i < ups; ++i) keys += " Up";
  return test::shell("xdotool key" + keys + " Return") == 0;
}

constexpr int BEENDEN = 1;  // counted from the bottom of the menu upwards
constexpr int VERLAUF = 6;
constexpr int SETTINGS_ENTRY = 5;
const std::string HISTORY_TITLE = "Wortfang - Verlauf";
const std::string SETTINGS_TITLE = "Wortfang 1.3.1 - Einstellungen";

TEST(WindowsOnTheDesktop, BothOpenFromTheTrayMenuOfTheRunningProgram) {
  WORTFANG_REQUIRE_DESKTOP();
  test::Session session;
  {
    History store(session.data() / "history.sqlite3");
    store.add(local_now(), 4.2, "Bitte die Rechnung an die Müller GmbH schicken.", "de", "small", 0.8);
    store.add(local_now(), 65.0, "Termin mit Frau Özdemir am Donnerstag um zehn Uhr, danach Besprechung.", "de");
    store.add(local_now(), 12.0, "Straße, Größe, Äpfel: Umlaute kommen heil an.", "de");
  }
  ASSERT_TRUE(session.start()) << session.log();
  // While the program has no other window, its first window is the tray icon.
  std::string icon = output_of("xdotool search --class wortfang | head -n1");
  icon = icon.substr(0, icon.find('\n'));
  ASSERT_FALSE(icon.empty());

  ASSERT_TRUE(choose_in_tray_menu(icon, VERLAUF));
  const std::string history = wait_for_window(HISTORY_TITLE);
  ASSERT_FALSE(history.empty()) << session.log();
  const std::string geometry = output_of("xdotool getwindowgeometry " + history);
  EXPECT_NE(geometry.find("Geometry: 920x600"), std::string::npos) << geometry;
  EXPECT_TRUE(screenshot(history, "verlauf.png"));

  ASSERT_TRUE(choose_in_tray_menu(icon, SETTINGS_ENTRY));
  const std::string settings = wait_for_window(SETTINGS_TITLE);
  ASSERT_FALSE(settings.empty()) << session.log() << output_of("xdotool search --onlyvisible --name . getwindowname %@");
  EXPECT_TRUE(screenshot(settings, "einstellungen.png"));

  // Asked again, the program raises the open windows instead of opening second ones.
  ASSERT_TRUE(choose_in_tray_menu(icon, VERLAUF));
  ASSERT_TRUE(choose_in_tray_menu(icon, SETTINGS_ENTRY));
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(count_lines(windows_titled(HISTORY_TITLE)), 1);
  EXPECT_EQ(count_lines(windows_titled(SETTINGS_TITLE)), 1);

  ASSERT_TRUE(choose_in_tray_menu(icon, BEENDEN));
  EXPECT_EQ(session.program().wait_exit(17), 0);
  session.program_handle().reset();
}

// Every page of the settings window with its groups open, the rule dialog and the history window,
// rendered with the real theme on the X server.
TEST(WindowsOnTheDesktop, PagesRenderedWithTheTheme) {
  WORTFANG_REQUIRE_DESKTOP();
  theme::apply();
  test::TempDir dir;
  Config cfg;
  cfg.path = dir / "config.toml";
  cfg.dictionary.file = (dir / "woerterbuch.json").string();
  cfg.logging.file = (dir / "logs" / "protokoll.log").string();
  cfg.model.cache_dir = (dir / "models").string();
  const Dictionary rules({Rule{"chatgpt", "ChatGPT"}, Rule{"gmbh", "GmbH"}, Rule{"(\\d+) Euro", "\\1 €", false, true, true},
                          Rule{"ki", "künstliche Intelligenz", true, false, false, false}});
  SettingsEnvironment env = real_settings_environment();
  env.input_devices = [] {
    return std::vector<InputDevice>{{0, "HDA Intel PCH: ALC3246 Analog (hw:0,0)", 2, "ALSA"},
                                    {4, "USB-Headset", 1, "ALSA"}, {7, "default", 32, "ALSA"}};
  };
  env.available_engines = [] { return std::vector<std::string>{"parakeet", "whisper"}; };
  SettingsWindow window(nullptr, cfg, [](const Config&) {}, {}, &rules, env);
  const char* pages[] = {"allgemein", "spracherkennung", "woerterbuch", "erweitert"};
  for (int i = 0; i < 4; ++i) {
    window.tabs()->setCurrentIndex(i);
    if (i == 3) {
      for (const char* g : {"Aufnahme", "Einfügen", "Verlauf", "Spracherkennung", "Protokoll und Pfade"}) {
        window.gruppe_umschalten(g);
      }
    }
    QApplication::processEvents();
    const QPixmap shot = window.window()->grab();
    EXPECT_EQ(shot.size(), QSize(680, 700));
    EXPECT_TRUE(shot.save(QString::fromStdString((screenshots() / (std::string("einstellungen-") + pages[i] + ".png"))
                                                      .string())));
    // The rest of a scrolling page.
    auto* area = dynamic_cast<QScrollArea*>(window.tabs()->currentWidget());
    if (area && area->verticalScrollBar()->maximum() > 0) {
      area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
      QApplication::processEvents();
      window.window()->grab().save(QString::fromStdString(
          (screenshots() / (std::string("einstellungen-") + pages[i] + "-unten.png")).string()));
    }
  }
  window.dictionary_tab()->table()->setCurrentItem(window.dictionary_tab()->table()->topLevelItem(2));
  QTimer::singleShot(300, [] {
    if (auto* dialog = QApplication::activeModalWidget()) {
      dialog->grab().save(QString::fromStdString((screenshots() / "regel-bearbeiten.png").string()));
      dialog->close();
    }
  });
  window.dictionary_tab()->edit_rule();
  EXPECT_TRUE(fs::exists(screenshots() / "regel-bearbeiten.png"));
  window.close();
}

}  // namespace
}  // namespace wortfang::ui
