// Desktop notifications through the desktop's own notification service. GUI thread: the call
// returns at once, and the answers arrive on that thread's event loop.
#pragma once

#include <functional>
#include <string>

class QObject;

namespace wortfang::platform {

// Runs on the GUI thread when the notice was not shown, with the reason (for the log).
using NotificationFallback = std::function<void(const std::string& why)>;

// Hands `title` and `message` (plain text) to the desktop's notification service under the
// application name `app`. The pending calls belong to `context` and end with it. Where no service
// takes the notice, `fallback` runs; on a platform whose notices are the tray icon's own balloons
// (Windows shows those as its notifications) it runs at once.
void send_notification(QObject* context, const std::string& app, const std::string& title,
                       const std::string& message, NotificationFallback fallback);

}  // namespace wortfang::platform
