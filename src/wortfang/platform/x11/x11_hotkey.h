// Global hotkey on X11: XGrabKey on a connection of its own. The source is used by one thread;
// stop() from any thread.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <vector>

#include "wortfang/platform/desktop.h"
#include "wortfang/platform/x11/xcb_link.h"

namespace wortfang::platform::x11 {

// Grabs the combination on `link` (with the NumLock and CapsLock variants) and reports the keycodes
// it took; on any failure nothing stays grabbed.
GrabResult grab_combination(const Link* link, unsigned mods, int vk, std::vector<xcb_keycode_t>& codes,
                            std::uint16_t& x_mods);
void ungrab_combination(const Link& link, const std::vector<xcb_keycode_t>& codes, std::uint16_t x_mods);

class X11HotkeySource final : public HotkeySource {
 public:
  X11HotkeySource();
  ~X11HotkeySource() override;

  GrabResult grab(unsigned mods, int vk) override;
  std::optional<HotkeyEvent> next_event() override;
  void stop() override;
  void release() override;

 private:
  void handle(const xcb_generic_event_t* ev);

  std::unique_ptr<Link> link_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stopped_{false};
  std::vector<xcb_keycode_t> codes_;
  std::uint16_t x_mods_ = 0;
  std::deque<HotkeyEvent> pending_;
  // Auto-repeat arrives as presses without a release, or as a release and a press with the same
  // time stamp; either way the key stays down for us.
  bool down_ = false;
  bool released_ = false;
  xcb_timestamp_t release_time_ = 0;
};

}  // namespace wortfang::platform::x11
