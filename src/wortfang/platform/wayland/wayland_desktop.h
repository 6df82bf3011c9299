// The desktop of a Wayland session: clipboard, synthetic input and key state through the
// compositor's protocols or the desktop's portals; hotkeys from hotkeys.h.
#pragma once

#include <memory>

#include "wortfang/platform/desktop.h"

namespace wortfang::platform::wayland {

// Connects to the session's compositor; DesktopError with a German message when it cannot.
std::shared_ptr<Desktop> make_desktop();

}  // namespace wortfang::platform::wayland
