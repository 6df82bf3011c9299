#pragma once
// Main thread, before the GUI library starts (session_kind: any thread).

#include <string>
#include <string_view>

namespace wortfang::platform {

// Empty when the GUI library will find a graphical session to draw in; otherwise a German sentence
// that says what is missing. The GUI library itself would end the process with an English hint.
std::string missing_graphical_session();

enum class SessionKind { x11, wayland, windows };

// The kind of desktop session these variables describe (empty for unset): Wayland when the
// compositor's socket is named and the session does not call itself X11, or when it calls itself
// Wayland and no X display is named; X11 (or XWayland) otherwise.
SessionKind session_kind_for(std::string_view wayland_display, std::string_view session_type,
                             std::string_view display);
// The same for this process's environment, read once.
SessionKind session_kind();
// Whether the desktop lets this program read which keys are held: not in a Wayland session.
bool key_state_readable();

// What the start's log names: the session ("X11 (DISPLAY=:0)") and what serves the hotkey and the
// tray icon, in German.
struct SessionMechanisms {
  std::string session;
  std::string hotkey;
  std::string tray;
};
SessionMechanisms session_mechanisms();

}  // namespace wortfang::platform
