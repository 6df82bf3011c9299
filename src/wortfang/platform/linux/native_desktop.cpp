/*
 * Picks the desktop backend once per process: Wayland when the session is Wayland and that backend
 * builds, otherwise X11, with a failed Wayland attempt logged as a warning.
 */
#include "wortfang/base/logging_setup.h"
#include "wortfang/platform/native_choice.h"
#include "wortfang/platform/wayland/wayland_desktop.h"
#include "wortfang/platform/x11/x11_desktop.h"

namespace wortfang::platform {

std::shared_ptr<Desktop> choose_desktop(SessionKind kind, const DesktopFactory& wayland,
                                        const DesktopFactory& x11) {
  if (kind == SessionKind::wayland) {
    try {
      return wayland();
    } catch (const DesktopError& e) {
      logging::get_logger("platform")
          .warning("Wayland-Anbindung nicht möglich ({}) - es wird X11 (XWayland) benutzt", e.what());
    }
  }
  // Reached in X11 sessions and after a failed Wayland attempt; errors thrown by the X11 factory
  // reach the caller.
  return x11();
}

std::shared_ptr<Desktop> native_desktop() {
  // Never destroyed: its threads serve the clipboard until the process is gone.
  static auto* instance = new std::shared_ptr<Desktop>(choose_desktop(
      session_kind(), [] { return wayland::make_desktop(); },
      [] { return std::static_pointer_cast<Desktop>(std::make_shared<x11::X11Desktop>()); }));
  // Every call shares the one instance built on the first call.
  return *instance;
}

}  // namespace wortfang::platform
