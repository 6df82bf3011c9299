// Built only while the tree has no Wayland desktop backend: a Wayland session then falls back to X11.
#include "wortfang/platform/wayland/wayland_desktop.h"

namespace wortfang::platform::wayland {

std::shared_ptr<Desktop> make_desktop() {
  throw DesktopError("Diese Fassung enthält keine Wayland-Anbindung für Zwischenablage und Einfügen.");
}

}  // namespace wortfang::platform::wayland
