// One connection to the Wayland compositor with the globals this program uses. Used by one thread.
#pragma once

#include <chrono>
#include <memory>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct zwlr_data_control_manager_v1;
struct zwp_virtual_keyboard_manager_v1;

namespace wortfang::platform::wayland {

class Connection {
 public:
  // Nothing when no compositor answers on $WAYLAND_DISPLAY.
  static std::unique_ptr<Connection> open();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  wl_display* display() const { return display_; }
  // The first seat, or null when the compositor announced none.
  wl_seat* seat() const { return seat_; }
  // Whether the seat has a keyboard, as last announced (open() waits for the first announcement).
  bool seat_has_keyboard() const { return seat_keyboard_; }
  // Null where the compositor lacks the protocol.
  zwlr_data_control_manager_v1* data_control() const { return data_control_; }
  zwp_virtual_keyboard_manager_v1* virtual_keyboard() const { return virtual_keyboard_; }

  // Sends what is queued, waiting while the socket is full; false once the connection broke.
  bool flush(std::chrono::milliseconds limit = std::chrono::milliseconds(2000));
  // Waits until the compositor has handled every request sent so far; false once it broke.
  bool roundtrip();
  bool broken() const;

  struct Binder;

 private:
  Connection() = default;
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  bool seat_keyboard_ = false;
  zwlr_data_control_manager_v1* data_control_ = nullptr;
  zwp_virtual_keyboard_manager_v1* virtual_keyboard_ = nullptr;
};

}  // namespace wortfang::platform::wayland
