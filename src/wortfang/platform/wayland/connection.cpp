/*
 * Opens the default compositor connection and binds, from the registry's announcements, the seat,
 * the data-control manager and the virtual-keyboard manager, each at version 1. The nested
 * Binder's static callbacks get the Connection as their data pointer and, as a member type, fill
 * its private fields. open() needs two round trips: the first brings the globals, the second the
 * seat's capabilities. flush, roundtrip and broken wrap libwayland calls on that display.
 */
#include "wortfang/platform/wayland/connection.h"

#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace wortfang::platform::wayland {

struct Connection::Binder {
  static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
    auto* c = static_cast<Connection*>(data);
    const std::string_view iface(interface);
    // Only the first announcement of each interface is bound; later ones of the same kind are
    // ignored.
    if (iface == wl_seat_interface.name && !c->seat_) {
      c->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
      wl_seat_add_listener(c->seat_, &SEAT_LISTENER, c);
    } else if (iface == zwlr_data_control_manager_v1_interface.name && !c->data_control_) {
      // Version 1: the clipboard only; the primary selection is not ours to serve.
      c->data_control_ = static_cast<zwlr_data_control_manager_v1*>(
          wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
    } else if (iface == zwp_virtual_keyboard_manager_v1_interface.name && !c->virtual_keyboard_) {
      c->virtual_keyboard_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
          wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    }
    (void)version;
  }
  // Removal announcements are ignored, so a pointer bound earlier is kept.
  static void global_remove(void*, wl_registry*, std::uint32_t) {}
  static void capabilities(void* data, wl_seat*, std::uint32_t caps) {
    // Each capabilities event replaces the flag, so a keyboard that goes away later reads false.
    static_cast<Connection*>(data)->seat_keyboard_ = (caps & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
  }
  // The seat's name is not used, but the listener still needs a function in that slot.
  static void seat_name(void*, wl_seat*, const char*) {}
  static const wl_seat_listener SEAT_LISTENER;
};

const wl_seat_listener Connection::Binder::SEAT_LISTENER{&Connection::Binder::capabilities,
                                                         &Connection::Binder::seat_name};

namespace {
const wl_registry_listener REGISTRY_LISTENER{&Connection::Binder::global, &Connection::Binder::global_remove};
}  // namespace

std::unique_ptr<Connection> Connection::open() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return nullptr;
  std::unique_ptr<Connection> c(new Connection);
  c->display_ = display;
  c->registry_ = wl_display_get_registry(display);
  wl_registry_add_listener(c->registry_, &REGISTRY_LISTENER, c.get());
  // The second round trip brings what the globals bound in the first announce (the seat's keyboard).
  if (!c->roundtrip() || !c->roundtrip()) return nullptr;
  return c;
}

// Bound objects go first and the display last, since their proxies belong to that connection; null
// members are skipped. A failed open() also ends here and releases what it bound.
Connection::~Connection() {
  if (virtual_keyboard_) zwp_virtual_keyboard_manager_v1_destroy(virtual_keyboard_);
  if (data_control_) zwlr_data_control_manager_v1_destroy(data_control_);
  if (seat_) wl_seat_destroy(seat_);
  if (registry_) wl_registry_destroy(registry_);
  if (display_) wl_display_disconnect(display_);
}

bool Connection::flush(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (wl_display_flush(display_) >= 0) return true;
    // Only a full socket (EAGAIN) is worth waiting for; any other error means the connection
    // broke.
    if (errno != EAGAIN) return false;
    // The compositor reads slower than we write: wait until the socket takes more.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{wl_display_get_fd(display_), POLLOUT, 0};
    // Each wait lasts at most 1000 ms before the flush is retried, so the default 2000 ms allows
    // about two waits. An interrupted poll just retries.
    if (::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000))) < 0 && errno != EINTR)
      return false;
  }
}

bool Connection::roundtrip() {
  return wl_display_roundtrip(display_) >= 0;
}

bool Connection::broken() const {
  // Nonzero once libwayland has recorded a protocol or socket error; the connection cannot be used
  // after that.
  return wl_display_get_error(display_) != 0;
}

}  // namespace wortfang::platform::wayland
