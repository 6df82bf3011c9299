#include "wortfang/platform/session.h"

#include <windows.h>

#include <string>

namespace wortfang::platform {

// A program started as a service (or in another invisible window station) has no desktop to draw
// its tray icon on.
std::string missing_graphical_session() {
  USEROBJECTFLAGS flags{};
  HWINSTA station = GetProcessWindowStation();
  if (station && GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr) &&
      (flags.dwFlags & WSF_VISIBLE) == 0)
    return "Es wurde keine grafische Sitzung gefunden: Wortfang läuft nicht auf einem sichtbaren "
           "Windows-Desktop (etwa als Dienst). Starten Sie es in Ihrer Windows-Anmeldung.";
  return {};
}

SessionKind session_kind() {
  return SessionKind::windows;
}

// GetAsyncKeyState sees every key of the interactive desktop.
bool key_state_readable() {
  return true;
}

SessionMechanisms session_mechanisms() {
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  return {"Windows (Sitzung " + std::to_string(session) + ")",
          "Win32 (RegisterHotKey) und den Steuerbefehl Wortfang.exe --toggle/--press/--release",
          "Infobereich der Taskleiste (Qt)"};
}

}  // namespace wortfang::platform
