// The Wayland desktop in the rig's headless sway session, checked with wl-paste/wl-copy and the
// line-edit helper running as a native Wayland client: its run of the desktop contract, and what
// only Wayland has (keymap uploads, a stopped compositor, missing protocols).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <QCoreApplication>

#include <xkbcommon/xkbcommon-keysyms.h>
#include "platform/child_process.h"
#include "platform/desktop_contract.h"
#include "support/test_support.h"
#include "wortfang/base/utf8.h"
#include "wortfang/platform/desktop.h"

#include "wortfang/platform/wayland/connection.h"
#include "wortfang/platform/wayland/data_control.h"
#include "wortfang/platform/wayland/virtual_keyboard.h"
#include "wortfang/platform/wayland/wl_desktop.h"
#include "wortfang/text/clipboard.h"

namespace wortfang::platform::wayland {
namespace {

using namespace std::chrono_literals;
using test::DesktopContract;

const std::string CLIPBOARD_TEXT = "Grüße – 漢字 😀";
const std::string TYPED_TEXT = "Grüße ñ 😀";

std::string wl_paste() {
  return test::run_output("timeout 5 wl-paste --no-newline 2>/dev/null");
}

// More distinct characters than one keymap holds, with a line break and umlauts at both ends.
std::string many_distinct_characters() {
  std::u32string cps = U"Ärger: ";
  for (char32_t c = 0x4E00; c < 0x4E00 + KEYMAP_SLOTS + 60; ++c) cps += c;
  cps += U"\nÜbermorgen ß 😀";
  return utf8_encode(cps);
}

// The compositor's process, as the kernel names it for its socket.
pid_t compositor_pid() {
  const std::string path = test::wayland_rig();
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return 0;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  ucred peer{};
  socklen_t size = sizeof peer;
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                  ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
  ::close(fd);
  return ok ? peer.pid : 0;
}

// The compositor held still for the scope, as a busy or hung one: requests wait unread on its socket.
class StoppedCompositor {
 public:
  StoppedCompositor() : pid_(compositor_pid()) {
    if (pid_ > 0 && ::kill(pid_, SIGSTOP) != 0) pid_ = 0;
  }
  ~StoppedCompositor() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
  }
  bool stopped() const { return pid_ > 0; }

 private:
  pid_t pid_;
};

// Another client's text reaches us in its own time: asks `read` until it gives `want` (or 5 s
// have passed) and returns the last answer.
template <class Read>
auto read_until(const Read& read, const std::string& want) {
  decltype(read()) got;
  for (int i = 0; i < 50 && got != want; ++i) {
    std::this_thread::sleep_for(100ms);
    got = read();
  }
  return got;
}

std::size_t open_fds() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A keyboard that stays, as a user's real one does: without any, the seat has no keyboard and no
// window gets the keyboard focus.
std::unique_ptr<VirtualKeyboard> resident_keyboard() {
  auto keyboard = VirtualKeyboard::create();
  auto keymap = build_keymap({XKB_KEY_a});
  if (!keyboard || !keymap || !keyboard->upload(*keymap)) return nullptr;
  return keyboard;
}

// The line-edit helper as a native Wayland window, once it has the keyboard focus.
std::unique_ptr<test::Child> lineedit_window() {
  auto c = test::Child::spawn(
      {"/usr/bin/env", "QT_QPA_PLATFORM=wayland", test::built_program("wortfang-test-lineedit")});
  if (!c) return nullptr;
  if (!c->wait_for_line([](const std::string& l) { return l.rfind("READY", 0) == 0; }, 20.0)) return nullptr;
  return c;
}

class WaylandDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WORTFANG_REQUIRE_WAYLAND();
    ::setenv("WAYLAND_DISPLAY", test::wayland_rig().c_str(), 1);
    desktop_ = std::make_shared<WaylandDesktop>(WaylandDesktop::Use{});
    platform::set_desktop(desktop_);
  }
  void TearDown() override { platform::set_desktop(nullptr); }

  void plug_in_keyboard() {
    resident_ = resident_keyboard();
    ASSERT_TRUE(resident_);
  }

  std::unique_ptr<test::Child> helper() {
    plug_in_keyboard();
    return lineedit_window();
  }

  std::unique_ptr<VirtualKeyboard> resident_;
  std::shared_ptr<WaylandDesktop> desktop_;
};

TEST_F(WaylandDesktopTest, ClipboardIsKeptUntilAnotherClientTakesIt) {
  clipboard::set_text(CLIPBOARD_TEXT);
  std::this_thread::sleep_for(1500ms);  // no window of ours, no focus: still served
  EXPECT_EQ(wl_paste(), CLIPBOARD_TEXT);
  // wl-copy serves from the background until someone else takes the clipboard.
  ASSERT_EQ(std::system("printf 'von wl-copy: Äpfel 😀' | timeout 5 wl-copy"), 0);
  EXPECT_EQ(read_until([&] { return desktop_->clipboard_text(); }, "von wl-copy: Äpfel 😀"),
            "von wl-copy: Äpfel 😀");
  EXPECT_EQ(wl_paste(), "von wl-copy: Äpfel 😀");
  clipboard::set_text("danach");  // take it back, so that wl-copy ends
  EXPECT_EQ(wl_paste(), "danach");
}

// A caller that gave up was told that the text is not on the clipboard: neither its request nor
// one still running when it gave up may put it there later.
TEST_F(WaylandDesktopTest, TimedOutWriteNeverTakesTheClipboardLater) {
  const std::string first = "zu spät: erster Versuch", second = "zu spät: zweiter Versuch";
  ASSERT_EQ(std::system("printf 'vorher' | timeout 5 wl-copy"), 0);
  ASSERT_EQ(read_until([&] { return desktop_->clipboard_text(); }, "vorher"), "vorher");
  {
    StoppedCompositor stopped;
    ASSERT_TRUE(stopped.stopped());
    // The first is sent and waits for the compositor's answer; the second waits behind it.
    EXPECT_FALSE(desktop_->try_set_clipboard(first));
    EXPECT_FALSE(desktop_->try_set_clipboard(second));
  }
  std::this_thread::sleep_for(1s);
  const std::string now = wl_paste();
  EXPECT_NE(now, first);
  EXPECT_NE(now, second);
  EXPECT_FALSE(desktop_->clipboard_text() == first || desktop_->clipboard_text() == second);
  // The clipboard works as before.
  ASSERT_TRUE(desktop_->try_set_clipboard(CLIPBOARD_TEXT));
  EXPECT_EQ(wl_paste(), CLIPBOARD_TEXT);
}

// Reads that give up at every moment of their way: before their turn, while the pipe is made,
// while the owner writes. None leaves a pipe open.
TEST_F(WaylandDesktopTest, TimedOutReadsLeaveNoPipeBehind) {
  ASSERT_EQ(std::system("printf 'von wl-copy' | timeout 5 wl-copy"), 0);
  auto started = DataControlClipboard::start();
  ASSERT_TRUE(started.clipboard);
  DataControlClipboard& clipboard = *started.clipboard;
  ASSERT_EQ(read_until([&] { return clipboard.read(2.0); }, "von wl-copy"), "von wl-copy");
  const std::size_t before = open_fds();
  int gave_up = 0;
  for (int i = 0; i < 150; ++i) {
    if (!clipboard.read((i % 30) * 25e-6)) ++gave_up;
    // wl-copy serves one reader at a time; the compositor drops a client that falls far behind.
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GT(gave_up, 0);
  // Behind every earlier read: once this one is answered, none of them runs any more. wl-copy
  // may still be working through the requests of those that gave up.
  EXPECT_EQ(clipboard.read(30.0), "von wl-copy");
  EXPECT_EQ(open_fds(), before);
  clipboard::set_text("danach");  // take it, so that wl-copy ends
}

// The keymaps that a client of the seat is handed, as the window that gets our keys is.
class KeymapWatcher {
 public:
  KeymapWatcher() : conn_(Connection::open()) {
    if (conn_) keymap_ = SeatKeymap::bind(*conn_);
    if (keymap_) conn_->roundtrip();
  }
  bool ok() const { return keymap_ != nullptr; }
  // The last keymap handed out before now.
  std::string last() {
    conn_->roundtrip();
    return keymap_->last();
  }

 private:
  std::unique_ptr<Connection> conn_;
  std::unique_ptr<SeatKeymap> keymap_;  // destroyed before the connection
};

// Keys typed after an upload are read with its keymap: by the time it returns, the compositor has
// handed that keymap to the seat's clients, ahead of any later key. Also while another keyboard
// (the user's) is the seat's active one, and for keymaps that follow on the same keyboard. That is
// what it waits for, not a pause of a fixed length.
TEST_F(WaylandDesktopTest, UploadReturnsOnceEveryClientOfTheSeatWasHandedTheKeymap) {
  plug_in_keyboard();
  KeymapWatcher watcher;
  ASSERT_TRUE(watcher.ok());
  auto keyboard = VirtualKeyboard::create();
  ASSERT_TRUE(keyboard);
  const std::vector<std::vector<std::uint32_t>> keysyms{
      {XKB_KEY_udiaeresis}, {XKB_KEY_ssharp, XKB_KEY_EuroSign}, {XKB_KEY_a}, {XKB_KEY_Cyrillic_zhe}};
  std::chrono::steady_clock::duration uploading{};
  for (const auto& syms : keysyms) {
    const auto keymap = build_keymap(syms);
    ASSERT_TRUE(keymap);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(keyboard->upload(*keymap));
    uploading += std::chrono::steady_clock::now() - t0;
    EXPECT_TRUE(watcher.last() == keymap->text) << "the keymap had not been handed out yet";
  }
  EXPECT_LT(uploading, keysyms.size() * KEYMAP_SETTLE);
}

struct InsertCase {
  const char* name;
  bool typing;
  std::string text;
};
void PrintTo(const InsertCase& c, std::ostream* os) {
  *os << c.name;
}

class Insertion : public WaylandDesktopTest, public ::testing::WithParamInterface<InsertCase> {};

TEST_P(Insertion, ArrivesIntactFromTheFirstCharacter) {
  const InsertCase& c = GetParam();
  auto h = helper();
  ASSERT_TRUE(h);
  clipboard::set_text(c.text);
  EXPECT_TRUE(c.typing ? clipboard::type_text(c.text, 0, 0.0) : clipboard::paste(0, 0.0));
  EXPECT_EQ(test::lineedit_content(*h, c.text), test::lineedit_escaped(c.text));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Insertion,
    ::testing::Values(InsertCase{"typed_beyond_one_keymap", true, many_distinct_characters()},
                      InsertCase{"pasted_beyond_one_keymap", false, many_distinct_characters()}),
    [](const auto& info) { return std::string(info.param.name); });

// The seat has no keyboard until our own appears: the window gets the focus and learns the keymap
// only then, as when the first keyboard of a session is ours.
TEST_F(WaylandDesktopTest, FirstCharacterArrivesWhenOurKeyboardIsTheSeatsFirst) {
  auto h = test::Child::spawn(
      {"/usr/bin/env", "QT_QPA_PLATFORM=wayland", test::built_program("wortfang-test-lineedit")});
  ASSERT_TRUE(h);
  bool mapped = false;
  for (int i = 0; i < 100 && !mapped; ++i) {
    std::this_thread::sleep_for(100ms);
    mapped = test::run_output("swaymsg -t get_tree 2>/dev/null").find("wortfang-test-lineedit") !=
             std::string::npos;
  }
  ASSERT_TRUE(mapped);
  EXPECT_TRUE(clipboard::type_text(TYPED_TEXT, 0, 0.0));
  EXPECT_EQ(test::lineedit_content(*h, TYPED_TEXT), test::lineedit_escaped(TYPED_TEXT));
}

TEST_F(WaylandDesktopTest, WithoutVirtualKeyboardInsertionFailsWithTheNoticeAndTheClipboardStays) {
  auto h = helper();
  ASSERT_TRUE(h);
  auto bare = std::make_shared<WaylandDesktop>(WaylandDesktop::Use{.virtual_keyboard = false});
  platform::set_desktop(bare);
  clipboard::set_text(TYPED_TEXT);
  for (bool typing : {true, false}) {
    try {
      typing ? clipboard::type_text(TYPED_TEXT, 0, 0.0) : clipboard::paste(0, 0.0);
      ADD_FAILURE() << "insertion without a virtual keyboard did not fail";
    } catch (const InputUnavailable& e) {
      EXPECT_STREQ(e.what(), NO_INPUT_TEXT);
    }
  }
  EXPECT_EQ(bare->input_api(), "keine (Wayland)");
  EXPECT_EQ(desktop_->input_api(), "virtual-keyboard (Wayland)");
  EXPECT_EQ(wl_paste(), TYPED_TEXT);
  // Nothing reached the window.
  EXPECT_FALSE(h->wait_for_line([](const std::string& l) { return l.rfind("TEXT", 0) == 0; }, 1.0));
}

TEST_F(WaylandDesktopTest, WithoutAnyClipboardSettingFailsWithTheGermanMessage) {
  auto bare = std::make_shared<WaylandDesktop>(
      WaylandDesktop::Use{.data_control = false, .xwayland_clipboard = false});
  platform::set_desktop(bare);
  try {
    clipboard::set_text("nirgends");
    ADD_FAILURE() << "set_text without a clipboard did not fail";
  } catch (const ClipboardError& e) {
    EXPECT_STREQ(e.what(), NO_CLIPBOARD_TEXT);
  }
  EXPECT_THROW(bare->clipboard_text(), DesktopError);
  EXPECT_EQ(bare->clipboard_api(), "keine (Wayland)");
  EXPECT_EQ(desktop_->clipboard_api(), "wlr-data-control (Wayland)");
}

TEST_F(WaylandDesktopTest, ForegroundIsUnknown) {
  EXPECT_EQ(desktop_->foreground_process(), "");
  EXPECT_EQ(desktop_->foreground_is_elevated(), std::nullopt);
}

// --- the desktop contract in the sway session: wl-copy/wl-paste and the line-edit helper. Bare sway
// offers no GlobalShortcuts portal (the portal's hotkeys run against a stand-in in
// test_portal_hotkeys) and no client may read the keyboard.

class WaylandBackend final : public test::ContractBackend {
 public:
  WaylandBackend() {
    // The program always runs Qt, through which the portal is asked; it lives as long as the process.
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    ::setenv("WAYLAND_DISPLAY", test::wayland_rig().c_str(), 1);
    desktop_ = std::make_shared<WaylandDesktop>(WaylandDesktop::Use{});
  }
  std::shared_ptr<Desktop> desktop() override { return desktop_; }
  bool grabs_hotkeys() const override { return false; }
  bool tells_key_state() const override { return false; }
  std::string other_reads_clipboard() override { return wl_paste(); }
  void other_sets_clipboard(const std::string& text) override {
    // wl-copy serves from the background until someone else takes the clipboard.
    test::write_file(dir_ / "clip.txt", text);
    ASSERT_EQ(std::system(("timeout 5 wl-copy < " + (dir_ / "clip.txt").string()).c_str()), 0);
  }
  std::unique_ptr<test::FocusedField> focused_field() override {
    auto keyboard = resident_keyboard();
    auto window = keyboard ? lineedit_window() : nullptr;
    return window ? std::make_unique<test::LineEditField>(std::move(window), std::move(keyboard)) : nullptr;
  }
  std::unique_ptr<test::HeldCombination> other_holds(unsigned, int) override { return nullptr; }
  void user_presses(unsigned, int) override {}
  void user_key(int, bool) override {}

 private:
  test::TempDir dir_;
  std::shared_ptr<WaylandDesktop> desktop_;
};

std::string without_sway() {
  return test::wayland_rig().empty() ? "no headless sway (run scripts/test)" : std::string();
}

INSTANTIATE_TEST_SUITE_P(Wayland, DesktopContract,
                         ::testing::Values(test::ContractBackendFactory{"Wayland", &without_sway,
                                                                        &test::make_backend<WaylandBackend>}),
                         test::contract_name);

}  // namespace
}  // namespace wortfang::platform::wayland
