#include "wortfang/platform/session.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <string_view>

namespace wortfang::platform {

std::string missing_graphical_session() {
  // A platform chosen by hand (offscreen for tests, a Wayland plugin) is not ours to judge.
  const char* chosen = std::getenv("QT_QPA_PLATFORM");
  if (chosen && *chosen && std::string_view(chosen) != "xcb") return {};
  // Qt finds the compositor itself; an X display is not needed there.
  if (!chosen && session_kind() == SessionKind::wayland) return {};
  const char* display = std::getenv("DISPLAY");
  constexpr const char* needs =
      "Wortfang braucht einen X11- oder Wayland-Desktop und muss aus der Desktop-Sitzung gestartet werden.";
  if (!display || !*display)
    return std::string(
               "Es wurde keine grafische Sitzung gefunden (weder WAYLAND_DISPLAY noch DISPLAY ist "
               "gesetzt). ") +
           needs;
  xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
  const bool reachable = conn && !xcb_connection_has_error(conn);
  if (conn) xcb_disconnect(conn);
  if (!reachable)
    return "Es wurde keine grafische Sitzung gefunden: der X-Server \"" + std::string(display) +
           "\" ist nicht erreichbar. " + needs;
  return {};
}

}  // namespace wortfang::platform
