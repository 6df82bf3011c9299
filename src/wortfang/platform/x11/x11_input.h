// Synthetic keyboard input on X11 through XTest. One session at a time; used by one thread.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include "wortfang/platform/desktop.h"
#include "wortfang/platform/x11/xcb_link.h"

namespace wortfang::platform::x11 {

// A client translates a key event with the keymap it holds when it reads the event, not when the
// event was sent: a spare keycode may only change its character once the receiver has read every
// key typed on it. A receiver that answers _NET_WM_PING proves that; this is how long it may take.
inline constexpr std::chrono::milliseconds TARGET_ANSWER_TIMEOUT{5000};
// A receiver that cannot be asked gets this long before and after each change of the keymap
// (measured on an idle client: 2 ms garbles, 20 ms is enough).
inline constexpr std::chrono::milliseconds KEYMAP_SETTLE{50};
// ... and the spare keycodes are given back this long after its session, not at its end.
inline constexpr std::chrono::milliseconds KEYMAP_RESTORE_DELAY{1500};
// Error codes of a session beyond the X error codes.
inline constexpr int NO_SPARE_KEYCODE = -1;
inline constexpr int TARGET_DID_NOT_ANSWER = -2;
// Root-window property naming the keycodes that carry our characters: "host pid code code ...".
inline constexpr const char* LENT_PROPERTY = "_WORTFANG_LENT_KEYCODES";

// The input connection and the spare keycodes that carry characters.
struct InputState {
  std::mutex mutex;  // held by the running session
  std::unique_ptr<Link> link;
  std::chrono::steady_clock::time_point last_try{};
  std::uint64_t generation = 0;
  // The number of the last ping sent. Window managers number their own pings 1, 2, 3 … (openbox)
  // or by the server time, and their answers reach the root window as ours do: ours start at a
  // random place, so that a window manager's answer never carries a number we wait for.
  std::uint32_t ping_serial = std::random_device{}() | 0x01000000u;
  std::uint32_t next_ping();
  // The connection, opened again after it broke (at most once a second); null without a server.
  Link* get();

  // Taken only for moments, so that the exit path gets it while a session runs.
  std::mutex lent_mutex;
  std::vector<xcb_keycode_t> lent;  // keycodes that carry our characters on the server now
  int per_keycode = 1;
  bool closed = false;  // the program is ending: nothing is lent any more
};

// Gives the lent keycodes back now on `link` (the session's own, under `mutex`).
void give_back(InputState& state, const Link& link);
// Gives the lent keycodes back on a connection of its own, also while a session runs, and lends
// none afterwards: for the program's last moments.
void give_back_at_exit(InputState& state);
// Spare keycodes that a killed run of this program left carrying characters get nothing again.
void repair_left_behind(const Link& link);

// Types keys and characters. Characters present on the first group of the keymap are typed on
// their key (with Shift where needed); all others are put on spare keycodes, as many at a time as
// there are spare keycodes. A spare keycode gets a new character only after the receiver has read
// the keys typed on it; the keymap is put back when the session has settled.
class X11InputSession final : public InputSession {
 public:
  // `state.link` must be usable; the lock keeps other sessions out until this one ends.
  X11InputSession(std::shared_ptr<InputState> state, std::unique_lock<std::mutex> lock,
                  std::span<const KeyEvent> planned);
  ~X11InputSession() override;

  SendResult send(std::span<const KeyEvent> events) override;
  bool settle() override;

 private:
  struct Step {
    xcb_keycode_t keycode;
    bool press;
  };
  xcb_keysym_t keysym_of(const KeyEvent& e) const;
  // Whether the keysym can be typed without a spare keycode.
  bool on_keymap(const KeyEvent& e) const;
  // The steps of one event, or nothing when its keysym has no key and no spare keycode now.
  std::optional<std::vector<Step>> steps_for(const KeyEvent& e, const std::array<std::uint8_t, 32>& keys);
  // Puts the characters of the coming events on spare keycodes; false when nothing could be lent.
  bool assign(std::span<const KeyEvent> coming);
  // Waits until the receiver has read everything sent; false when it did not answer in time.
  bool wait_for_receiver();
  // Adds the window that has the focus now to those that must read the keys.
  void note_receiver();
  // True once every window answered its own ping.
  bool await_pings(const std::vector<std::pair<xcb_window_t, std::uint32_t>>& pings);
  void toggle_lock();
  // Ends the session's changes: Lock back on, the keymap back; false when unconfirmed.
  bool finish();

  std::shared_ptr<InputState> state_;
  std::unique_lock<std::mutex> lock_;
  Link& link_;
  Keymap keymap_;
  std::vector<KeyEvent> planned_;
  std::size_t position_ = 0;  // events of `planned_` sent so far
  std::vector<xcb_keycode_t> spare_;
  std::map<xcb_keysym_t, xcb_keycode_t> assigned_;
  std::map<std::uint32_t, xcb_keycode_t> held_;  // characters that are down, by code point
  bool direct_ = true;                           // characters on the keymap are typed on their keys
  bool dirty_ = false;  // keys typed on spare keycodes since the receiver last proved it read them
  bool remapped_ = false;
  xcb_keycode_t shift_ = 0;
  xcb_keycode_t caps_lock_ = 0;  // set when Lock is on and has to be off while typing
  bool unlocked_ = false;
  std::vector<xcb_window_t> receivers_;  // windows that answer pings
  bool unanswerable_ = false;            // a receiver that cannot be asked
  bool unconfirmed_ = false;             // ... got keys on a keycode that changed afterwards
  xcb_atom_t wm_protocols_ = XCB_ATOM_NONE;
  xcb_atom_t net_wm_ping_ = XCB_ATOM_NONE;
  bool finished_ = false;
  bool finish_ok_ = true;
};

}  // namespace wortfang::platform::x11
