// Tray icon and menu. Construction, run, icon() and menu(): GUI (main) thread. set_state, notify,
// refresh_menu and stop: any thread, also under the application's state lock; they post to the GUI
// thread and return at once.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "wortfang/base/version.h"

class QAction;
class QEventLoop;
class QMenu;
class QObject;
class QSystemTrayIcon;
class QWidget;

namespace wortfang {

struct StateLabel {
  std::string_view state;
  std::string_view label;
};

inline constexpr std::array<StateLabel, 5> STATE_LABELS{{
    {"idle", "Bereit"},
    {"recording", "Nimmt auf"},
    {"transcribing", "Transkribiert"},
    {"loading", "Modell wird geladen"},
    {"error", "Fehler"},
}};

inline constexpr std::size_t NOTIFY_MESSAGE_CHARS = 250;
inline constexpr std::size_t NOTIFY_TITLE_CHARS = 60;

// "{APP_TITLE} - {label}", plus " ({detail})" for a non-empty detail; unknown states show themselves.
std::string tooltip_for(std::string_view state, std::string_view detail = {});
// The first `count` characters (code points) of a UTF-8 text, without an ellipsis.
std::string cut_chars(std::string_view text, std::size_t count);

class Tray {
 public:
  using Action = std::function<void()>;
  using Label = std::function<std::string()>;
  using Setup = std::function<void(QSystemTrayIcon&)>;

  // Builds icon and menu; shows nothing yet.
  Tray(Action on_toggle, Action on_history, Action on_settings, Action on_open_log, Action on_reload,
       Action on_quit, Label toggle_label, Action on_update = {}, Label update_label = {});
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Makes the icon visible, calls `setup` with it, then runs the event loop until stop().
  void run(const Setup& setup = {});
  void stop();
  void set_state(std::string state, std::string detail = {});
  void refresh_menu();
  void notify(std::string message, std::string title = APP_TITLE);

  QSystemTrayIcon& icon();
  QMenu& menu();

 private:
  void build_menu_();
  void refresh_labels_();
  void apply_state_(const std::string& state, const std::string& detail);
  void show_notification_(const std::string& title, const std::string& message);
  void show_balloon_(const std::string& title, const std::string& message, const std::string& why);
  template <class F>
  void post_(F&& work);

  Action on_toggle_, on_history_, on_settings_, on_open_log_, on_reload_, on_quit_;
  Label toggle_label_;
  Action on_update_;
  Label update_label_;

  std::unique_ptr<QObject> context_;  // GUI-thread receiver of everything posted
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> icon_;
  QAction* toggle_ = nullptr;
  QAction* update_ = nullptr;
  std::unique_ptr<QWidget> about_;  // the about window once opened; it stays for the next time
  QEventLoop* loop_ = nullptr;      // GUI thread only
  std::atomic<bool> stop_requested_{false};
};

}  // namespace wortfang
