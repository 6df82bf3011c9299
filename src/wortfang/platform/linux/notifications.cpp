/*
 * Shows a desktop notification through two chained asynchronous D-Bus calls: GetCapabilities
 * first, then Notify, with the body escaped when the server reads markup. Each failure goes to the
 * fallback with a reason text: no session bus, or an error reply to either call. Both watchers are
 * parented to the context and connected with it as receiver, so they go away with the context and
 * their callbacks no longer run after it is destroyed.
 */
#include "wortfang/platform/notifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

// The freedesktop notification service on the session bus. Both bus calls are asynchronous so that
// the GUI thread never waits.
namespace wortfang::platform {
namespace {

const QString NOTIFY_SERVICE = QStringLiteral("org.freedesktop.Notifications");
const QString NOTIFY_PATH = QStringLiteral("/org/freedesktop/Notifications");

QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

}  // namespace

void send_notification(QObject* context, const std::string& app, const std::string& title,
                       const std::string& message, NotificationFallback fallback) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    fallback("keine Verbindung zum Sitzungsbus");
    return;
  }
  auto caps = QDBusMessage::createMethodCall(NOTIFY_SERVICE, NOTIFY_PATH, NOTIFY_SERVICE,
                                             QStringLiteral("GetCapabilities"));
  auto* asked = new QDBusPendingCallWatcher(bus.asyncCall(caps), context);
  // Arguments are captured by value because this function returns before the reply arrives.
  QObject::connect(
      asked, &QDBusPendingCallWatcher::finished, context,
      [context, app, title, message, fallback](QDBusPendingCallWatcher* call) {
        // deleteLater rather than delete, because the watcher is still emitting this signal.
        call->deleteLater();
        QDBusPendingReply<QStringList> reply = *call;
        if (reply.isError()) {
          fallback(reply.error().message().toStdString());
          return;
        }
        // Servers with body markup would read "<" and "&" in dictated text as markup.
        QString body = qs(message);
        if (reply.value().contains(QStringLiteral("body-markup"))) body = body.toHtmlEscaped();
        auto note = QDBusMessage::createMethodCall(NOTIFY_SERVICE, NOTIFY_PATH, NOTIFY_SERVICE,
                                                   QStringLiteral("Notify"));
        // Notify's arguments in order: app name, replaces-id 0 for a new notification, no icon,
        // summary, body, no actions, no hints, and -1 for the server's default timeout.
        note << qs(app) << 0u << QString() << qs(title) << body << QStringList() << QVariantMap() << -1;
        auto* sent = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(note), context);
        QObject::connect(sent, &QDBusPendingCallWatcher::finished, context,
                         [fallback](QDBusPendingCallWatcher* done) {
                           done->deleteLater();
                           // Only an error reaches the fallback; the returned notification id is
                           // not used.
                           if (done->isError()) fallback(done->error().message().toStdString());
                         });
      });
}

}  // namespace wortfang::platform
