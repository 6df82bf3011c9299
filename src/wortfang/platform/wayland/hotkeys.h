// The hotkey side of a Wayland session, where no client may grab keys itself: the desktop's
// GlobalShortcuts portal when it offers one. Any thread, like the desktop seam.
#pragma once

#include <memory>
#include <string>

#include "wortfang/platform/desktop.h"

namespace wortfang::platform::wayland {

// Asks the portal for the combination (MOD_* bits, virtual-key code) and gives it back at once.
// Status taken/failed with a German message when the desktop has no such portal or says no.
GrabResult probe_grab(unsigned mods, int vk);

// The combination in the portal's shortcut notation, for example "CTRL+ALT+space".
std::string preferred_trigger(unsigned mods, int vk);

// A hotkey registration through the portal; press and release both arrive where the portal
// reports them.
std::unique_ptr<HotkeySource> make_hotkey_source();

}  // namespace wortfang::platform::wayland
