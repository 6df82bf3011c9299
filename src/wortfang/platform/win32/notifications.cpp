#include "wortfang/platform/notifications.h"

namespace wortfang::platform {

// Windows has no notification service of its own for a program like ours: the tray icon's balloon
// is what it shows as a notification.
void send_notification(QObject*, const std::string&, const std::string&, const std::string&,
                       NotificationFallback fallback) {
  fallback("Windows zeigt Hinweise als Sprechblase des Infobereichs");
}

}  // namespace wortfang::platform
