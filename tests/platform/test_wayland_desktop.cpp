// Clipboard and insertion in the rig's headless sway session, checked with wl-paste/wl-copy and the
// line-edit helper running as a native Wayland client.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <xkbcommon/xkbcommon-keysyms.h>
#include "platform/child_process.h"
#include "support/test_support.h"
#include "wortfang/base/utf8.h"
#include "wortfang/platform/desktop.h"

#include "wortfang/platform/wayland/virtual_keyboard.h"
#include "wortfang/platform/wayland/wl_desktop.h"
#include "wortfang/text/clipboard.h"

namespace wortfang::platform::wayland {
namespace {

using namespace std::chrono_literals;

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

class WaylandDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WORTFANG_REQUIRE_WAYLAND();
    ::setenv("WAYLAND_DISPLAY", test::wayland_rig().c_str(), 1);
    desktop_ = std::make_shared<WaylandDesktop>(WaylandDesktop::Use{});
    platform::set_desktop(desktop_);
  }
  void TearDown() override { platform::set_desktop(nullptr); }

  // A keyboard that stays, as a user's real one does: without any, the seat has no keyboard and
  // no window gets the keyboard focus.
  void plug_in_keyboard() {
    resident_ = VirtualKeyboard::create();
    ASSERT_TRUE(resident_);
    auto keymap = build_keymap({XKB_KEY_a});
    ASSERT_TRUE(keymap);
    ASSERT_TRUE(resident_->upload(*keymap));
  }

  // The line-edit helper as a native Wayland window, once it has the keyboard focus.
  std::unique_ptr<test::Child> helper() {
    plug_in_keyboard();
    auto c = test::Child::spawn(
        {"/usr/bin/env", "QT_QPA_PLATFORM=wayland", test::built_program("wortfang-test-lineedit")});
    if (!c) return nullptr;
    if (!c->wait_for_line([](const std::string& l) { return l.rfind("READY", 0) == 0; }, 20.0))
      return nullptr;
    return c;
  }

  std::unique_ptr<VirtualKeyboard> resident_;
  std::shared_ptr<WaylandDesktop> desktop_;
};

TEST_F(WaylandDesktopTest, ClipboardRoundTripReadByUsAnotherClientAndWlPaste) {
  ASSERT_TRUE(desktop_->try_set_clipboard(CLIPBOARD_TEXT));
  EXPECT_EQ(desktop_->clipboard_text(), CLIPBOARD_TEXT);
  EXPECT_EQ(wl_paste(), CLIPBOARD_TEXT);
  // A second desktop reads it through the compositor, from our serving thread.
  WaylandDesktop other(WaylandDesktop::Use{});
  EXPECT_EQ(other.clipboard_text(), CLIPBOARD_TEXT);
  EXPECT_EQ(clipboard::get_text(), CLIPBOARD_TEXT);
}

TEST_F(WaylandDesktopTest, ClipboardIsKeptUntilAnotherClientTakesIt) {
  clipboard::set_text(CLIPBOARD_TEXT);
  std::this_thread::sleep_for(1500ms);  // no window of ours, no focus: still served
  EXPECT_EQ(wl_paste(), CLIPBOARD_TEXT);
  // wl-copy serves from the background until someone else takes the clipboard.
  ASSERT_EQ(std::system("printf 'von wl-copy: Äpfel 😀' | timeout 5 wl-copy"), 0);
  std::string now;
  for (int i = 0; i < 50 && now != "von wl-copy: Äpfel 😀"; ++i) {
    std::this_thread::sleep_for(100ms);
    now = desktop_->clipboard_text();
  }
  EXPECT_EQ(now, "von wl-copy: Äpfel 😀");
  EXPECT_EQ(wl_paste(), "von wl-copy: Äpfel 😀");
  clipboard::set_text("danach");  // take it back, so that wl-copy ends
  EXPECT_EQ(wl_paste(), "danach");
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
    ::testing::Values(InsertCase{"typed", true, TYPED_TEXT}, InsertCase{"pasted", false, TYPED_TEXT},
                      InsertCase{"typed_two_lines", true, "erste Zeile\nzweite: Ä 😀"},
                      InsertCase{"typed_beyond_one_keymap", true, many_distinct_characters()},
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

TEST_F(WaylandDesktopTest, KeyStateAndForegroundAreUnknown) {
  EXPECT_FALSE(desktop_->key_is_down(VK_CONTROL));
  EXPECT_TRUE(desktop_->held_modifiers().empty());
  EXPECT_EQ(desktop_->foreground_process(), "");
  EXPECT_EQ(desktop_->foreground_is_elevated(), std::nullopt);
}

}  // namespace
}  // namespace wortfang::platform::wayland
