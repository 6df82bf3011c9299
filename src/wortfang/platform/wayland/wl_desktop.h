// The desktop seam in a Wayland session. Any thread: the clipboard has its own thread and
// connection behind a lock, each input session a connection of its own.
#pragma once

#include <memory>
#include <mutex>

#include "wortfang/platform/desktop.h"
#include "wortfang/platform/wayland/data_control.h"
#include "wortfang/platform/x11/selection.h"

namespace wortfang::platform::wayland {

// Shown when the compositor offers no way to type into other windows.
inline constexpr const char* NO_INPUT_TEXT =
    "Der Text wurde in die Zwischenablage kopiert, aber nicht eingefügt: dieser Wayland-Desktop erlaubt "
    "keine simulierten Tastendrücke (weder virtuelle Tastatur noch RemoteDesktop-Portal). Bitte mit Strg+V "
    "einfügen.";
// Shown when the clipboard cannot be reached at all.
inline constexpr const char* NO_CLIPBOARD_TEXT =
    "Dieser Wayland-Desktop lässt Wortfang nicht an die Zwischenablage (weder wlr-data-control noch "
    "XWayland vorhanden).";

class WaylandDesktop final : public Desktop {
 public:
  // What to use of what the compositor offers: tests switch parts off to stand for compositors
  // that lack them.
  struct Use {
    bool data_control = true;
    bool virtual_keyboard = true;
    bool xwayland_clipboard = true;
    bool remote_desktop_portal = true;
  };
  explicit WaylandDesktop(Use use);

  bool key_is_down(int) override { return false; }
  std::vector<int> held_modifiers() override { return {}; }
  GrabResult probe_grab(unsigned mods, int vk) override;
  std::unique_ptr<HotkeySource> hotkey_source() override;
  bool try_set_clipboard(const std::string& utf8) override;
  std::string clipboard_text() override;
  std::unique_ptr<InputSession> begin_input(std::span<const KeyEvent> planned) override;
  std::string input_api() const override;
  std::string clipboard_api() const override;
  // Wayland tells no client which window has the focus, nor who runs it.
  std::string foreground_process() override { return {}; }
  std::optional<bool> foreground_is_elevated() override { return std::nullopt; }

 private:
  // The data-control clipboard, started again after its connection broke; null without one.
  DataControlClipboard* data_control();
  // The X11 clipboard of XWayland, which the compositor hands on to Wayland clients.
  x11::SelectionOwner* xwayland();

  Use use_;
  bool has_virtual_keyboard_ = false;
  bool has_portal_input_ = false;  // only asked where there is no virtual keyboard
  bool has_data_control_ = false;  // as announced at start
  std::mutex clipboard_mutex_;
  std::unique_ptr<DataControlClipboard> data_control_;
  bool data_control_absent_ = false;  // the compositor lacks the protocol: not asked again
  std::unique_ptr<x11::SelectionOwner> xwayland_;
};

}  // namespace wortfang::platform::wayland
