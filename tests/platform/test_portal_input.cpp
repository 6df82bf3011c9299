// Typing through the RemoteDesktop portal, against a stand-in portal on a private bus of the test's
// own: a real portal backend cannot grant input without a person confirming it at the desktop.
#include "wortfang/platform/wayland/portal_input.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>

#include <mutex>

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include "support/portal_standin.h"
#include "support/test_support.h"

namespace wortfang::platform::wayland {
namespace {

const QString PATH = test::PortalStandIn::PATH;
const QString IFACE = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
// The notice is the text begin must carry in its InputUnavailable when input is refused.
const char* NOTICE = "nicht eingefügt";

// The portal's side: records the session's steps and the keys sent.
class StandInPortal final : public QDBusVirtualObject {
 public:
  // start_answer 0 accepts the Start step and hands out token_to_give. Other values refuse it.
  uint start_answer = 0;
  QString token_to_give = QStringLiteral("token-1");

  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& m, const QDBusConnection& connection) override {
    std::lock_guard lock(mutex_);
    // Any Get is taken as the version query. RemoteDesktop answers version 3 and every other
    // interface gets InvalidArgs.
    if (m.member() == QStringLiteral("Get")) {
      if (m.arguments().value(0).toString() == IFACE)
        connection.send(m.createReply(QVariant::fromValue(QDBusVariant(uint(3)))));
      else
        connection.send(m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"), "nein"));
      return true;
    }
    // Calls on other interfaces, such as closing a session, just succeed.
    if (m.interface() != IFACE) {
      connection.send(m.createReply());
      return true;
    }
    // Every RemoteDesktop call is logged, keysym notifications included. Tests filter the
    // notifications out when checking the session steps.
    steps_.push_back(m.member().toStdString());
    if (m.member() == QStringLiteral("NotifyKeyboardKeysym")) {
      // Argument 2 is the keysym and argument 3 the state, 1 for press and 0 for release.
      keys_.push_back(
          {static_cast<std::uint32_t>(m.arguments().value(2).toInt()), m.arguments().value(3).toUInt()});
      connection.send(m.createReply());
      return true;
    }
    const QVariantMap options = qdbus_cast<QVariantMap>(m.arguments().last());
    QVariantMap results;
    uint code = 0;
    if (m.member() == QStringLiteral("CreateSession")) {
      results.insert(QStringLiteral("session_handle"), PATH + QStringLiteral("/session/s"));
    } else if (m.member() == QStringLiteral("SelectDevices")) {
      select_ = options;
    } else if (m.member() == QStringLiteral("Start")) {
      code = start_answer;
      // A token is only handed out on success, so a refusal leaves nothing to store.
      if (code == 0) results.insert(QStringLiteral("restore_token"), token_to_give);
    }
    test::PortalStandIn::answer_request(m, connection, code, results);
    return true;
  }

  std::vector<std::string> steps() {
    std::lock_guard lock(mutex_);
    return steps_;
  }
  std::vector<std::pair<std::uint32_t, uint>> keys() {
    std::lock_guard lock(mutex_);
    return keys_;
  }
  QVariantMap select() {
    std::lock_guard lock(mutex_);
    return select_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> steps_;
  std::vector<std::pair<std::uint32_t, uint>> keys_;
  QVariantMap select_;
};

[[maybe_unused]] const auto* const g_environment =
    ::testing::AddGlobalTestEnvironment(new test::PrivateBusEnvironment);

class RemoteDesktop : public ::testing::Test {
 protected:
  void serve() {
    portal_ = std::make_unique<StandInPortal>();
    standin_.serve(portal_.get());
  }

  std::filesystem::path token_file() const { return dir_.path() / "remote-desktop-token"; }

  test::TempDir dir_;
  std::unique_ptr<StandInPortal> portal_;
  test::PortalStandIn standin_;  // stops serving before the portal goes
};

using Keys = std::vector<std::pair<std::uint32_t, uint>>;

// Expected keys for tapping each keysym: a press (1) and then a release (0).
Keys tapped(std::initializer_list<std::uint32_t> syms) {
  Keys out;
  for (auto s : syms) {
    out.push_back({s, 1});
    out.push_back({s, 0});
  }
  return out;
}

// Each character is sent key-down, then key-up.
std::vector<KeyEvent> typed(const std::u32string& text) {
  std::vector<KeyEvent> out;
  for (char32_t c : text) {
    out.push_back(KeyEvent::character(c, false));
    out.push_back(KeyEvent::character(c, true));
  }
  return out;
}

TEST_F(RemoteDesktop, OpensOneSessionAndSendsKeysymsPressThenRelease) {
  serve();
  auto keyboard = std::make_shared<PortalKeyboard>(token_file());
  // offered is true because the version query succeeds.
  EXPECT_TRUE(keyboard->offered());
  {
    auto session = keyboard->begin(NOTICE);
    const auto events = typed(U"Grüße 😀\n");
    const SendResult r = session->send(events);
    EXPECT_EQ(r.delivered, events.size());
    EXPECT_EQ(r.error_code, 0);
  }
  // ASCII letters stay their own keysym, while ü and ß get named keysyms. A code point without
  // one, like U+1F600, becomes 0x01000000 plus the code point (0x0101F600), and '\n' becomes
  // Return.
  EXPECT_EQ(portal_->keys(), tapped({'G', 'r', XKB_KEY_udiaeresis, XKB_KEY_ssharp, 'e', XKB_KEY_space,
                                     0x0101F600, XKB_KEY_Return}));
  // The paste shortcut on a second run of input: the session is kept, not asked for again.
  const std::vector<KeyEvent> paste{KeyEvent::key(VK_CONTROL, false), KeyEvent::key(VK_V, false),
                                    KeyEvent::key(VK_V, true), KeyEvent::key(VK_CONTROL, true)};
  const auto before = portal_->keys().size();
  // A second begin on the same keyboard reuses the session. The steps below show each step taken
  // only once.
  ASSERT_EQ(keyboard->begin(NOTICE)->send(paste).delivered, paste.size());
  const Keys all = portal_->keys();
  EXPECT_EQ(Keys(all.begin() + static_cast<long>(before), all.end()),
            (Keys{{XKB_KEY_Control_L, 1}, {XKB_KEY_v, 1}, {XKB_KEY_v, 0}, {XKB_KEY_Control_L, 0}}));
  std::vector<std::string> steps = portal_->steps();
  steps.erase(std::remove(steps.begin(), steps.end(), "NotifyKeyboardKeysym"), steps.end());
  EXPECT_EQ(steps, (std::vector<std::string>{"CreateSession", "SelectDevices", "Start"}));
  const QVariantMap select = portal_->select();
  // The device selection asks for types 1 and persist_mode 2.
  EXPECT_EQ(select.value("types").toUInt(), 1u);
  EXPECT_EQ(select.value("persist_mode").toUInt(), 2u);
  // The first run has no token file, so there is no token to hand in.
  EXPECT_FALSE(select.contains("restore_token"));
}

TEST_F(RemoteDesktop, KeepsTheRestoreTokenForTheNextRun) {
  serve();
  std::make_shared<PortalKeyboard>(token_file())->begin(NOTICE);
  ASSERT_TRUE(std::filesystem::exists(token_file()));
  EXPECT_EQ(test::read_file(token_file()), "token-1");
  // The stored token may be read and written by its owner only.
  EXPECT_EQ(std::filesystem::status(token_file()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The next run hands the token in and keeps the new one the portal gives.
  portal_->token_to_give = QStringLiteral("token-2");
  std::make_shared<PortalKeyboard>(token_file())->begin(NOTICE);
  // The second keyboard hands in token-1 and replaces the file with the new token-2.
  EXPECT_EQ(portal_->select().value("restore_token").toString(), QStringLiteral("token-1"));
  EXPECT_EQ(test::read_file(token_file()), "token-2");
}

TEST_F(RemoteDesktop, RefusalMeansInputUnavailableAndStoresNothing) {
  serve();
  // Both refusal codes are tried, each on a fresh keyboard with two attempts.
  for (uint answer : {1u, 2u}) {
    portal_->start_answer = answer;
    auto keyboard = std::make_shared<PortalKeyboard>(token_file());
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        keyboard->begin(NOTICE);
        ADD_FAILURE() << "no refusal on answer " << answer;
      } catch (const InputUnavailable& e) {
        // The exception carries the notice given to begin.
        EXPECT_STREQ(e.what(), NOTICE);
      }
    }
    EXPECT_FALSE(std::filesystem::exists(token_file()));
  }
  // Asked once per keyboard: the second attempt of each did not ask again.
  const auto steps = portal_->steps();
  // Two Start calls for two keyboards and four attempts: each keyboard remembers its refusal
  // instead of asking again.
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "Start"), 2);
}

TEST_F(RemoteDesktop, NoPortalMeansInputUnavailable) {
  // Nothing is served on the bus here, so the version query fails.
  auto keyboard = std::make_shared<PortalKeyboard>(token_file());
  EXPECT_FALSE(keyboard->offered());
  EXPECT_THROW(keyboard->begin(NOTICE), InputUnavailable);
  EXPECT_FALSE(std::filesystem::exists(token_file()));
}

struct KeysymCase {
  KeyEvent event;
  std::optional<std::uint32_t> keysym;
};

TEST(PortalKeysym, NamesKeysAndCharacters) {
  const std::vector<KeysymCase> cases{
      {KeyEvent::key(VK_RETURN, false), XKB_KEY_Return},
      {KeyEvent::key(VK_TAB, true), XKB_KEY_Tab},
      {KeyEvent::key(VK_BACK, false), XKB_KEY_BackSpace},
      {KeyEvent::key(VK_SHIFT, false), XKB_KEY_Shift_L},
      {KeyEvent::key(VK_MENU, false), XKB_KEY_Alt_L},
      {KeyEvent::key(VK_LWIN, false), XKB_KEY_Super_L},
      {KeyEvent::key('A', false), XKB_KEY_a},
      {KeyEvent::key('Z', false), XKB_KEY_z},
      {KeyEvent::key('0', false), XKB_KEY_0},
      {KeyEvent::key(0x20, false), XKB_KEY_space},
      {KeyEvent::key('@', false), std::nullopt},
      {KeyEvent::key(0x7F, false), std::nullopt},
      {KeyEvent::character(U'\r', false), XKB_KEY_Return},
      {KeyEvent::character(U'\t', false), XKB_KEY_Tab},
      {KeyEvent::character(U'€', false), XKB_KEY_EuroSign},
      {KeyEvent::character(0x10FFFD, false), 0x0110FFFD},
      {KeyEvent::character(0x10FFFF, false), std::nullopt},
      {KeyEvent::character(0x110000, false), std::nullopt},
      {KeyEvent::character(0xD800, false), std::nullopt},
  };
  // Key events map virtual keys: upper-case letters give lower-case keysyms, and '@' and 0x7F give
  // none. Characters map \r and \t to Return and Tab and € to EuroSign. Any other code point up to
  // 0x10FFFD is offset by 0x01000000. The noncharacter 0x10FFFF, anything past the Unicode range
  // and a surrogate give none.
  for (const auto& c : cases) EXPECT_EQ(portal_keysym(c.event), c.keysym) << c.event.code;
}

}  // namespace
}  // namespace wortfang::platform::wayland
