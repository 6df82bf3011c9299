#include <cstdlib>
#include <string>

#include "wortfang/platform/session.h"

namespace wortfang::platform {
namespace {

std::string_view env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

SessionKind session_kind_for(std::string_view wayland_display, std::string_view session_type,
                             std::string_view display) {
  // A session that says it is X11 wins: a nested compositor's socket may still be named in it.
  if (session_type == "x11") return SessionKind::x11;
  if (!wayland_display.empty()) return SessionKind::wayland;
  // Without a named socket a Wayland client still finds "wayland-0"; an X display is the surer way.
  if (session_type == "wayland" && display.empty()) return SessionKind::wayland;
  return SessionKind::x11;
}

SessionKind session_kind() {
  static const SessionKind kind =
      session_kind_for(env("WAYLAND_DISPLAY"), env("XDG_SESSION_TYPE"), env("DISPLAY"));
  return kind;
}

bool key_state_readable() {
  return session_kind() == SessionKind::x11;
}

SessionMechanisms session_mechanisms() {
  const bool wayland = session_kind() == SessionKind::wayland;
  SessionMechanisms m;
  m.session = wayland ? "Wayland (WAYLAND_DISPLAY=" + std::string(env("WAYLAND_DISPLAY")) + ")"
                      : "X11 (DISPLAY=" + std::string(env("DISPLAY")) + ")";
  m.hotkey = std::string(wayland ? "das GlobalShortcuts-Portal, wo die Arbeitsumgebung es anbietet,"
                                 : "X11 (XGrabKey)") +
             " und den Steuerbefehl wortfang --toggle/--press/--release";
  m.tray = wayland ? "StatusNotifierItem" : "System Tray (Qt)";
  return m;
}

}  // namespace wortfang::platform
