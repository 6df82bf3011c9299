// Stand-ins for the desktop's portals, served on the test's private bus (private_bus.h) from a
// thread of their own: the code under test blocks in its calls. One test thread drives a stand-in.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QThread>

#include <memory>

#include <gtest/gtest.h>

#include "support/private_bus.h"

namespace wortfang::test {

class PortalStandIn {
 public:
  static inline const QString SERVICE = QStringLiteral("org.freedesktop.portal.Desktop");
  static inline const QString PATH = QStringLiteral("/org/freedesktop/portal/desktop");

  // The stand-in's own connection to the private bus, for signals it sends by itself.
  static QDBusConnection connection() {
    return QDBusConnection::connectToBus(QString::fromStdString(PrivateBusEnvironment::bus->address()), NAME);
  }

  // The portal's answer to a call that opens a request: the request's path at once, then its
  // Response signal with `code` (0 granted, 1 cancelled, 2 ended otherwise) and the results.
  static void answer_request(const QDBusMessage& call, const QDBusConnection& connection, uint code,
                             const QVariantMap& results) {
    QString sender = call.service().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QVariantMap options = qdbus_cast<QVariantMap>(call.arguments().last());
    const QString request = PATH + QStringLiteral("/request/") + sender + QLatin1Char('/') +
                            options.value("handle_token").toString();
    connection.send(call.createReply(QVariant::fromValue(QDBusObjectPath(request))));
    auto response = QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"),
                                               QStringLiteral("Response"));
    response << code << results;
    connection.send(response);
  }

  // Serves `portal` under the portal's name and path until this object goes; `portal` must
  // outlive it.
  void serve(QDBusVirtualObject* portal) {
    thread_ = std::make_unique<QThread>();
    thread_->start();
    serving_ = true;
    auto bus = connection();
    ASSERT_TRUE(bus.isConnected());
    // Registering gives the object a child (Qt takes SubPath for ExportAdaptors), which must be
    // made on the object's own thread to be its child, and deleted with it.
    ASSERT_TRUE(bus.registerVirtualObject(PATH, portal, QDBusConnection::SubPath));
    portal->moveToThread(thread_.get());
    ASSERT_TRUE(bus.registerService(SERVICE));
  }

  ~PortalStandIn() {
    if (serving_) {
      auto bus = QDBusConnection(NAME);
      bus.unregisterService(SERVICE);
      bus.unregisterObject(PATH, QDBusConnection::UnregisterTree);
      QDBusConnection::disconnectFromBus(NAME);
    }
    if (thread_) {
      thread_->quit();
      thread_->wait();
    }
  }

 private:
  static inline const QString NAME = QStringLiteral("standin");
  std::unique_ptr<QThread> thread_;
  bool serving_ = false;
};

}  // namespace wortfang::test
