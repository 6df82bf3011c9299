#include "wortfang/platform/x11/x11_hotkey.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

namespace wortfang::platform::x11 {
namespace {

constexpr const char* TAKEN =
    "Die Tastenkombination ist bereits von einem anderen Programm belegt. Bitte in der Konfiguration eine "
    "andere "
    "wählen.";

GrabResult failed(const std::string& why) {
  return {GrabResult::Status::failed, fmt::format("XGrabKey fehlgeschlagen ({}).", why)};
}

// The grab must hold whatever state NumLock and CapsLock are in.
std::vector<std::uint16_t> lock_variants(std::uint16_t num_lock) {
  std::vector<std::uint16_t> out{0, XCB_MOD_MASK_LOCK};
  if (num_lock) {
    out.push_back(num_lock);
    out.push_back(static_cast<std::uint16_t>(num_lock | XCB_MOD_MASK_LOCK));
  }
  return out;
}

}  // namespace

GrabResult grab_combination(const Link* link, unsigned mods, int vk, std::vector<xcb_keycode_t>& codes,
                            std::uint16_t& x_mods) {
  codes.clear();
  if (!link || link->broken()) return failed("keine Verbindung zum X-Server");
  const Keymap keymap = Keymap::fetch(link->conn());
  const ModifierMasks masks = modifier_masks(link->conn(), keymap);
  const auto wanted = keycodes_for_vk(keymap, vk);
  if (wanted.empty()) return failed("Taste fehlt in der Tastaturbelegung");
  x_mods = x_modifiers(mods, masks);

  std::vector<xcb_void_cookie_t> cookies;
  for (xcb_keycode_t code : wanted)
    for (std::uint16_t v : lock_variants(masks.num_lock))
      cookies.push_back(xcb_grab_key_checked(link->conn(), 1, link->root(), static_cast<std::uint16_t>(x_mods | v),
                                             code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  int first_error = 0;
  for (auto cookie : cookies) {
    Reply<xcb_generic_error_t> err(xcb_request_check(link->conn(), cookie));
    if (err && !first_error) first_error = err->error_code;
  }
  if (first_error || link->broken()) {
    ungrab_combination(*link, wanted, x_mods);
    if (first_error == XCB_ACCESS) return {GrabResult::Status::taken, TAKEN};
    return failed(first_error ? fmt::format("X11-Fehler {}", first_error) : "Verbindung zum X-Server verloren");
  }
  codes = wanted;
  return {};
}

void ungrab_combination(const Link& link, const std::vector<xcb_keycode_t>& codes, std::uint16_t x_mods) {
  const Keymap keymap = Keymap::fetch(link.conn());
  const ModifierMasks masks = modifier_masks(link.conn(), keymap);
  for (xcb_keycode_t code : codes)
    for (std::uint16_t v : lock_variants(masks.num_lock))
      xcb_ungrab_key(link.conn(), code, link.root(), static_cast<std::uint16_t>(x_mods | v));
  link.sync();
}

X11HotkeySource::X11HotkeySource() : link_(Link::open()) {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

X11HotkeySource::~X11HotkeySource() {
  release();
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

GrabResult X11HotkeySource::grab(unsigned mods, int vk) {
  release();
  if (wake_[0] < 0) return failed("keine Weckleitung");
  return grab_combination(link_.get(), mods, vk, codes_, x_mods_);
}

void X11HotkeySource::release() {
  if (link_ && !link_->broken() && !codes_.empty()) ungrab_combination(*link_, codes_, x_mods_);
  codes_.clear();
}

void X11HotkeySource::stop() {
  stopped_ = true;
  if (wake_[1] >= 0) {
    const char byte = 1;
    // A full pipe already wakes the reader; nothing is lost when this write fails.
    [[maybe_unused]] auto n = ::write(wake_[1], &byte, 1);
  }
}

void X11HotkeySource::handle(const xcb_generic_event_t* ev) {
  const int type = ev->response_type & 0x7f;
  if (type == XCB_KEY_PRESS) {
    const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(ev);
    if (std::find(codes_.begin(), codes_.end(), key->detail) == codes_.end()) return;
    const bool repeat = down_ && (!released_ || key->time == release_time_);
    // The release half of an auto-repeat pair is no release; drop it while it is still queued.
    if (repeat && released_ && !pending_.empty() && pending_.back().kind == HotkeyEvent::Kind::release)
      pending_.pop_back();
    down_ = true;
    released_ = false;
    pending_.push_back(HotkeyEvent{HotkeyEvent::Kind::press, repeat});
  } else if (type == XCB_KEY_RELEASE) {
    // While the grab is active the modifier releases arrive too; only our key counts.
    const auto* key = reinterpret_cast<const xcb_key_release_event_t*>(ev);
    if (std::find(codes_.begin(), codes_.end(), key->detail) == codes_.end()) return;
    released_ = true;
    release_time_ = key->time;
    pending_.push_back(HotkeyEvent{HotkeyEvent::Kind::release, false});
  }
}

std::optional<HotkeyEvent> X11HotkeySource::next_event() {
  while (true) {
    if (stopped_) return std::nullopt;
    if (!link_ || link_->broken()) return std::nullopt;
    while (auto* ev = xcb_poll_for_event(link_->conn())) {
      handle(ev);
      std::free(ev);
    }
    if (!pending_.empty()) {
      HotkeyEvent p = pending_.front();
      pending_.pop_front();
      return p;
    }
    pollfd fds[2] = {{xcb_get_file_descriptor(link_->conn()), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return std::nullopt;
    if (fds[1].revents) return std::nullopt;
  }
}

}  // namespace wortfang::platform::x11
