// Names and answer codes shared by the desktop-portal clients (global shortcuts, remote input).
#pragma once

#include <QString>

namespace wortfang::platform::wayland::portal {

inline const QString SERVICE = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString PATH = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString REQUEST_IFACE = QStringLiteral("org.freedesktop.portal.Request");
inline const QString SESSION_IFACE = QStringLiteral("org.freedesktop.portal.Session");

// How long the portal may take to show up on the bus.
inline constexpr int PRESENCE_WAIT_MS = 3000;
// Answer codes of a request: 0 granted, 1 cancelled by the user, 2 otherwise ended.
inline constexpr unsigned RESPONSE_OK = 0;

}  // namespace wortfang::platform::wayland::portal
