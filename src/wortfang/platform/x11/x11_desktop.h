// The desktop seam on X11. Any thread: each concern has its own connection behind its own lock.
#pragma once

#include <chrono>
#include <mutex>

#include "wortfang/platform/desktop.h"
#include "wortfang/platform/x11/selection.h"
#include "wortfang/platform/x11/x11_input.h"
#include "wortfang/platform/x11/xcb_link.h"

namespace wortfang::platform::x11 {

class X11Desktop final : public Desktop {
 public:
  X11Desktop();
  bool key_is_down(int vk) override;
  std::vector<int> held_modifiers() override;
  GrabResult probe_grab(unsigned mods, int vk) override;
  std::unique_ptr<HotkeySource> hotkey_source() override;
  bool try_set_clipboard(const std::string& utf8) override;
  std::string clipboard_text() override;
  std::unique_ptr<InputSession> begin_input(std::span<const KeyEvent> planned) override;
  std::string input_api() const override { return "XTest"; }
  std::string clipboard_api() const override { return "X11-Auswahl CLIPBOARD"; }
  std::string foreground_process() override;
  std::optional<bool> foreground_is_elevated() override;

 private:
  using Clock = std::chrono::steady_clock;
  // A connection that is opened on first use and again after it broke, at most once a second.
  struct Lazy {
    std::unique_ptr<Link> link;
    Clock::time_point last_try{};
    Link* get();
  };
  SelectionOwner* selection();
  // The keymap of the query connection, read again when older than a second.
  const Keymap& query_keymap(Link& link);

  std::mutex query_mutex_;
  Lazy query_;
  Keymap keymap_;
  Clock::time_point keymap_time_{};

  std::shared_ptr<InputState> input_ = std::make_shared<InputState>();

  std::mutex selection_mutex_;
  std::unique_ptr<SelectionOwner> selection_;
};

}  // namespace wortfang::platform::x11
