// XCB connections, the keymap and the key identity on X11. A Link is used by one thread at a time
// (or under its owner's lock); the free functions are safe on any thread.
#pragma once

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wortfang::platform::x11 {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
// Replies of XCB are malloc'ed and belong to the caller.
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

struct ConnectionDeleter {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using ConnectionPtr = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

// One connection to the X server of $DISPLAY with the root window of its default screen.
class Link {
 public:
  // Nothing when no X server can be reached.
  static std::unique_ptr<Link> open();

  xcb_connection_t* conn() const { return conn_.get(); }
  xcb_window_t root() const { return root_; }
  bool broken() const { return xcb_connection_has_error(conn_.get()) != 0; }
  xcb_atom_t atom(const char* name, bool only_if_exists = false) const;
  // A round trip: every request sent before has been handled by the server.
  void sync() const;
  // Largest request the server accepts, in bytes.
  std::size_t max_request_bytes() const;

 private:
  Link(ConnectionPtr conn, xcb_window_t root) : conn_(std::move(conn)), root_(root) {}
  ConnectionPtr conn_;
  xcb_window_t root_;
};

// A snapshot of the core keyboard mapping.
class Keymap {
 public:
  static Keymap fetch(xcb_connection_t* conn);

  struct Place {
    xcb_keycode_t keycode;
    int column;  // 0 plain, 1 with Shift
  };

  bool empty() const { return syms_.empty(); }
  int per_keycode() const { return per_; }
  xcb_keysym_t sym(xcb_keycode_t keycode, int column) const;
  // Every keycode that carries the keysym in any column, lowest first.
  std::vector<xcb_keycode_t> keycodes_of(xcb_keysym_t keysym) const;
  // Where the keysym can be typed from the first group: plain or shifted; lowest keycode first.
  std::optional<Place> place_of(xcb_keysym_t keysym) const;
  // Keycodes that carry nothing at all: free for temporary characters.
  std::vector<xcb_keycode_t> spare() const;
  // Treats the keycode as carrying nothing (in this snapshot only).
  void forget(xcb_keycode_t keycode);

 private:
  xcb_keycode_t min_ = 0;
  xcb_keycode_t max_ = 0;
  int per_ = 0;
  std::vector<xcb_keysym_t> syms_;
};

// The X modifier bits that stand for Alt, the Windows key and NumLock on this server.
struct ModifierMasks {
  std::uint16_t alt = XCB_MOD_MASK_1;
  std::uint16_t win = XCB_MOD_MASK_4;
  std::uint16_t num_lock = XCB_MOD_MASK_2;
};
ModifierMasks modifier_masks(xcb_connection_t* conn, const Keymap& keymap);
// MOD_* bits to X modifier bits (MOD_NOREPEAT has no X counterpart).
std::uint16_t x_modifiers(unsigned mods, const ModifierMasks& masks);

// Keysyms that stand for a virtual key, most likely first; empty for a code we do not know.
std::vector<xcb_keysym_t> keysyms_for_vk(int vk);
// The keycodes of a virtual key on this keymap (those of its first keysym that is present).
std::vector<xcb_keycode_t> keycodes_for_vk(const Keymap& keymap, int vk);
// The keysym that types a Unicode character.
xcb_keysym_t keysym_for_char(char32_t cp);

// The current up/down state of all 256 keycodes; all up when the query fails.
std::array<std::uint8_t, 32> query_keys(xcb_connection_t* conn);
inline bool is_down(const std::array<std::uint8_t, 32>& keys, xcb_keycode_t code) {
  return (keys[code / 8] >> (code % 8)) & 1;
}

// Text of an X error code for messages.
std::string x_error_name(int code);

}  // namespace wortfang::platform::x11
