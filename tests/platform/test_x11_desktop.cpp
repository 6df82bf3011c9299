// The X11 desktop on the headless X server, checked with xclip, xdotool and the line-edit helper: its
// run of the desktop contract, and what only X11 has (spare keycodes, ping answers, Caps Lock).
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "platform/child_process.h"
#include "platform/desktop_contract.h"
#include "support/test_support.h"
#include "wortfang/base/utf8.h"
#include "wortfang/platform/desktop.h"
#include "wortfang/platform/x11/x11_input.h"
#include "wortfang/platform/x11/xcb_link.h"
#include "wortfang/text/clipboard.h"

namespace wortfang::clipboard {
namespace {

using namespace std::chrono_literals;
using test::DesktopContract;

const std::string GERMAN = "Grüße, 5 € – ok 😀";

std::string xclip_out() {
  return test::run_output("xclip -o -selection clipboard 2>/dev/null");
}

// Every keysym of the server's core keymap, keycode by keycode.
std::vector<xcb_keysym_t> server_keymap() {
  auto link = platform::x11::Link::open();
  if (!link) return {};
  const auto keymap = platform::x11::Keymap::fetch(link->conn());
  std::vector<xcb_keysym_t> out;
  for (int k = 8; k < 256; ++k)
    for (int c = 0; c < keymap.per_keycode(); ++c)
      out.push_back(keymap.sym(static_cast<xcb_keycode_t>(k), c));
  return out;
}

// Distinct characters of `text` that have no key on the server's keymap, and the spare keycodes.
std::pair<std::size_t, std::size_t> off_keymap_and_spare(const std::string& text) {
  auto link = platform::x11::Link::open();
  if (!link) return {0, 0};
  const auto keymap = platform::x11::Keymap::fetch(link->conn());
  std::set<char32_t> off;
  for (char32_t c : wortfang::utf8_decode(text))
    if (!keymap.place_of(platform::x11::keysym_for_char(c))) off.insert(c);
  return {off.size(), keymap.spare().size()};
}

// Every change of a spare keycode makes each client, the window manager too, read the keymap
// again: after a long text the window manager may take seconds to catch up. A window it still
// lists but that is gone shows that it has not; a new window meanwhile would get no focus.
void wait_for_window_manager() {
  auto link = platform::x11::Link::open();
  if (!link) return;
  auto* c = link->conn();
  const xcb_atom_t list = link->atom("_NET_CLIENT_LIST", true);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (list != XCB_ATOM_NONE && std::chrono::steady_clock::now() < deadline) {
    platform::x11::Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, link->root(), list, XCB_ATOM_WINDOW, 0, 1024), nullptr));
    if (!reply) return;
    const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
    bool stale = false;
    for (int i = 0; i < xcb_get_property_value_length(reply.get()) / 4 && !stale; ++i) {
      platform::x11::Reply<xcb_get_window_attributes_reply_t> attributes(
          xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, windows[i]), nullptr));
      stale = !attributes;
    }
    if (!stale) return;
    std::this_thread::sleep_for(50ms);
  }
}

bool caps_lock_on() {
  auto link = platform::x11::Link::open();
  if (!link) return false;
  platform::x11::Reply<xcb_query_pointer_reply_t> reply(
      xcb_query_pointer_reply(link->conn(), xcb_query_pointer(link->conn(), link->root()), nullptr));
  return reply && (reply->mask & XCB_MOD_MASK_LOCK);
}

// Starts the line-edit helper and waits until its window has the focus.
std::unique_ptr<test::Child> lineedit_window(const std::vector<std::string>& options = {}) {
  wait_for_window_manager();
  std::vector<std::string> argv{test::built_program("wortfang-test-lineedit")};
  argv.insert(argv.end(), options.begin(), options.end());
  auto c = test::Child::spawn(argv);
  if (!c) return nullptr;
  if (!c->wait_for_line([](const std::string& l) { return l.rfind("READY", 0) == 0; }, 15.0)) return nullptr;
  return c;
}

class X11Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    WORTFANG_REQUIRE_DESKTOP();
    platform::set_desktop(nullptr);
  }
  std::unique_ptr<test::Child> helper(const std::vector<std::string>& options = {}) {
    return lineedit_window(options);
  }
};

TEST_F(X11Desktop, TypingDeliversTwoLinesIntact) {
  auto h = helper();
  ASSERT_TRUE(h);
  const std::string text = GERMAN + "\r\nzweite Zeile: ÄÖÜ ẞ ñ ç → ✓ 中文 Tab\tEnde";
  const std::string want = GERMAN + "\nzweite Zeile: ÄÖÜ ẞ ñ ç → ✓ 中文 Tab\tEnde";
  EXPECT_TRUE(type_text(text, 0, 1.0));
  EXPECT_EQ(test::lineedit_content(*h, want), test::lineedit_escaped(want));
}

struct TypingCase {
  const char* name;
  std::string text;
};

std::string twice(const std::string& s) {
  return s + " " + s;
}

class TypingIntoABusyWindow : public X11Desktop, public ::testing::WithParamInterface<TypingCase> {};

// The window spends a few milliseconds on every key before Qt reads it, so that typed keys queue up
// behind each change of the keymap.
TEST_P(TypingIntoABusyWindow, EveryCharacterArrivesAndTheKeymapIsBackAtTheEnd) {
  const std::string& text = GetParam().text;
  const auto [off_keymap, spare] = off_keymap_and_spare(text);
  ASSERT_GT(spare, 0u);
  ASSERT_GT(off_keymap, spare) << "the text must need the spare keycodes more than once";
  const auto before = server_keymap();
  auto h = helper({"--busy", "4"});
  ASSERT_TRUE(h);
  EXPECT_TRUE(type_text(text, 0, 1.0));
  EXPECT_TRUE(server_keymap() == before) << "spare keycodes still carry characters";
  EXPECT_EQ(test::lineedit_content(*h, text, 30.0), test::lineedit_escaped(text));
  auto link = platform::x11::Link::open();
  ASSERT_TRUE(link);
  EXPECT_TRUE(platform::x11::query_keys(link->conn()) == (std::array<std::uint8_t, 32>{}))
      << "a key stayed down";
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, TypingIntoABusyWindow,
    ::testing::Values(
        TypingCase{"Russian", twice("Съешь же ещё этих мягких французских булок, да выпей чаю. "
                                    "ШИРОКАЯ ЭЛЕКТРИФИКАЦИЯ ЮЖНЫХ ГУБЕРНИЙ ДАСТ МОЩНЫЙ ТОЛЧОК ПОДЪЁМУ.")},
        TypingCase{"Greek", twice("Ξεσκεπάζω την ψυχοφθόρα βδελυγμία. ΤΑΧΙΣΤΗ ΑΛΩΠΗΞ ΒΑΦΗΣ ΨΗΜΕΝΗ ΓΗ, "
                                  "ΔΡΑΣΚΕΛΙΖΕΙ ΥΠΕΡ ΝΩΘΡΟΥ ΚΥΝΟΣ.")},
        TypingCase{
            "CJK",
            twice("我们今天在这里讨论语音识别的问题。这个程序可以在本地识别语音，然后把文字放到剪贴板上，"
                  "再把它输入到当前的窗口里。日本語の文章も少し入れます：今日は良い天気ですね。"
                  "한국어도 조금 넣습니다. 大家好，谢谢！")},
        TypingCase{"GermanAndEmoji", twice("Grüße aus Köln – „Übermaß“ & Öl: äöüß ÄÖÜẞ 5 € 😀 🎉 👍 🙂 "
                                           "🚀 "
                                           "✓ "
                                           "→ « » … ° ² ³ µ ✗ ♥ ☀ 🌍")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(X11Desktop, CapsLockChangesNoCaseAndStaysOn) {
  ASSERT_EQ(std::system("xdotool key Caps_Lock"), 0);
  ASSERT_TRUE(caps_lock_on());
  auto h = helper();
  const std::string text = "Hallo Welt, Ärger über Жуков и ΑΒΓ δεζ: abc XYZ";
  const bool typed = h && type_text(text, 0, 1.0);
  const std::string got = h ? test::lineedit_content(*h, text) : std::string();
  const bool still_on = caps_lock_on();
  ASSERT_EQ(std::system("xdotool key Caps_Lock"), 0);
  ASSERT_TRUE(h);
  EXPECT_TRUE(typed);
  EXPECT_EQ(got, test::lineedit_escaped(text));
  EXPECT_TRUE(still_on);
  EXPECT_FALSE(caps_lock_on());
}

// A tab goes in as a character: a form's multi-line field keeps it and the focus does not move on
// to the next field. (A one-line Qt field takes no tab from the keyboard at all, but keeps the focus.)
TEST_F(X11Desktop, TabIsTypedIntoTheFieldAndTheFocusStays) {
  auto h = helper({"--form"});
  ASSERT_TRUE(h);
  const std::string text = "Name:\tWert\t\tEnde";
  EXPECT_TRUE(type_text(text, 0, 1.0));
  std::vector<std::string> other;
  const auto got = h->wait_for_line(
      [&](const std::string& l) {
        if (l.rfind("FOCUS", 0) == 0 || l.rfind("TEXT2", 0) == 0) other.push_back(l);
        return l == "TEXT " + test::lineedit_escaped(text);
      },
      10.0);
  EXPECT_TRUE(got.has_value());
  EXPECT_TRUE(other.empty()) << other.front();
}

// A run killed while typing leaves spare keycodes carrying characters; the next start gives them
// back, or they would be missing for typing later.
TEST_F(X11Desktop, KeycodesLeftByAKilledRunAreGivenBackAtTheNextStart) {
  const auto before = server_keymap();
  {
    auto h = helper({"--busy", "40"});
    ASSERT_TRUE(h);
    auto typist = test::Child::spawn({test::built_program("wortfang-test-typist"),
                                      "Широкая электрификация южных губерний даст мощный толчок"});
    ASSERT_TRUE(typist);
    // The window reads one key in 40 ms: half a second in, the typist waits for it to catch up.
    std::this_thread::sleep_for(600ms);
    ::kill(typist->pid(), SIGKILL);
    ASSERT_TRUE(typist->wait_exit(5.0));
  }
  ASSERT_FALSE(server_keymap() == before) << "the killed run left nothing to repair";
  auto next = test::Child::spawn({test::built_program("wortfang-test-typist"), ""});
  ASSERT_TRUE(next);
  EXPECT_EQ(next->read_line(10.0), "TYPED 1");
  EXPECT_TRUE(server_keymap() == before);
}

// A window that says it answers pings but never reads its events, as a hung program's: whether it
// read the typed keys cannot be known.
class SilentWindow {
 public:
  SilentWindow() : link_(platform::x11::Link::open()) {
    if (!link_) return;
    auto* c = link_->conn();
    window_ = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, link_->root(), 100, 100, 300, 80, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t protocols[] = {link_->atom("WM_DELETE_WINDOW"), link_->atom("_NET_WM_PING")};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, link_->atom("WM_PROTOCOLS"), XCB_ATOM_ATOM, 32, 2,
                        protocols);
    xcb_map_window(c, window_);
    link_->sync();
  }
  // Waits until the window has the keyboard focus.
  bool focused() {
    if (!link_) return false;
    auto* c = link_->conn();
    for (int i = 0; i < 100; ++i) {
      platform::x11::Reply<xcb_get_input_focus_reply_t> focus(
          xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
      if (focus && focus->focus == window_) return true;
      xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
      link_->sync();
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  xcb_window_t window() const { return window_; }

 private:
  std::unique_ptr<platform::x11::Link> link_;
  xcb_window_t window_ = XCB_NONE;
};

// Ping answers as a window manager's reach the root window: its own pings, numbered 1, 2, 3 …,
// answered by `named`. Sent over and over until the end of the scope.
class ForeignPingAnswers {
 public:
  explicit ForeignPingAnswers(xcb_window_t named) {
    thread_ = std::thread([this, named] {
      auto link = platform::x11::Link::open();
      if (!link) return;
      auto* c = link->conn();
      xcb_client_message_event_t pong{};
      pong.response_type = XCB_CLIENT_MESSAGE;
      pong.format = 32;
      pong.window = link->root();
      pong.type = link->atom("WM_PROTOCOLS");
      pong.data.data32[0] = link->atom("_NET_WM_PING");
      pong.data.data32[2] = named;
      while (!stop_) {
        for (std::uint32_t n = 1; n <= 64; ++n) {
          pong.data.data32[1] = n;
          xcb_send_event(c, 0, link->root(),
                         XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                         reinterpret_cast<const char*>(&pong));
        }
        link->sync();
        std::this_thread::sleep_for(20ms);
      }
    });
  }
  ~ForeignPingAnswers() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct ForeignAnswerCase {
  const char* name;
  bool names_the_target;  // else another window
};
void PrintTo(const ForeignAnswerCase& c, std::ostream* os) {
  *os << c.name;
}

class ForeignPingAnswer : public X11Desktop, public ::testing::WithParamInterface<ForeignAnswerCase> {};

// Characters off the keymap are typed on spare keycodes, which change only once the window proved
// by its own answer that it read every key: an answer to anyone else's ping is no such proof.
TEST_P(ForeignPingAnswer, DoesNotConfirmTheTypedKeys) {
  wait_for_window_manager();
  SilentWindow other;
  SilentWindow target;
  ASSERT_TRUE(target.focused());
  const auto before = server_keymap();
  const auto t0 = std::chrono::steady_clock::now();
  bool confirmed = true;
  {
    ForeignPingAnswers answers(GetParam().names_the_target ? target.window() : other.window());
    std::this_thread::sleep_for(100ms);
    confirmed = type_text("Жуков 漢字", 0, 0.0);
  }
  EXPECT_FALSE(confirmed) << "a foreign answer was taken for the target's";
  EXPECT_GE(std::chrono::steady_clock::now() - t0, platform::x11::TARGET_ANSWER_TIMEOUT);
  // Unconfirmed keycodes go back after a while, not at once.
  std::this_thread::sleep_for(platform::x11::KEYMAP_RESTORE_DELAY + 1s);
  EXPECT_TRUE(server_keymap() == before) << "spare keycodes still carry characters";
}

INSTANTIATE_TEST_SUITE_P(Answers, ForeignPingAnswer,
                         ::testing::Values(ForeignAnswerCase{"FromAnotherWindow", false},
                                           ForeignAnswerCase{"FromTheTargetToAWindowManagersPing", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(X11Desktop, TypingWaitsForHeldModifiersAndReleasesThem) {
  auto h = helper();
  ASSERT_TRUE(h);
  ASSERT_EQ(std::system("xdotool keydown alt"), 0);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(type_text("abc", 0, 0.2));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 200ms);
  // Alt went up as part of the batch, so the letters arrived as plain text.
  EXPECT_FALSE(platform::desktop()->key_is_down(platform::VK_MENU));
  EXPECT_EQ(test::lineedit_content(*h, "abc"), "abc");
}

TEST_F(X11Desktop, ForegroundProcessNamesTheHelper) {
  auto h = helper();
  ASSERT_TRUE(h);
  EXPECT_EQ(foreground_process(), "wortfang-test-lineedit (PID " + std::to_string(h->pid()) + ")");
  EXPECT_EQ(foreground_is_elevated(), std::nullopt);
}

// --- the desktop contract on X11: xclip, the line-edit helper, xdotool, a grab on a connection of its own

std::string xdotool_key(int vk) {
  switch (vk) {
    case platform::VK_CONTROL:
      return "ctrl";
    case platform::VK_MENU:
      return "alt";
    case platform::VK_SHIFT:
      return "shift";
    case platform::VK_LWIN:
      return "super";
    default:
      return vk >= 0x70 && vk <= 0x7B ? "F" + std::to_string(vk - 0x6F) : "";
  }
}

// For the X server a grab on another connection is another client's.
class OtherConnectionGrab final : public test::HeldCombination {
 public:
  OtherConnectionGrab(unsigned mods, int vk) : source_(platform::native_desktop()->hotkey_source()) {
    ok_ = source_->grab(mods, vk).ok();
  }
  bool ok() const override { return ok_; }

 private:
  std::unique_ptr<platform::HotkeySource> source_;
  bool ok_ = false;
};

class X11Backend final : public test::ContractBackend {
 public:
  X11Backend() { platform::set_desktop(nullptr); }
  std::shared_ptr<platform::Desktop> desktop() override { return platform::native_desktop(); }
  std::string other_reads_clipboard() override { return xclip_out(); }
  void other_sets_clipboard(const std::string& text) override {
    // xclip keeps serving the selection in the background until someone else takes it.
    test::write_file(dir_ / "clip.txt", text);
    ASSERT_EQ(std::system(("xclip -i -selection clipboard " + (dir_ / "clip.txt").string()).c_str()), 0);
  }
  std::unique_ptr<test::FocusedField> focused_field() override {
    auto window = lineedit_window();
    return window ? std::make_unique<test::LineEditField>(std::move(window)) : nullptr;
  }
  std::unique_ptr<test::HeldCombination> other_holds(unsigned mods, int vk) override {
    return std::make_unique<OtherConnectionGrab>(mods, vk);
  }
  void user_presses(unsigned mods, int vk) override {
    std::string combo;
    if (mods & platform::MOD_CONTROL) combo += "ctrl+";
    if (mods & platform::MOD_ALT) combo += "alt+";
    if (mods & platform::MOD_SHIFT) combo += "shift+";
    if (mods & platform::MOD_WIN) combo += "super+";
    ASSERT_EQ(std::system(("xdotool key " + combo + xdotool_key(vk)).c_str()), 0);
  }
  void user_key(int vk, bool up) override {
    ASSERT_EQ(std::system(((up ? "xdotool keyup " : "xdotool keydown ") + xdotool_key(vk)).c_str()), 0);
  }

 private:
  test::TempDir dir_;
};

std::string without_x11_rig() {
  return test::desktop_rig() ? std::string() : "no headless desktop (run scripts/test)";
}

INSTANTIATE_TEST_SUITE_P(X11, DesktopContract,
                         ::testing::Values(test::ContractBackendFactory{"X11", &without_x11_rig,
                                                                        &test::make_backend<X11Backend>}),
                         test::contract_name);

}  // namespace
}  // namespace wortfang::clipboard
