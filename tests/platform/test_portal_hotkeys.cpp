// The hotkey of a Wayland session through the GlobalShortcuts portal, against a stand-in portal on
// a private bus of the test's own: a real portal backend cannot grant a shortcut without a person
// confirming it at the desktop.
#include "wortfang/platform/wayland/hotkeys.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>

#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "support/portal_standin.h"
#include "support/test_support.h"

namespace wortfang::platform::wayland {
namespace {

using namespace std::chrono_literals;

// Both the signals and the session paths are built under this object path.
const QString PATH = test::PortalStandIn::PATH;
const QString IFACE = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// The portal's side: sessions, binding with a chosen answer, and the shortcut's signals.
class StandInPortal final : public QDBusVirtualObject {
 public:
  // bus_ is the connection fire uses to emit signals. Replies go through the connection handed to
  // handleMessage.
  explicit StandInPortal(QDBusConnection bus) : bus_(std::move(bus)) {}

  // 0 accepts. Any other value is passed on as the request's response code, and the client must
  // show it.
  bool offers_shortcuts = true;
  uint session_answer = 0;
  uint bind_answer = 0;

  QString introspect(const QString&) const override { return {}; }

  // Runs for calls arriving from the bus while the test thread reads the recordings, so all state
  // is touched under mutex_.
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& connection) override {
    std::lock_guard lock(mutex_);
    if (m.interface() == QStringLiteral("org.freedesktop.DBus.Properties") &&
        m.member() == QStringLiteral("Get")) {
      // The client asks for the interface version. Only a portal that offers shortcuts answers,
      // and with version 1. Otherwise InvalidArgs tells the client there is no GlobalShortcuts
      // interface.
      if (!offers_shortcuts || m.arguments().value(0).toString() != IFACE) {
        connection.send(m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                           QStringLiteral("No such interface")));
      } else {
        connection.send(m.createReply(QVariant::fromValue(QDBusVariant(uint(1)))));
      }
      return true;
    }
    if (m.interface() == QStringLiteral("org.freedesktop.portal.Session") &&
        m.member() == QStringLiteral("Close")) {
      // Each closed session path is recorded so tests can check that giving up the grab ends the
      // session.
      closed_.push_back(m.path());
      connection.send(m.createReply());
      return true;
    }
    // Without shortcuts on offer, every GlobalShortcuts call fails as unknown, just like any other
    // interface.
    if (m.interface() != IFACE || !offers_shortcuts) {
      connection.send(
          m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), m.member()));
      return true;
    }
    // The sender's unique name loses its leading ':' and has dots turned into '_'. For example,
    // ":1.42" gives "1_42", so the session path becomes PATH/session/1_42/<token>.
    QString sender = m.service().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QVariantMap options = qdbus_cast<QVariantMap>(m.arguments().last());
    QVariantMap results;
    // Members other than the two handled below are answered with code 2.
    uint code = 2;
    if (m.member() == QStringLiteral("CreateSession")) {
      session_ = PATH + QStringLiteral("/session/") + sender + QLatin1Char('/') +
                 options.value("session_handle_token").toString();
      results.insert(QStringLiteral("session_handle"), session_);
      code = session_answer;
    } else if (m.member() == QStringLiteral("BindShortcuts")) {
      // The call carries the session path first, then an array of (id, options) structures. The
      // id, preferred trigger and description of each one are recorded.
      bound_session_ = qdbus_cast<QDBusObjectPath>(m.arguments().value(0)).path();
      const QDBusArgument list = m.arguments().value(1).value<QDBusArgument>();
      list.beginArray();
      while (!list.atEnd()) {
        QString id;
        QVariantMap opts;
        list.beginStructure();
        list >> id >> opts;
        list.endStructure();
        ids_.push_back(id.toStdString());
        triggers_.push_back(opts.value("preferred_trigger").toString().toStdString());
        descriptions_.push_back(opts.value("description").toString().toStdString());
      }
      list.endArray();
      code = bind_answer;
    }
    test::PortalStandIn::answer_request(m, connection, code, results);
    return true;
  }

  // Sends Activated or Deactivated for a shortcut of the last session (or another one).
  void fire(bool down, const QString& id = QStringLiteral("diktat"), const QString& session = {}) {
    std::lock_guard lock(mutex_);
    auto s = QDBusMessage::createSignal(PATH, IFACE,
                                        down ? QStringLiteral("Activated") : QStringLiteral("Deactivated"));
    s << QVariant::fromValue(QDBusObjectPath(session.isEmpty() ? session_ : session)) << id << qulonglong(0)
      << QVariantMap();
    bus_.send(s);
  }

  std::vector<std::string> triggers() {
    std::lock_guard lock(mutex_);
    return triggers_;
  }
  std::vector<std::string> ids() {
    std::lock_guard lock(mutex_);
    return ids_;
  }
  std::vector<std::string> descriptions() {
    std::lock_guard lock(mutex_);
    return descriptions_;
  }
  QString session() {
    std::lock_guard lock(mutex_);
    return session_;
  }
  QString bound_session() {
    std::lock_guard lock(mutex_);
    return bound_session_;
  }
  std::vector<QString> closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  QDBusConnection bus_;
  std::mutex mutex_;
  QString session_, bound_session_;
  std::vector<std::string> ids_, triggers_, descriptions_;
  std::vector<QString> closed_;
};

// Registers the private bus environment once for every test in this binary.
[[maybe_unused]] const auto* const g_environment =
    ::testing::AddGlobalTestEnvironment(new test::PrivateBusEnvironment);

class Portal : public ::testing::Test {
 protected:
  void serve(bool offers = true) {
    portal_ = std::make_unique<StandInPortal>(test::PortalStandIn::connection());
    portal_->offers_shortcuts = offers;
    standin_.serve(portal_.get());
  }

  std::unique_ptr<StandInPortal> portal_;
  // Members are destroyed in reverse order, so standin_ goes before portal_.
  test::PortalStandIn standin_;  // stops serving before the portal goes
};

constexpr unsigned CTRL_ALT = MOD_CONTROL | MOD_ALT;

TEST_F(Portal, BindsTheConfiguredCombinationAsPreferredTrigger) {
  serve();
  auto source = make_hotkey_source();
  // 0x20 with Ctrl+Alt must become "CTRL+ALT+space". MOD_NOREPEAT leaves no trace in the trigger.
  const GrabResult r = source->grab(CTRL_ALT | MOD_NOREPEAT, 0x20);
  ASSERT_TRUE(r.ok()) << r.message;
  // The portal reports both Activated and Deactivated, so events carry the key state.
  EXPECT_TRUE(source->events_tell_key_state());
  EXPECT_EQ(portal_->triggers(), (std::vector<std::string>{"CTRL+ALT+space"}));
  EXPECT_EQ(portal_->ids(), (std::vector<std::string>{"diktat"}));
  EXPECT_EQ(portal_->descriptions(), (std::vector<std::string>{"Diktat starten und beenden"}));
  EXPECT_FALSE(portal_->session().isEmpty());
  EXPECT_EQ(portal_->bound_session(), portal_->session());
  source->release();
}

TEST_F(Portal, ActivatedAndDeactivatedArriveAsPressAndRelease) {
  serve();
  auto source = make_hotkey_source();
  ASSERT_TRUE(source->grab(CTRL_ALT, 0x20).ok());
  // Another program's shortcut and another session are none of ours.
  portal_->fire(true, QStringLiteral("fremd"));
  portal_->fire(true, QStringLiteral("diktat"), PATH + QStringLiteral("/session/other/x"));
  portal_->fire(true);
  auto e = source->next_event();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, HotkeyEvent::Kind::press);
  EXPECT_FALSE(e->repeat);
  // A second Activated without a Deactivated in between is reported as a held repeat.
  portal_->fire(true);  // still held: a repeat
  e = source->next_event();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, HotkeyEvent::Kind::press);
  EXPECT_TRUE(e->repeat);
  portal_->fire(false);
  e = source->next_event();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, HotkeyEvent::Kind::release);
  portal_->fire(true);
  e = source->next_event();
  ASSERT_TRUE(e);
  // After a release, the next Activated is a fresh press again.
  EXPECT_FALSE(e->repeat);
  const QString session = portal_->session();
  source->release();
  // Giving the grab back ends the portal session.
  test::eventually([&] { return !portal_->closed().empty(); });
  EXPECT_EQ(portal_->closed(), std::vector<QString>{session});
}

TEST_F(Portal, StopEndsTheWaitForTheNextEvent) {
  serve();
  auto source = make_hotkey_source();
  ASSERT_TRUE(source->grab(CTRL_ALT, 0x20).ok());
  // The stop comes from another thread while next_event blocks. next_event must return empty well
  // within 5 s.
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    source->stop();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(source->next_event());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  stopper.join();
  // Once stopped, next_event returns empty again instead of waiting.
  EXPECT_FALSE(source->next_event()) << "nothing once stopped";
  source->release();
}

// The answers for the two steps, and the code the message must show.
struct Refusal {
  const char* name;
  uint session_answer, bind_answer;
  uint shown;
};

class PortalRefuses : public Portal, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PortalRefuses, WithTheTakenFamilyOfTexts) {
  serve();
  portal_->session_answer = GetParam().session_answer;
  portal_->bind_answer = GetParam().bind_answer;
  // The probe and a real grab must refuse with the same status and message.
  for (bool probe : {false, true}) {
    const GrabResult r = probe ? probe_grab(CTRL_ALT, 0x20) : make_hotkey_source()->grab(CTRL_ALT, 0x20);
    EXPECT_EQ(r.status, GrabResult::Status::taken);
    EXPECT_EQ(
        r.message,
        "Die Tastenkombination wurde von der Arbeitsumgebung nicht vergeben (Portal-Antwort " +
            std::to_string(GetParam().shown) +
            "). Bitte in der Konfiguration eine andere wählen oder den Befehl „wortfang --toggle“ in den "
            "Tastenkürzel-Einstellungen der Arbeitsumgebung binden.");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PortalRefuses,
                         ::testing::Values(Refusal{"bind_cancelled", 0, 1, 1}, Refusal{"bind_ended", 0, 2, 2},
                                           Refusal{"session_cancelled", 1, 0, 1},
                                           Refusal{"session_ended", 2, 0, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

const std::string NO_PORTAL =
    "Diese Arbeitsumgebung bietet Programmen keine globalen Tastenkürzel an (kein GlobalShortcuts-Portal). "
    "Bitte "
    "den Befehl „wortfang --toggle“ in den Tastenkürzel-Einstellungen der Arbeitsumgebung binden.";

TEST_F(Portal, NoPortalOrOneWithoutShortcutsMeansTheControlCommand) {
  // The first pass serves nothing on the bus. The second serves a portal that lacks shortcuts.
  // Both must give the same unsupported result.
  for (bool present : {false, true}) {
    if (present) serve(false);
    for (bool probe : {false, true}) {
      const GrabResult r = probe ? probe_grab(CTRL_ALT, 0x20) : make_hotkey_source()->grab(CTRL_ALT, 0x20);
      EXPECT_EQ(r.status, GrabResult::Status::unsupported) << present << probe;
      EXPECT_EQ(r.message, NO_PORTAL);
    }
  }
}

TEST_F(Portal, ProbeBindsAndGivesTheSessionBack) {
  serve();
  // 0x78 with Ctrl+Shift binds "CTRL+SHIFT+F9". The probe must close its session by itself, with
  // no release call.
  const GrabResult r = probe_grab(MOD_CONTROL | MOD_SHIFT, 0x78);
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(portal_->triggers(), (std::vector<std::string>{"CTRL+SHIFT+F9"}));
  test::eventually([&] { return !portal_->closed().empty(); });
  EXPECT_EQ(portal_->closed(), std::vector<QString>{portal_->session()});
}

struct TriggerCase {
  unsigned mods;
  int vk;
  const char* trigger;
};

class PreferredTrigger : public ::testing::TestWithParam<TriggerCase> {};

TEST_P(PreferredTrigger, UsesTheShortcutNotation) {
  EXPECT_EQ(preferred_trigger(GetParam().mods, GetParam().vk), GetParam().trigger);
}

// Per this table, letters are lower case, 0x60 to 0x69 become KP_0 to KP_9, MOD_WIN is LOGO, 0x87
// is F24, 0x22 is Next, 0xBB is plus, 0x91 is Scroll_Lock and a key with no modifiers stands
// alone.
INSTANTIATE_TEST_SUITE_P(
    Table, PreferredTrigger,
    ::testing::Values(TriggerCase{CTRL_ALT, 0x20, "CTRL+ALT+space"},
                      TriggerCase{CTRL_ALT | MOD_NOREPEAT, 0x44, "CTRL+ALT+d"},
                      TriggerCase{MOD_SHIFT | MOD_WIN, 0x87, "SHIFT+LOGO+F24"}, TriggerCase{0, 0x70, "F1"},
                      TriggerCase{MOD_CONTROL, 0x60, "CTRL+KP_0"},
                      TriggerCase{MOD_CONTROL, 0x69, "CTRL+KP_9"}, TriggerCase{MOD_ALT, 0x30, "ALT+0"},
                      TriggerCase{MOD_ALT, 0x5A, "ALT+z"}, TriggerCase{CTRL_ALT, 0x22, "CTRL+ALT+Next"},
                      TriggerCase{CTRL_ALT, 0xBB, "CTRL+ALT+plus"},
                      TriggerCase{CTRL_ALT, 0x91, "CTRL+ALT+Scroll_Lock"}, TriggerCase{0, 0x0D, "Return"}));

}  // namespace
}  // namespace wortfang::platform::wayland
