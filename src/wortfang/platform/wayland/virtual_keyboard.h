// Synthetic keyboard input on Wayland through the virtual-keyboard protocol: a keyboard of our own
// whose keymap holds exactly the characters a session types. Used by one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wortfang/platform/desktop.h"

struct wl_keyboard;
struct zwp_virtual_keyboard_v1;

namespace wortfang::platform::wayland {

class Connection;

// A window reads keys with the keymap it holds when they arrive. The protocol acknowledges no
// keymap; what shows that the compositor passed ours on is the keymap event that the seat's
// keyboard of our own connection gets with everyone else's (wlroots hands it to every client of
// the seat, ahead of any later key). Nothing shows when a window has taken the keyboard that a
// seat without one gains with ours, nor whether a compositor that shows us no keymap passed it on:
// there the pause stays (measured on sway: without it the first characters were lost, ~150 ms was
// enough).
inline constexpr std::chrono::milliseconds KEYMAP_SETTLE{150};
// Distinct characters per keymap: keycodes stay below 256, where XWayland clients can read them.
inline constexpr std::size_t KEYMAP_SLOTS = 200;
// Requests sent between two flushes: the client library's buffer holds about 4 KiB.
inline constexpr std::size_t REQUESTS_PER_FLUSH = 64;
// Error codes of a session.
inline constexpr int NO_KEYSYM = -1;    // an event with no keysym (an unknown key, a lone surrogate)
inline constexpr int LINK_BROKEN = -3;  // the compositor connection broke

// The keysym that an event types; 0 when there is none.
std::uint32_t keysym_of(const KeyEvent& e);
// The keysym of a virtual key code of our key events (the Windows VK_ numbering); 0 when unknown.
std::uint32_t vk_keysym(int vk);

// A self-contained keymap: the modifier keys, then each keysym on a keycode of its own.
struct Keymap {
  std::string text;                                 // xkb text format, as compiled by xkbcommon
  std::map<std::uint32_t, std::uint32_t> keycode;   // keysym -> evdev key code (xkb code - 8)
  std::map<std::uint32_t, std::uint32_t> modifier;  // modifier keysym -> its modifier mask
};
// Nothing when the keysyms cannot be compiled into a keymap.
std::optional<Keymap> build_keymap(const std::vector<std::uint32_t>& keysyms);

// The modifier keys every keymap holds (Control_L, Shift_L, Alt_L, Super_L, Super_R).
const std::vector<std::uint32_t>& modifier_keysyms();

// The seat's keyboard as a client of `conn` sees it, whose keymap is the one the compositor
// handed out last (as of the last dispatch on `conn`).
class SeatKeymap {
 public:
  // Nothing when the connection has no seat.
  static std::unique_ptr<SeatKeymap> bind(Connection& conn);
  ~SeatKeymap();
  SeatKeymap(const SeatKeymap&) = delete;
  SeatKeymap& operator=(const SeatKeymap&) = delete;

  const std::string& last() const { return last_; }
  void forget() { last_.clear(); }

  struct Listener;

 private:
  SeatKeymap() = default;
  wl_keyboard* keyboard_ = nullptr;
  std::string last_;
};

// A virtual keyboard on a connection of its own.
class VirtualKeyboard {
 public:
  enum class Absent { none, no_compositor, no_protocol };
  // The keyboard, or nothing with the reason in `absent`.
  static std::unique_ptr<VirtualKeyboard> create(Absent* absent = nullptr);
  ~VirtualKeyboard();
  VirtualKeyboard(const VirtualKeyboard&) = delete;
  VirtualKeyboard& operator=(const VirtualKeyboard&) = delete;

  // Uploads the keymap and waits until the compositor passed it on (or KEYMAP_SETTLE where that
  // cannot be seen); false when it broke.
  bool upload(const Keymap& keymap);
  // One key on the keymap uploaded last; the modifiers follow the modifier keys.
  bool key(std::uint32_t evdev_code, bool down);
  bool modifiers(std::uint32_t depressed);
  // Waits until the compositor has handled everything sent.
  bool settle();

 private:
  VirtualKeyboard() = default;
  bool sent();
  std::unique_ptr<Connection> conn_;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
  std::unique_ptr<SeatKeymap> seat_keymap_;
  bool seat_had_keyboard_ = false;    // a keyboard other than ours was there before
  bool seat_keyboard_taken_ = false;  // the windows had time to take the keyboard ours brought
  std::uint32_t depressed_ = 0;
  std::size_t unflushed_ = 0;
  bool broken_ = false;
};

// A run of input on a virtual keyboard. The keymap holds the session's characters, KEYMAP_SLOTS
// at a time; a further keymap follows when the text needs more.
class VirtualKeyboardSession final : public InputSession {
 public:
  VirtualKeyboardSession(std::unique_ptr<VirtualKeyboard> keyboard, std::span<const KeyEvent> planned);
  SendResult send(std::span<const KeyEvent> events) override;
  bool settle() override;

 private:
  // Uploads a keymap for the events from `coming` on; false when that failed.
  bool prepare(std::span<const KeyEvent> coming);

  std::unique_ptr<VirtualKeyboard> keyboard_;
  std::vector<KeyEvent> planned_;
  std::size_t position_ = 0;  // events of `planned_` sent so far
  std::optional<Keymap> keymap_;
  std::uint32_t depressed_ = 0;
};

}  // namespace wortfang::platform::wayland
