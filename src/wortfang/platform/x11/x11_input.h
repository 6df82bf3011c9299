// Synthetic keyboard input on X11 through XTest. One session at a time; used by one thread.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <vector>

#include "wortfang/platform/desktop.h"
#include "wortfang/platform/x11/xcb_link.h"

namespace wortfang::platform::x11 {

// Clients re-read the keymap after each change; typing before they have done so garbles the
// characters of the changed keys (measured: 2 ms is too little, 20 ms is enough).
inline constexpr std::chrono::milliseconds KEYMAP_SETTLE{25};
// A busy client may read the keymap only after it has worked through the typed keys; the spare
// keycodes are therefore given back this long after the session, not at its end.
inline constexpr std::chrono::milliseconds KEYMAP_RESTORE_DELAY{1500};

// The input connection and the spare keycodes that still carry characters of ended sessions.
struct InputState {
  std::mutex mutex;
  std::unique_ptr<Link> link;
  std::chrono::steady_clock::time_point last_try{};
  std::vector<xcb_keycode_t> borrowed;
  int per_keycode = 1;
  std::uint64_t generation = 0;
  // The connection, opened again after it broke (at most once a second); null without a server.
  Link* get();
};

// Gives the lent keycodes back now, unless a session is running (never blocks).
void give_back_now(InputState& state);

// Types keys and characters. Characters present on the first group of the keymap are typed on
// their key (with Shift where needed); all others are put on spare keycodes, as many at a time as
// there are spare keycodes, and the keymap is put back when the session ends.
class X11InputSession final : public InputSession {
 public:
  // `state.link` must be usable; the lock keeps other sessions out until this one ends.
  X11InputSession(std::shared_ptr<InputState> state, std::unique_lock<std::mutex> lock,
                  std::span<const KeyEvent> planned);
  ~X11InputSession() override;

  SendResult send(std::span<const KeyEvent> events) override;

 private:
  struct Step {
    xcb_keycode_t keycode;
    bool press;
  };
  xcb_keysym_t keysym_of(const KeyEvent& e) const;
  // The steps of one event, or nothing when its keysym has no key and no spare keycode is left.
  std::optional<std::vector<Step>> steps_for(const KeyEvent& e, const std::array<std::uint8_t, 32>& keys);
  // Puts these keysyms on spare keycodes (dropping earlier ones) and waits until clients know.
  void assign(const std::vector<xcb_keysym_t>& wanted);

  std::shared_ptr<InputState> state_;
  std::unique_lock<std::mutex> lock_;
  Link& link_;
  Keymap keymap_;
  std::vector<xcb_keycode_t> spare_;
  std::map<xcb_keysym_t, xcb_keycode_t> assigned_;
  std::vector<xcb_keycode_t> touched_;
  bool remapped_ = false;
  xcb_keycode_t shift_ = 0;
};

}  // namespace wortfang::platform::x11
