// The GlobalShortcuts portal over Qt D-Bus. Each source and each probe has a private bus connection
// of its own, so that its portal session ends with it. Qt objects live on the thread that made
// them and are only touched there; stop() reaches that thread through its event queue.
#include "wortfang/platform/wayland/hotkeys.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QEventLoop>
#include <QTimer>
#include <QUuid>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "wortfang/base/logging_setup.h"
#include "wortfang/platform/wayland/portal.h"

namespace wortfang::platform::wayland {

// One shortcut as the portal's BindShortcuts takes it: an id and an option map, marshalled below
// as a D-Bus structure of a string and a map.
struct PortalShortcut {
  QString id;
  QVariantMap options;
};

}  // namespace wortfang::platform::wayland

// Lets QVariant carry a PortalShortcut; register_types and the QVariant::fromValue call in bind
// depend on it.
Q_DECLARE_METATYPE(wortfang::platform::wayland::PortalShortcut)

namespace wortfang::platform::wayland {

QDBusArgument& operator<<(QDBusArgument& arg, const PortalShortcut& s) {
  arg.beginStructure();
  arg << s.id << s.options;
  arg.endStructure();
  return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, PortalShortcut& s) {
  arg.beginStructure();
  arg >> s.id >> s.options;
  arg.endStructure();
  return arg;
}

namespace {

using namespace portal;
const QString IFACE = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
// The id that bind asks for and the only id whose Activated/Deactivated signals reach the sink, so
// both sides always agree.
const QString SHORTCUT_ID = QStringLiteral("diktat");

// Also the reply time-out of every method call in request, not only of CreateSession; the
// per-request wait_ms bounds just the wait for the Response signal.
constexpr int SESSION_WAIT_MS = 10000;
// Binding may wait for the person at the desktop to confirm the key in a dialog.
constexpr int BIND_WAIT_MS = 60000;

std::string u8(const QString& s) {
  return s.toUtf8().toStdString();
}

// Given both when no private connection could be made and when the portal lacks the interface.
const char* NO_PORTAL =
    "Diese Arbeitsumgebung bietet Programmen keine globalen Tastenkürzel an (kein GlobalShortcuts-Portal). "
    "Bitte den Befehl „wortfang --toggle“ in den Tastenkürzel-Einstellungen der Arbeitsumgebung binden.";

// `code` is the Response code of a request that answered with anything other than RESPONSE_OK.
std::string refused_text(uint code) {
  return fmt::format(
      "Die Tastenkombination wurde von der Arbeitsumgebung nicht vergeben (Portal-Antwort {}). Bitte in der "
      "Konfiguration eine andere wählen oder den Befehl „wortfang --toggle“ in den "
      "Tastenkürzel-Einstellungen "
      "der Arbeitsumgebung binden.",
      code);
}

std::string silent_text(const std::string& detail) {
  return fmt::format("Das GlobalShortcuts-Portal hat nicht geantwortet ({}).", detail);
}

// The key names of the XDG shortcut notation (xkb keysym names) for the program's key codes.
std::string keysym_name(int vk) {
  // The table is looked up first, then whole ranges are mapped: 0x41 gives "a", 0x35 gives "5",
  // 0x72 gives "F3" (0x72 - 0x6F), 0x63 gives "KP_3", and a code in no range, such as 0x5B, falls
  // through to the hex text "0x5B".
  static const std::map<int, std::string> names = {
      {0x20, "space"},     {0x0D, "Return"}, {0x09, "Tab"},   {0x1B, "Escape"},      {0x08, "BackSpace"},
      {0x2D, "Insert"},    {0x2E, "Delete"}, {0x13, "Pause"}, {0x91, "Scroll_Lock"}, {0x2C, "Print"},
      {0x14, "Caps_Lock"}, {0x24, "Home"},   {0x23, "End"},   {0x21, "Prior"},       {0x22, "Next"},
      {0x25, "Left"},      {0x26, "Up"},     {0x27, "Right"}, {0x28, "Down"},        {0xBB, "plus"},
      {0xBD, "minus"},     {0xBC, "comma"},  {0xBE, "period"}};
  if (auto it = names.find(vk); it != names.end()) return it->second;
  if (vk >= 0x41 && vk <= 0x5A) return std::string(1, static_cast<char>(vk - 0x41 + 'a'));
  if (vk >= 0x30 && vk <= 0x39) return std::string(1, static_cast<char>(vk));
  if (vk >= 0x70 && vk <= 0x87) return fmt::format("F{}", vk - 0x6F);
  if (vk >= 0x60 && vk <= 0x69) return fmt::format("KP_{}", vk - 0x60);
  return fmt::format("0x{:02X}", vk);
}

// std::call_once keeps the registration to a single run, even when links are built on several
// threads.
void register_types() {
  static std::once_flag once;
  std::call_once(once, [] {
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
  });
}

// One portal conversation on a private connection: requests with their Response, and the
// shortcut's Activated/Deactivated signals as key events.
class PortalLink final : public QObject {
  Q_OBJECT

 public:
  // code starts at 2 so that an Answer no Response filled never compares equal to RESPONSE_OK;
  // problem is set only when answered stays false.
  struct Answer {
    bool answered = false;
    uint code = 2;
    QVariantMap results;
    std::string problem;  // when not answered
  };

  // A UUID in the connection name makes each link's connection distinct, so it can be disconnected
  // without touching any other.
  PortalLink()
      : bus_(QDBusConnection::connectToBus(
            QDBusConnection::SessionBus,
            QStringLiteral("wortfang-portal-") + QUuid::createUuid().toString(QUuid::WithoutBraces))) {
    register_types();
  }

  // The session is closed while the bus is still up. The name is copied before bus_ is reset, and
  // bus_ lets go of the connection before disconnectFromBus.
  ~PortalLink() override {
    close_session();
    const QString name = bus_.name();
    bus_ = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(name);
  }

  bool connected() const { return bus_.isConnected(); }

  // Whether the desktop's portal has the GlobalShortcuts interface; `why` says what was missing.
  bool offers_shortcuts(std::string& why) {
    // Reads the interface's version property. Any regular reply counts as present; the value
    // itself is not looked at.
    auto get = QDBusMessage::createMethodCall(
        SERVICE, PATH, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << IFACE << QStringLiteral("version");
    const QDBusMessage reply = bus_.call(get, QDBus::Block, PRESENCE_WAIT_MS);
    if (reply.type() == QDBusMessage::ReplyMessage) return true;
    why = u8(reply.errorName() + QStringLiteral(": ") + reply.errorMessage());
    return false;
  }

  // session_ is set only on a granted answer. The handle may arrive as an object path or as a
  // plain string, and both forms are taken.
  Answer create_session() {
    QVariantMap options{{QStringLiteral("session_handle_token"), token()}};
    Answer a = request(QStringLiteral("CreateSession"), {}, options, SESSION_WAIT_MS);
    if (a.answered && a.code == RESPONSE_OK) {
      const QVariant handle = a.results.value(QStringLiteral("session_handle"));
      session_ = handle.userType() == qMetaTypeId<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path()
                                                                     : handle.toString();
    }
    return a;
  }

  // Uses session_, so create_session must have succeeded first. The leading arguments are the
  // session path, a one-element shortcut list and an empty string; request appends the option map.
  Answer bind(const std::string& trigger) {
    PortalShortcut shortcut{SHORTCUT_ID,
                            {{QStringLiteral("description"), QStringLiteral("Diktat starten und beenden")},
                             {QStringLiteral("preferred_trigger"), QString::fromStdString(trigger)}}};
    const QList<QVariant> head{QVariant::fromValue(QDBusObjectPath(session_)),
                               QVariant::fromValue(QList<PortalShortcut>{shortcut}), QString()};
    return request(QStringLiteral("BindShortcuts"), head, {}, BIND_WAIT_MS);
  }

  // From now on Activated/Deactivated of our shortcut end up in `sink`.
  void listen(std::function<void(bool down)> sink) {
    // The sink is stored before connecting, so a signal that arrives right away already finds it.
    sink_ = std::move(sink);
    bus_.connect(SERVICE, PATH, IFACE, QStringLiteral("Activated"), this,
                 SLOT(activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    bus_.connect(SERVICE, PATH, IFACE, QStringLiteral("Deactivated"), this,
                 SLOT(deactivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
  }

  // NoBlock sends Close without waiting for a reply. Clearing session_ makes a second call, such
  // as the one in the destructor, do nothing.
  void close_session() {
    if (session_.isEmpty() || !bus_.isConnected()) return;
    bus_.call(QDBusMessage::createMethodCall(SERVICE, session_, SESSION_IFACE, QStringLiteral("Close")),
              QDBus::NoBlock);
    session_.clear();
  }

 public slots:
  // Can already run during the blocking call in request. In that case answered is set before any
  // wait loop exists, and request skips the loop.
  void response(uint code, const QVariantMap& results) {
    pending_.answered = true;
    pending_.code = code;
    pending_.results = results;
    if (wait_) wait_->quit();
  }
  // Signals for other sessions or other shortcut ids on the same service are ignored.
  void activated(const QDBusObjectPath& session, const QString& id, qulonglong, const QVariantMap&) {
    if (session.path() == session_ && id == SHORTCUT_ID && sink_) sink_(true);
  }
  void deactivated(const QDBusObjectPath& session, const QString& id, qulonglong, const QVariantMap&) {
    if (session.path() == session_ && id == SHORTCUT_ID && sink_) sink_(false);
  }

 private:
  // Yields "wortfang1", "wortfang2" and so on. Session and request tokens share one counter, so no
  // two requests on a link get the same handle path.
  QString token() { return QStringLiteral("wortfang%1").arg(++tokens_); }

  // Calls a method that answers with a request object and waits for that request's Response.
  Answer request(const QString& method, QList<QVariant> args, QVariantMap options, int wait_ms) {
    const QString handle_token = token();
    options.insert(QStringLiteral("handle_token"), handle_token);
    QString sender = bus_.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    // Listening before the call: the answer may come before the call's own reply.
    QString expected =
        QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, handle_token);
    bus_.connect(SERVICE, expected, REQUEST_IFACE, QStringLiteral("Response"), this,
                 SLOT(response(uint, QVariantMap)));
    // Cleared before the call so that an earlier request's answer cannot pass for this one.
    pending_ = {};
    auto call = QDBusMessage::createMethodCall(SERVICE, PATH, IFACE, method);
    args.append(options);
    call.setArguments(args);
    const QDBusMessage reply = bus_.call(call, QDBus::Block, SESSION_WAIT_MS);
    // A failed call never yields a Response. The slot is disconnected, and an Answer with answered
    // false and the error text is returned.
    if (reply.type() != QDBusMessage::ReplyMessage) {
      bus_.disconnect(SERVICE, expected, REQUEST_IFACE, QStringLiteral("Response"), this,
                      SLOT(response(uint, QVariantMap)));
      Answer a;
      a.problem = u8(reply.errorName() + QStringLiteral(": ") + reply.errorMessage());
      return a;
    }
    // Older portals name the request object otherwise; follow the one they gave.
    const QString given = reply.arguments().value(0).value<QDBusObjectPath>().path();
    if (!given.isEmpty() && given != expected) {
      bus_.disconnect(SERVICE, expected, REQUEST_IFACE, QStringLiteral("Response"), this,
                      SLOT(response(uint, QVariantMap)));
      expected = given;
      bus_.connect(SERVICE, expected, REQUEST_IFACE, QStringLiteral("Response"), this,
                   SLOT(response(uint, QVariantMap)));
    }
    // The single-shot timer ends the loop after wait_ms, and response ends it sooner through
    // wait_. wait_ points at this stack loop only while exec runs.
    if (!pending_.answered) {
      QEventLoop loop;
      QTimer::singleShot(wait_ms, &loop, &QEventLoop::quit);
      wait_ = &loop;
      loop.exec();
      wait_ = nullptr;
    }
    bus_.disconnect(SERVICE, expected, REQUEST_IFACE, QStringLiteral("Response"), this,
                    SLOT(response(uint, QVariantMap)));
    // An unanswered result names the method and the wait in whole seconds; for example,
    // BIND_WAIT_MS gives "nach 60 s".
    Answer a = pending_;
    if (!a.answered) a.problem = fmt::format("keine Antwort auf {} nach {} s", u8(method), wait_ms / 1000);
    return a;
  }

  QDBusConnection bus_;
  // Empty until create_session is granted, and again after close_session.
  QString session_;
  int tokens_ = 0;
  Answer pending_;
  QEventLoop* wait_ = nullptr;
  std::function<void(bool)> sink_;
};

// Creates the session and binds the combination on `link`.
GrabResult bind_on(PortalLink& link, unsigned mods, int vk) {
  if (!QCoreApplication::instance()) return {GrabResult::Status::failed, silent_text("Qt läuft nicht")};
  if (!link.connected()) return {GrabResult::Status::unsupported, NO_PORTAL};
  if (std::string why; !link.offers_shortcuts(why)) {
    logging::get_logger("hotkey").info("Kein GlobalShortcuts-Portal ({})", why);
    return {GrabResult::Status::unsupported, NO_PORTAL};
  }
  const PortalLink::Answer session = link.create_session();
  if (!session.answered) return {GrabResult::Status::failed, silent_text(session.problem)};
  if (session.code != RESPONSE_OK) return {GrabResult::Status::taken, refused_text(session.code)};
  const PortalLink::Answer bound = link.bind(preferred_trigger(mods, vk));
  if (!bound.answered) return {GrabResult::Status::failed, silent_text(bound.problem)};
  if (bound.code != RESPONSE_OK) return {GrabResult::Status::taken, refused_text(bound.code)};
  return {};
}

class PortalHotkeySource final : public HotkeySource {
 public:
  // The link is built on the calling thread. On failure the unique_ptr deletes it, which closes
  // any session already made. Otherwise listening starts, and ownership moves into link_ under the
  // lock.
  GrabResult grab(unsigned mods, int vk) override {
    auto link = std::make_unique<PortalLink>();
    GrabResult r = bind_on(*link, mods, vk);
    if (!r.ok()) return r;
    link->listen([this](bool down) { arrived(down); });
    std::lock_guard lock(mutex_);
    link_ = link.release();
    return r;
  }

  // Returns nullopt once stop or release has run. The loop is created under the lock so that wake_
  // can find it, but it runs outside the lock, because arrived takes the same mutex from inside
  // it.
  std::optional<HotkeyEvent> next_event() override {
    for (;;) {
      QEventLoop* loop = nullptr;
      {
        std::lock_guard lock(mutex_);
        if (stopped_ || !link_) return std::nullopt;
        if (!queue_.empty()) {
          HotkeyEvent e = queue_.front();
          queue_.pop_front();
          return e;
        }
        loop_ = std::make_unique<QEventLoop>();
        loop = loop_.get();
      }
      // Signals reach the link on this thread only while the loop runs; a quit posted before exec
      // waits in the queue and still ends it.
      loop->exec();
      std::lock_guard lock(mutex_);
      loop_.reset();
    }
  }

  // next_event sees stopped_ on its next pass and returns nullopt.
  void stop() override {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    wake_();
  }

  // The pointer is taken under the lock, but the link is deleted after the lock is dropped, so its
  // bus calls on destruction run without holding mutex_.
  void release() override {
    PortalLink* link = nullptr;
    {
      std::lock_guard lock(mutex_);
      link = std::exchange(link_, nullptr);
    }
    delete link;  // closes the portal session with the connection
  }

  bool events_tell_key_state() const override { return true; }

  ~PortalHotkeySource() override { release(); }

 private:
  // On the link's thread, from a signal.
  void arrived(bool down) {
    std::lock_guard lock(mutex_);
    HotkeyEvent e;
    e.kind = down ? HotkeyEvent::Kind::press : HotkeyEvent::Kind::release;
    e.repeat = down && down_;
    down_ = down;
    queue_.push_back(e);
    wake_();
  }

  // Under mutex_: ends the wait of next_event, from any thread.
  void wake_() {
    if (!loop_) return;
    QEventLoop* loop = loop_.get();
    QMetaObject::invokeMethod(
        loop, [loop] { loop->quit(); }, Qt::QueuedConnection);
  }

  std::mutex mutex_;
  PortalLink* link_ = nullptr;
  std::unique_ptr<QEventLoop> loop_;
  std::deque<HotkeyEvent> queue_;
  bool stopped_ = false;
  bool down_ = false;
};

}  // namespace

// Modifiers always come in the order CTRL, ALT, SHIFT, LOGO; for example, MOD_SHIFT with 0x72
// gives "SHIFT+F3".
std::string preferred_trigger(unsigned mods, int vk) {
  std::string out;
  if (mods & MOD_CONTROL) out += "CTRL+";
  if (mods & MOD_ALT) out += "ALT+";
  if (mods & MOD_SHIFT) out += "SHIFT+";
  if (mods & MOD_WIN) out += "LOGO+";
  return out + keysym_name(vk);
}

// The link lives on the stack, so its session is closed as soon as the result is returned, and the
// binding is not kept.
GrabResult probe_grab(unsigned mods, int vk) {
  PortalLink link;
  return bind_on(link, mods, vk);
}

std::unique_ptr<HotkeySource> make_hotkey_source() {
  return std::make_unique<PortalHotkeySource>();
}

}  // namespace wortfang::platform::wayland

#include "hotkeys.moc"
