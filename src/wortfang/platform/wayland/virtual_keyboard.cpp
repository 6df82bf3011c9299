#include "wortfang/platform/wayland/virtual_keyboard.h"

#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wortfang/platform/wayland/connection.h"

namespace wortfang::platform::wayland {
namespace {

// Keycodes below 9 do not exist in xkb; evdev code = xkb code - 8.
constexpr std::uint32_t FIRST_XKB_CODE = 9;

struct ModifierKey {
  std::uint32_t keysym;
  const char* modifier;  // the real modifier it sets
};
constexpr ModifierKey MODIFIER_KEYS[] = {
    {XKB_KEY_Control_L, "Control"}, {XKB_KEY_Shift_L, "Shift"}, {XKB_KEY_Alt_L, "Mod1"},
    {XKB_KEY_Super_L, "Mod4"},      {XKB_KEY_Super_R, "Mod4"},
};

struct XkbContext {
  xkb_context* ctx = xkb_context_new(
      static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
  ~XkbContext() {
    if (ctx) xkb_context_unref(ctx);
  }
};

struct XkbKeymap {
  xkb_keymap* map = nullptr;
  ~XkbKeymap() {
    if (map) xkb_keymap_unref(map);
  }
};

std::string keysym_name(std::uint32_t keysym) {
  char name[64];
  if (xkb_keysym_get_name(keysym, name, sizeof name) <= 0) return fmt::format("0x{:08x}", keysym);
  return name;
}

std::uint32_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

}  // namespace

const std::vector<std::uint32_t>& modifier_keysyms() {
  static const std::vector<std::uint32_t> keysyms = [] {
    std::vector<std::uint32_t> out;
    for (const auto& m : MODIFIER_KEYS) out.push_back(m.keysym);
    return out;
  }();
  return keysyms;
}

std::uint32_t vk_keysym(int vk) {
  switch (vk) {
    case VK_BACK:
      return XKB_KEY_BackSpace;
    case VK_TAB:
      return XKB_KEY_Tab;
    case VK_RETURN:
      return XKB_KEY_Return;
    case VK_ESCAPE:
      return XKB_KEY_Escape;
    case VK_SHIFT:
      return XKB_KEY_Shift_L;
    case VK_CONTROL:
      return XKB_KEY_Control_L;
    case VK_MENU:
      return XKB_KEY_Alt_L;
    case VK_LWIN:
      return XKB_KEY_Super_L;
    case VK_RWIN:
      return XKB_KEY_Super_R;
    case 0x20:
      return XKB_KEY_space;
    default:
      break;
  }
  // Letters as the unshifted key, so that Ctrl+V is not read as Ctrl+Shift+V.
  if (vk >= 'A' && vk <= 'Z') return static_cast<std::uint32_t>(XKB_KEY_a + (vk - 'A'));
  if (vk >= '0' && vk <= '9') return static_cast<std::uint32_t>(XKB_KEY_0 + (vk - '0'));
  return 0;
}

std::uint32_t keysym_of(const KeyEvent& e) {
  if (e.kind == KeyEvent::Kind::character) {
    if (e.code >= 0xD800 && e.code <= 0xDFFF) return 0;
    return xkb_utf32_to_keysym(e.code);
  }
  return vk_keysym(static_cast<int>(e.code));
}

std::optional<Keymap> build_keymap(const std::vector<std::uint32_t>& keysyms) {
  std::vector<std::uint32_t> all = modifier_keysyms();
  for (std::uint32_t k : keysyms)
    if (k != 0 && std::find(all.begin(), all.end(), k) == all.end()) all.push_back(k);

  std::string keycodes, symbols, modmap;
  std::map<std::string, std::string> by_modifier;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::uint32_t code = FIRST_XKB_CODE + static_cast<std::uint32_t>(i);
    keycodes += fmt::format("    <I{}> = {};\n", code, code);
    symbols += fmt::format("    key <I{}> {{ type = \"ONE_LEVEL\", symbols[Group1] = [ {} ] }};\n", code,
                           keysym_name(all[i]));
    if (i < std::size(MODIFIER_KEYS)) {
      auto& keys = by_modifier[MODIFIER_KEYS[i].modifier];
      keys += fmt::format("{}<I{}>", keys.empty() ? "" : ", ", code);
    }
  }
  for (const auto& [modifier, keys] : by_modifier)
    modmap += fmt::format("    modifier_map {} {{ {} }};\n", modifier, keys);
  const std::string source = fmt::format(
      "xkb_keymap {{\n"
      "  xkb_keycodes \"wortfang\" {{\n    minimum = 8;\n    maximum = {};\n{}  }};\n"
      "  xkb_types \"wortfang\" {{\n"
      "    type \"ONE_LEVEL\" {{ modifiers = none; level_name[Level1] = \"Any\"; }};\n  }};\n"
      "  xkb_compat \"wortfang\" {{\n"
      "    interpret Any + AnyOf(all) {{ action = SetMods(modifiers = modMapMods, clearLocks); }};\n  }};\n"
      "  xkb_symbols \"wortfang\" {{\n{}{}  }};\n"
      "}};\n",
      std::max<std::size_t>(255, FIRST_XKB_CODE + all.size()), keycodes, symbols, modmap);

  XkbContext context;
  if (!context.ctx) return std::nullopt;
  XkbKeymap compiled{xkb_keymap_new_from_string(context.ctx, source.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                XKB_KEYMAP_COMPILE_NO_FLAGS)};
  if (!compiled.map) return std::nullopt;
  char* text = xkb_keymap_get_as_string(compiled.map, XKB_KEYMAP_FORMAT_TEXT_V1);
  if (!text) return std::nullopt;
  Keymap out;
  out.text = text;
  std::free(text);
  for (std::size_t i = 0; i < all.size(); ++i)
    out.keycode[all[i]] = FIRST_XKB_CODE + static_cast<std::uint32_t>(i) - 8;
  for (const auto& m : MODIFIER_KEYS) {
    const xkb_mod_index_t index = xkb_keymap_mod_get_index(compiled.map, m.modifier);
    if (index == XKB_MOD_INVALID) return std::nullopt;
    out.modifier[m.keysym] = 1u << index;
  }
  return out;
}

struct SeatKeymap::Listener {
  static void keymap(void* data, wl_keyboard*, std::uint32_t, std::int32_t fd, std::uint32_t size) {
    auto* self = static_cast<SeatKeymap*>(data);
    self->last_.clear();
    void* text = size > 0 ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    if (text != MAP_FAILED) {
      self->last_.assign(static_cast<const char*>(text), ::strnlen(static_cast<const char*>(text), size));
      ::munmap(text, size);
    }
    ::close(fd);
  }
  static void enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
  static void leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
  static void key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
  static void modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                        std::uint32_t) {}
  static void repeat_info(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
  static constexpr wl_keyboard_listener LISTENER{&keymap, &enter, &leave, &key, &modifiers, &repeat_info};
};

std::unique_ptr<SeatKeymap> SeatKeymap::bind(Connection& conn) {
  if (!conn.seat()) return nullptr;
  std::unique_ptr<SeatKeymap> k(new SeatKeymap);
  k->keyboard_ = wl_seat_get_keyboard(conn.seat());
  wl_keyboard_add_listener(k->keyboard_, &Listener::LISTENER, k.get());
  return k;
}

SeatKeymap::~SeatKeymap() {
  wl_keyboard_destroy(keyboard_);
}

std::unique_ptr<VirtualKeyboard> VirtualKeyboard::create(Absent* absent) {
  auto set = [absent](Absent why) {
    if (absent) *absent = why;
  };
  auto conn = Connection::open();
  if (!conn) {
    set(Absent::no_compositor);
    return nullptr;
  }
  if (!conn->virtual_keyboard() || !conn->seat()) {
    set(Absent::no_protocol);
    return nullptr;
  }
  std::unique_ptr<VirtualKeyboard> k(new VirtualKeyboard);
  k->seat_had_keyboard_ = conn->seat_has_keyboard();
  k->keyboard_ =
      zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(conn->virtual_keyboard(), conn->seat());
  k->conn_ = std::move(conn);
  // A compositor that refuses us (an unauthorised client) ends the connection here.
  if (!k->conn_->roundtrip()) {
    set(Absent::no_protocol);
    return nullptr;
  }
  // The seat has a keyboard now, ours at least; the keymap it holds comes at once.
  k->seat_keymap_ = SeatKeymap::bind(*k->conn_);
  if (!k->conn_->roundtrip()) {
    set(Absent::no_protocol);
    return nullptr;
  }
  set(Absent::none);
  return k;
}

VirtualKeyboard::~VirtualKeyboard() {
  if (keyboard_) {
    zwp_virtual_keyboard_v1_destroy(keyboard_);
    // The keyboard leaves the seat only once the compositor has read everything before it.
    if (!broken_) conn_->roundtrip();
  }
  // Before the connection it lives on.
  seat_keymap_.reset();
}

bool VirtualKeyboard::sent() {
  if (broken_) return false;
  if (++unflushed_ >= REQUESTS_PER_FLUSH) {
    unflushed_ = 0;
    if (!conn_->flush()) broken_ = true;
  }
  return !broken_;
}

bool VirtualKeyboard::upload(const Keymap& keymap) {
  if (broken_) return false;
  const int fd = memfd_create("wortfang-keymap", MFD_CLOEXEC);
  if (fd < 0) return false;
  const std::size_t size = keymap.text.size() + 1;  // with its terminating zero
  bool written = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  std::size_t done = 0;
  while (written && done < size) {
    const ssize_t n = ::write(fd, keymap.text.c_str() + done, size - done);
    if (n <= 0)
      written = false;
    else
      done += static_cast<std::size_t>(n);
  }
  if (written)
    zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                   static_cast<std::uint32_t>(size));
  ::close(fd);
  if (!written) return false;
  // The seat passes a keyboard's keymap on when that keyboard becomes its active one (at its next
  // key or modifier state) or, when it is already, at once: the unchanged modifier state makes
  // it so without typing anything.
  seat_keymap_->forget();
  zwp_virtual_keyboard_v1_modifiers(keyboard_, depressed_, 0, 0, 0);
  unflushed_ = 0;
  if (!conn_->roundtrip()) {
    broken_ = true;
    return false;
  }
  const bool passed_on = seat_keymap_->last() == keymap.text;
  // A seat that had no keyboard before ours: each window takes the keyboard in its own time once
  // it learns of it, and no request of ours can wait for that.
  if (!passed_on || (!seat_had_keyboard_ && !seat_keyboard_taken_))
    std::this_thread::sleep_for(KEYMAP_SETTLE);
  seat_keyboard_taken_ = true;
  return true;
}

bool VirtualKeyboard::key(std::uint32_t evdev_code, bool down) {
  if (broken_) return false;
  zwp_virtual_keyboard_v1_key(keyboard_, now_ms(), evdev_code,
                              down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
  return sent();
}

bool VirtualKeyboard::modifiers(std::uint32_t depressed) {
  if (broken_) return false;
  depressed_ = depressed;
  zwp_virtual_keyboard_v1_modifiers(keyboard_, depressed, 0, 0, 0);
  return sent();
}

bool VirtualKeyboard::settle() {
  if (broken_) return false;
  unflushed_ = 0;
  if (!conn_->roundtrip()) broken_ = true;
  return !broken_;
}

VirtualKeyboardSession::VirtualKeyboardSession(std::unique_ptr<VirtualKeyboard> keyboard,
                                               std::span<const KeyEvent> planned)
    : keyboard_(std::move(keyboard)), planned_(planned.begin(), planned.end()) {
  prepare(planned_);
}

bool VirtualKeyboardSession::prepare(std::span<const KeyEvent> coming) {
  std::vector<std::uint32_t> keysyms;
  std::set<std::uint32_t> seen(modifier_keysyms().begin(), modifier_keysyms().end());
  for (const KeyEvent& e : coming) {
    const std::uint32_t k = keysym_of(e);
    if (k == 0 || !seen.insert(k).second) continue;
    if (keysyms.size() == KEYMAP_SLOTS) break;
    keysyms.push_back(k);
  }
  keymap_ = build_keymap(keysyms);
  return keymap_ && keyboard_->upload(*keymap_);
}

SendResult VirtualKeyboardSession::send(std::span<const KeyEvent> events) {
  for (std::size_t i = 0; i < events.size(); ++i) {
    const KeyEvent& e = events[i];
    const std::uint32_t keysym = keysym_of(e);
    if (keysym == 0) return {i, NO_KEYSYM};
    const bool planned = position_ < planned_.size() && planned_[position_] == e;
    if (!keymap_ || !keymap_->keycode.contains(keysym)) {
      // The keys typed so far reach the receiver before the new keymap does: both travel on the
      // same ordered stream.
      const std::span<const KeyEvent> coming =
          planned ? std::span<const KeyEvent>(planned_).subspan(position_) : events.subspan(i);
      if (!prepare(coming) || !keymap_->keycode.contains(keysym)) return {i, LINK_BROKEN};
    }
    const std::uint32_t code = keymap_->keycode.at(keysym);
    if (!keyboard_->key(code, !e.up)) return {i, LINK_BROKEN};
    if (auto mod = keymap_->modifier.find(keysym); mod != keymap_->modifier.end()) {
      depressed_ = e.up ? depressed_ & ~mod->second : depressed_ | mod->second;
      if (!keyboard_->modifiers(depressed_)) return {i, LINK_BROKEN};
    }
    if (planned) ++position_;
  }
  if (!keyboard_->settle()) return {events.size(), LINK_BROKEN};
  return {events.size(), 0};
}

bool VirtualKeyboardSession::settle() {
  // Nothing stays held once the session ends.
  if (depressed_ != 0) {
    depressed_ = 0;
    keyboard_->modifiers(0);
  }
  return keyboard_->settle();
}

}  // namespace wortfang::platform::wayland
