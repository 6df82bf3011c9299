#include "wortfang/platform/session.h"

#include <windows.h>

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

}  // namespace wortfang::platform
