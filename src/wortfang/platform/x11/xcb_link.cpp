/*
 * Wraps XCB for keyboard input: opening a connection and finding the root window of the screen
 * that $DISPLAY names, interning atoms, forcing round trips, and reading the core keyboard and
 * modifier mappings. Keymap holds the keyboard mapping as one flat array, per_ keysyms for each
 * keycode from min_ to max_, and its lookups find where a keysym can be typed and which keycodes
 * carry nothing. The free functions turn virtual key codes and characters into keysyms and
 * keycodes on such a snapshot, and pick modifier bits from the server's modifier mapping. A Keymap
 * whose fetch failed is empty and every lookup on it finds nothing.
 */
#include "wortfang/platform/x11/xcb_link.h"

#include <algorithm>
#include <cstring>

#include "wortfang/platform/desktop.h"

namespace wortfang::platform::x11 {

// xcb_connect reports the screen number named by $DISPLAY; the loop walks the roots to it, and a
// number beyond the last screen gives null rather than a wrong root.
std::unique_ptr<Link> Link::open() {
  int screen_no = 0;
  ConnectionPtr conn(xcb_connect(nullptr, &screen_no));
  if (!conn || xcb_connection_has_error(conn.get())) return nullptr;
  auto it = xcb_setup_roots_iterator(xcb_get_setup(conn.get()));
  for (int i = 0; i < screen_no && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return nullptr;
  return std::unique_ptr<Link>(new Link(std::move(conn), it.data->root));
}

// With only_if_exists the server answers XCB_ATOM_NONE for a name it does not know instead of
// creating the atom; a failed reply also gives XCB_ATOM_NONE.
xcb_atom_t Link::atom(const char* name, bool only_if_exists) const {
  auto cookie =
      xcb_intern_atom(conn(), only_if_exists ? 1 : 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(conn(), cookie, nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// GetInputFocus is asked only for its reply: waiting for it means the server has handled every
// earlier request, and the reply itself is dropped.
void Link::sync() const {
  Reply<xcb_get_input_focus_reply_t> reply(
      xcb_get_input_focus_reply(conn(), xcb_get_input_focus(conn()), nullptr));
}

// XCB reports the length in units of four bytes, so 65535 units become 262140 bytes.
std::size_t Link::max_request_bytes() const {
  return static_cast<std::size_t>(xcb_get_maximum_request_length(conn())) * 4;
}

// One request covers all keycodes; with min 8 and max 255 the count is 248, which fits the 8-bit
// field. A failed reply leaves min_, max_ and per_ at zero and the snapshot empty.
Keymap Keymap::fetch(xcb_connection_t* conn) {
  Keymap km;
  const xcb_setup_t* setup = xcb_get_setup(conn);
  const int count = setup->max_keycode - setup->min_keycode + 1;
  auto cookie = xcb_get_keyboard_mapping(conn, setup->min_keycode, static_cast<std::uint8_t>(count));
  Reply<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(conn, cookie, nullptr));
  if (!reply) return km;
  km.min_ = setup->min_keycode;
  km.max_ = setup->max_keycode;
  km.per_ = reply->keysyms_per_keycode;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
  km.syms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
  return km;
}

xcb_keysym_t Keymap::sym(xcb_keycode_t keycode, int column) const {
  if (keycode < min_ || keycode > max_ || column < 0 || column >= per_) return XCB_NO_SYMBOL;
  // Rows are keycodes, columns keysyms: with min 8 and per 7, keycode 10 column 1 is index 2*7+1 =
  // 15.
  const std::size_t i = static_cast<std::size_t>(keycode - min_) * per_ + column;
  return i < syms_.size() ? syms_[i] : XCB_NO_SYMBOL;
}

// The break after the first matching column keeps each keycode in the result once.
std::vector<xcb_keycode_t> Keymap::keycodes_of(xcb_keysym_t keysym) const {
  std::vector<xcb_keycode_t> out;
  if (empty()) return out;
  for (int k = min_; k <= max_; ++k) {
    for (int c = 0; c < per_; ++c) {
      if (sym(static_cast<xcb_keycode_t>(k), c) == keysym) {
        out.push_back(static_cast<xcb_keycode_t>(k));
        break;
      }
    }
  }
  return out;
}

// Columns form the outer loop, so a plain place on any keycode wins over a shifted place on a
// lower keycode; only the first two columns count.
std::optional<Keymap::Place> Keymap::place_of(xcb_keysym_t keysym) const {
  if (empty() || keysym == XCB_NO_SYMBOL) return std::nullopt;
  for (int column = 0; column < std::min(per_, 2); ++column) {
    for (int k = min_; k <= max_; ++k) {
      const auto code = static_cast<xcb_keycode_t>(k);
      if (sym(code, column) == keysym) return Place{code, column};
    }
  }
  return std::nullopt;
}

// A keycode counts as spare only when every one of its columns is NoSymbol.
std::vector<xcb_keycode_t> Keymap::spare() const {
  std::vector<xcb_keycode_t> out;
  if (empty()) return out;
  for (int k = min_; k <= max_; ++k) {
    bool free = true;
    for (int c = 0; c < per_ && free; ++c) free = sym(static_cast<xcb_keycode_t>(k), c) == XCB_NO_SYMBOL;
    if (free) out.push_back(static_cast<xcb_keycode_t>(k));
  }
  return out;
}

// Clears the keycode's row in this snapshot only; the server's mapping is not changed.
void Keymap::forget(xcb_keycode_t keycode) {
  if (keycode < min_ || keycode > max_) return;
  const std::size_t first = static_cast<std::size_t>(keycode - min_) * per_;
  for (int c = 0; c < per_ && first + c < syms_.size(); ++c) syms_[first + c] = XCB_NO_SYMBOL;
}

// The reply lists eight modifiers with per keycodes each; the row index is the bit number. The
// lambda returns the bit of the first of Mod1..Mod5 whose keycodes carry any wanted keysym. When
// the reply fails, the struct's defaults stay.
ModifierMasks modifier_masks(xcb_connection_t* conn, const Keymap& keymap) {
  ModifierMasks masks;
  Reply<xcb_get_modifier_mapping_reply_t> reply(
      xcb_get_modifier_mapping_reply(conn, xcb_get_modifier_mapping(conn), nullptr));
  if (!reply) return masks;
  const int per = reply->keycodes_per_modifier;
  const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply.get());
  auto mask_with = [&](std::initializer_list<xcb_keysym_t> wanted) -> std::optional<std::uint16_t> {
    // Mod1..Mod5 only: Shift, Lock and Control have fixed bits.
    for (int mod = 3; mod < 8; ++mod) {
      for (int i = 0; i < per; ++i) {
        // With per 2, Mod4 is row 6 at entries 12 and 13, giving bit 1<<6 = 64.
        const xcb_keycode_t code = codes[mod * per + i];
        if (!code) continue;
        for (int c = 0; c < keymap.per_keycode(); ++c) {
          if (std::find(wanted.begin(), wanted.end(), keymap.sym(code, c)) != wanted.end())
            return static_cast<std::uint16_t>(1u << mod);
        }
      }
    }
    return std::nullopt;
  };
  // When no modifier carries the keysyms, Alt falls back to Mod1, the Windows key to Mod4, and
  // NumLock to no bit at all.
  masks.alt = mask_with({0xffe9, 0xffea, 0xffe7}).value_or(XCB_MOD_MASK_1);
  masks.win = mask_with({0xffeb, 0xffec}).value_or(XCB_MOD_MASK_4);
  masks.num_lock = mask_with({0xff7f}).value_or(0);
  return masks;
}

std::uint16_t x_modifiers(unsigned mods, const ModifierMasks& masks) {
  std::uint16_t out = 0;
  if (mods & MOD_ALT) out |= masks.alt;
  if (mods & MOD_CONTROL) out |= XCB_MOD_MASK_CONTROL;
  if (mods & MOD_SHIFT) out |= XCB_MOD_MASK_SHIFT;
  if (mods & MOD_WIN) out |= masks.win;
  return out;
}

// Digits map to equal keysyms; letters are lowered by 0x20 (0x41 gives 0x61); the keypad and
// function-key ranges are offsets, so 0x72 gives 0xffbe + 2 = 0xffc0.
std::vector<xcb_keysym_t> keysyms_for_vk(int vk) {
  if (vk >= 0x30 && vk <= 0x39) return {static_cast<xcb_keysym_t>(vk)};
  if (vk >= 0x41 && vk <= 0x5A) return {static_cast<xcb_keysym_t>(vk + 0x20)};
  if (vk >= 0x60 && vk <= 0x69) return {static_cast<xcb_keysym_t>(0xffb0 + vk - 0x60)};
  if (vk >= 0x70 && vk <= 0x87) return {static_cast<xcb_keysym_t>(0xffbe + vk - 0x70)};
  switch (vk) {
    case 0x08:
      return {0xff08};
    case 0x09:
      return {0xff09};
    case 0x0D:
      return {0xff0d};
    case 0x10:
      return {0xffe1, 0xffe2};
    case 0x11:
      return {0xffe3, 0xffe4};
    case 0x12:
      return {0xffe9, 0xffea, 0xffe7};
    case 0x13:
      return {0xff13};
    case 0x14:
      return {0xffe5};
    case 0x1B:
      return {0xff1b};
    case 0x20:
      return {0x20};
    case 0x21:
      return {0xff55};
    case 0x22:
      return {0xff56};
    case 0x23:
      return {0xff57};
    case 0x24:
      return {0xff50};
    case 0x25:
      return {0xff51};
    case 0x26:
      return {0xff52};
    case 0x27:
      return {0xff53};
    case 0x28:
      return {0xff54};
    case 0x2C:
      return {0xff61};
    case 0x2D:
      return {0xff63};
    case 0x2E:
      return {0xffff};
    case 0x5B:
      return {0xffeb};
    case 0x5C:
      return {0xffec};
    case 0x91:
      return {0xff14};
    // The "+" key of the Windows layouts is the = key of the US layout.
    case 0xBB:
      return {0x2b, 0x3d};
    case 0xBC:
      return {0x2c};
    case 0xBD:
      return {0x2d};
    case 0xBE:
      return {0x2e};
    default:
      return {};
  }
}

// For other keys the loop stops at the first keysym that has any keycode; for Shift, Control and
// Menu it collects the keycodes of all their keysyms, each once.
std::vector<xcb_keycode_t> keycodes_for_vk(const Keymap& keymap, int vk) {
  std::vector<xcb_keycode_t> out;
  const auto syms = keysyms_for_vk(vk);
  // Modifiers count on either side; other keys by their first keysym present.
  const bool both_sides = vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU;
  for (xcb_keysym_t s : syms) {
    for (xcb_keycode_t k : keymap.keycodes_of(s))
      if (std::find(out.begin(), out.end(), k) == out.end()) out.push_back(k);
    if (!out.empty() && !both_sides) break;
  }
  return out;
}

// Printable Latin-1 code points are their own keysyms; every other code point gets the 0x01000000
// bit that marks a Unicode keysym.
xcb_keysym_t keysym_for_char(char32_t cp) {
  if ((cp >= 0x20 && cp <= 0x7e) || (cp >= 0xa0 && cp <= 0xff)) return cp;
  // Control characters (a tab too) as Unicode keysyms: the Tab keysym is the Tab key, which moves
  // the focus in forms.
  return 0x01000000u | cp;
}

// Byte code/8, bit code%8 per keycode; the zeroed array makes a failed query read as all keys up.
std::array<std::uint8_t, 32> query_keys(xcb_connection_t* conn) {
  std::array<std::uint8_t, 32> keys{};
  Reply<xcb_query_keymap_reply_t> reply(xcb_query_keymap_reply(conn, xcb_query_keymap(conn), nullptr));
  if (reply) std::memcpy(keys.data(), reply->keys, keys.size());
  return keys;
}

// Codes not listed come back as a German phrase with the number.
std::string x_error_name(int code) {
  switch (code) {
    case XCB_ACCESS:
      return "BadAccess";
    case XCB_VALUE:
      return "BadValue";
    case XCB_WINDOW:
      return "BadWindow";
    case XCB_ALLOC:
      return "BadAlloc";
    case XCB_MATCH:
      return "BadMatch";
    case XCB_IMPLEMENTATION:
      return "BadImplementation";
    default:
      return "X11-Fehler " + std::to_string(code);
  }
}

}  // namespace wortfang::platform::x11
