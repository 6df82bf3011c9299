/*
 * Types keys through the desktop's RemoteDesktop portal. PortalKeyboard keeps one Link, a private
 * bus connection plus a portal session. The first begin creates it by checking the keyboard device
 * type, then running CreateSession, SelectDevices and Start with a restore token read from a file
 * and written back afterwards. Each PortalSession shares the keyboard and sends every key as a
 * keysym through its notify. A failed notify drops the link so that the next begin reopens it, and
 * a refused opening is remembered so later begins fail at once. mutex_ guards link_ across
 * threads.
 */
#include "wortfang/platform/wayland/portal_input.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QEventLoop>
#include <QTimer>
#include <QUuid>

#include <fstream>
#include <sstream>

#include <xkbcommon/xkbcommon.h>

#include "wortfang/base/atomic_file.h"
#include "wortfang/base/error_texts.h"
#include "wortfang/base/logging_setup.h"
#include "wortfang/platform/wayland/portal.h"
#include "wortfang/platform/wayland/virtual_keyboard.h"

namespace wortfang::platform::wayland {
namespace {

using namespace portal;
const QString IFACE = QStringLiteral("org.freedesktop.portal.RemoteDesktop");

constexpr uint DEVICE_KEYBOARD = 1;
// Asks the portal for a restore token that stays valid until the user revokes it.
constexpr uint PERSIST_UNTIL_REVOKED = 2;
constexpr int CALL_WAIT_MS = 10000;
// Start waits for the person at the desktop to answer the consent dialog.
constexpr int START_WAIT_MS = 120000;

const logging::Logger& log() {
  static const logging::Logger logger = logging::get_logger("desktop");
  return logger;
}

// An empty path or an unreadable file gives an empty token; only the first line is used.
std::string read_token(const std::filesystem::path& file) {
  if (file.empty()) return {};
  std::ifstream in(file, std::ios::binary);
  std::string token;
  std::getline(in, token);
  return token;
}

// Waits on the calling thread for the Response of one portal request.
class ResponseWait final : public QObject {
  Q_OBJECT

 public:
  bool answered = false;
  // Starts at 2 so that an unanswered wait never counts as RESPONSE_OK.
  uint code = 2;
  QVariantMap results;

  // Returns at once when the Response already came during the blocking call.
  void wait(int ms) {
    if (answered) return;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop_ = &loop;
    loop.exec();
    loop_ = nullptr;
  }

 public slots:
  void response(uint c, const QVariantMap& r) {
    answered = true;
    code = c;
    results = r;
    if (loop_) loop_->quit();
  }

 private:
  QEventLoop* loop_ = nullptr;
};

}  // namespace

// A private bus connection and, once opened, the portal session on it.
class PortalKeyboard::Link {
 public:
  // name_ is declared before bus_, so it is already built when connectToBus uses it.
  Link()
      : name_(QStringLiteral("wortfang-remote-") + QUuid::createUuid().toString(QUuid::WithoutBraces)),
        bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name_)) {}
  ~Link() {
    if (!session_.isEmpty() && bus_.isConnected())
      bus_.call(QDBusMessage::createMethodCall(SERVICE, session_, SESSION_IFACE, QStringLiteral("Close")),
                QDBus::NoBlock);
    bus_ = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(name_);
  }

  // AvailableDeviceTypes comes wrapped in a variant and is tested as a bit mask; an error reply
  // counts as no keyboard.
  bool offers_keyboard() {
    if (!bus_.isConnected()) return false;
    auto get = QDBusMessage::createMethodCall(
        SERVICE, PATH, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << IFACE << QStringLiteral("AvailableDeviceTypes");
    const QDBusMessage reply = bus_.call(get, QDBus::Block, PRESENCE_WAIT_MS);
    if (reply.type() != QDBusMessage::ReplyMessage) return false;
    const uint types = reply.arguments().value(0).value<QDBusVariant>().variant().toUInt();
    return types & DEVICE_KEYBOARD;
  }

  // The three steps up to the user's consent; the restore token the portal gave, or nothing when
  // the session could not be had.
  std::optional<std::string> open(const std::string& restore_token) {
    ResponseWait created;
    // Each step stops at the first refusal or silence. session_ is set even if a later step fails,
    // so the destructor still closes it.
    request(QStringLiteral("CreateSession"), {},
            {{QStringLiteral("session_handle_token"), QStringLiteral("wortfang")}}, created, CALL_WAIT_MS);
    if (!created.answered || created.code != RESPONSE_OK) return refused("CreateSession", created);
    const QVariant handle = created.results.value(QStringLiteral("session_handle"));
    session_ = handle.userType() == qMetaTypeId<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path()
                                                                   : handle.toString();
    const QVariant session = QVariant::fromValue(QDBusObjectPath(session_));
    QVariantMap select{{QStringLiteral("types"), DEVICE_KEYBOARD},
                       {QStringLiteral("persist_mode"), PERSIST_UNTIL_REVOKED}};
    if (!restore_token.empty())
      select.insert(QStringLiteral("restore_token"), QString::fromStdString(restore_token));
    ResponseWait selected;
    request(QStringLiteral("SelectDevices"), {session}, select, selected, CALL_WAIT_MS);
    if (!selected.answered || selected.code != RESPONSE_OK) return refused("SelectDevices", selected);
    ResponseWait started;
    // The empty string fills the argument slot before the option map. This step gets the long wait
    // because of the consent dialog.
    request(QStringLiteral("Start"), {session, QString()}, {}, started, START_WAIT_MS);
    if (!started.answered || started.code != RESPONSE_OK) return refused("Start", started);
    // May be empty when the portal gave no token.
    return started.results.value(QStringLiteral("restore_token")).toString().toStdString();
  }

  bool notify(std::uint32_t keysym, bool up) {
    auto call = QDBusMessage::createMethodCall(SERVICE, PATH, IFACE, QStringLiteral("NotifyKeyboardKeysym"));
    // The last argument is the key state: 1 for pressed, 0 for released.
    call << QVariant::fromValue(QDBusObjectPath(session_)) << QVariantMap() << static_cast<int>(keysym)
         << uint(up ? 0 : 1);
    return bus_.call(call, QDBus::Block, CALL_WAIT_MS).type() == QDBusMessage::ReplyMessage;
  }

 private:
  std::optional<std::string> refused(const char* step, const ResponseWait& w) {
    if (w.answered)
      log().warning("RemoteDesktop-Portal: {} abgelehnt (Antwort {})", step, w.code);
    else
      log().warning("RemoteDesktop-Portal: keine Antwort auf {}", step);
    return std::nullopt;
  }

  // Calls a method that answers through a request object, listening before the call: the answer
  // may come before the call's own reply.
  void request(const QString& method, QList<QVariant> args, QVariantMap options, ResponseWait& w,
               int wait_ms) {
    const QString token = QStringLiteral("wortfang%1").arg(++tokens_);
    options.insert(QStringLiteral("handle_token"), token);
    QString sender = bus_.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    QString expected = PATH + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
    const auto slot = SLOT(response(uint, QVariantMap));
    bus_.connect(SERVICE, expected, REQUEST_IFACE, QStringLiteral("Response"), &w, slot);
    auto call = QDBusMessage::createMethodCall(SERVICE, PATH, IFACE, method);
    args.append(options);
    call.setArguments(args);
    const QDBusMessage reply = bus_.call(call, QDBus::Block, CALL_WAIT_MS);
    if (reply.type() == QDBusMessage::ReplyMessage) {
      const QString given = reply.arguments().value(0).value<QDBusObjectPath>().path();
      if (!given.isEmpty() && given != expected) {
        bus_.disconnect(SERVICE, expected, REQUEST_IFACE, QStringLiteral("Response"), &w, slot);
        expected = given;
        bus_.connect(SERVICE, expected, REQUEST_IFACE, QStringLiteral("Response"), &w, slot);
      }
      w.wait(wait_ms);
    } else {
      log().warning("RemoteDesktop-Portal: {} fehlgeschlagen ({})", method.toStdString(),
                    reply.errorMessage().toStdString());
    }
    bus_.disconnect(SERVICE, expected, REQUEST_IFACE, QStringLiteral("Response"), &w, slot);
  }

  QString name_;
  QDBusConnection bus_;
  QString session_;
  int tokens_ = 0;
};

// One run of input on the kept portal session.
class PortalSession final : public InputSession {
 public:
  explicit PortalSession(std::shared_ptr<PortalKeyboard> keyboard) : keyboard_(std::move(keyboard)) {}

  // delivered also counts keys skipped for having no keysym. On the first failed notify the run
  // stops, with delivered holding the events before it.
  SendResult send(std::span<const KeyEvent> events) override {
    SendResult r;
    for (const KeyEvent& e : events) {
      const auto keysym = portal_keysym(e);
      // A key without a name is left out rather than sent as something else.
      if (keysym && !keyboard_->notify(*keysym, e.up)) {
        r.error_code = LINK_BROKEN;
        return r;
      }
      ++r.delivered;
    }
    return r;
  }

 private:
  std::shared_ptr<PortalKeyboard> keyboard_;
};

// Both newline and carriage return become Return. Other characters go through xkbcommon's UTF-32
// lookup, and non-character events go through vk_keysym, where 0 means no keysym.
std::optional<std::uint32_t> portal_keysym(const KeyEvent& e) {
  if (e.kind == KeyEvent::Kind::character) {
    if (e.code == U'\n' || e.code == U'\r') return XKB_KEY_Return;
    // Halves of a UTF-16 pair are no characters of their own.
    if (e.code >= 0xD800 && e.code <= 0xDFFF) return std::nullopt;
    const xkb_keysym_t sym = xkb_utf32_to_keysym(e.code);
    if (sym == XKB_KEY_NoSymbol) return std::nullopt;
    return sym;
  }
  if (const std::uint32_t sym = vk_keysym(static_cast<int>(e.code))) return sym;
  return std::nullopt;
}

PortalKeyboard::PortalKeyboard(std::filesystem::path token_file) : token_file_(std::move(token_file)) {}

PortalKeyboard::~PortalKeyboard() = default;

// With a link already open, no new check is made. Otherwise a temporary Link probes the portal and
// is disconnected right away.
bool PortalKeyboard::offered() {
  if (!QCoreApplication::instance()) return false;
  std::lock_guard lock(mutex_);
  if (link_) return true;
  return Link().offers_keyboard();
}

// The lock is held through the whole opening, including up to START_WAIT_MS for the consent
// dialog, so other callers of notify, offered or begin wait that long.
std::unique_ptr<InputSession> PortalKeyboard::begin(const char* notice) {
  std::lock_guard lock(mutex_);
  if (link_) return std::make_unique<PortalSession>(shared_from_this());
  if (declined_ || !QCoreApplication::instance()) throw InputUnavailable(notice);
  auto link = std::make_unique<Link>();
  if (!link->offers_keyboard()) throw InputUnavailable(notice);
  const auto token = link->open(read_token(token_file_));
  if (!token) {
    // Remembered so that later calls throw without showing the consent dialog again.
    declined_ = true;
    throw InputUnavailable(notice);
  }
  // The token is saved only when the portal gave one and a file is set. A failed save is logged,
  // and the session is still used.
  if (!token->empty() && !token_file_.empty()) {
    try {
      replace_file_atomically(token_file_, *token);
    } catch (const std::filesystem::filesystem_error& e) {
      log().warning("Die Zustimmung des RemoteDesktop-Portals konnte nicht gespeichert werden: {}",
                    logging::logged_reason(e.code()));
    }
  }
  log().info("RemoteDesktop-Portal: Sitzung geöffnet");
  link_ = std::move(link);
  return std::make_unique<PortalSession>(shared_from_this());
}

// A refused keysym drops the link under the lock, so every later notify returns false until begin
// opens a new one.
bool PortalKeyboard::notify(std::uint32_t keysym, bool up) {
  std::lock_guard lock(mutex_);
  if (!link_) return false;
  if (link_->notify(keysym, up)) return true;
  // Revoked or the portal went away: the next run of input opens a new session.
  log().warning("RemoteDesktop-Portal: Tastendruck abgelehnt, die Sitzung wird neu geöffnet");
  link_.reset();
  return false;
}

std::shared_ptr<PortalKeyboard> portal_keyboard() {
  // A function-local static: one keyboard for the whole process, built on the first call; C++
  // makes that first construction thread-safe.
  static const auto keyboard = std::make_shared<PortalKeyboard>(input_consent_file());
  return keyboard;
}

}  // namespace wortfang::platform::wayland

#include "portal_input.moc"
