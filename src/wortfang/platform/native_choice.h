// Which desktop backend serves this session. Any thread.
#pragma once

#include <functional>
#include <memory>

#include "wortfang/platform/desktop.h"
#include "wortfang/platform/session.h"

namespace wortfang::platform {

using DesktopFactory = std::function<std::shared_ptr<Desktop>()>;

// The Wayland backend in a Wayland session, the X11 one otherwise; a Wayland backend that cannot
// reach its compositor (DesktopError) gives way to X11, which XWayland may still serve.
std::shared_ptr<Desktop> choose_desktop(SessionKind kind, const DesktopFactory& wayland,
                                        const DesktopFactory& x11);

}  // namespace wortfang::platform
