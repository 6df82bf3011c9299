// The real program in the rig's headless sway session: the control command as the hotkey, speech
// into the fake microphone, the text on the clipboard (read through data-control), inserted into a
// native Wayland window from its first character, and one history row.
#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon-keysyms.h>

#include <cstdlib>

#include "desktop/e2e_support.h"
#include "wortfang/config/config.h"
#include "wortfang/history/history.h"
#include "wortfang/platform/wayland/virtual_keyboard.h"
#include "wortfang/platform/wayland/wl_desktop.h"

namespace wortfang::test {
namespace {

// Rewrites the generated model's "welt" with an umlaut, a sharp s and an emoji.
const char* RULES = R"({"version": 1, "rules": [{"pattern": "welt", "replacement": "Grüße 😀 Welt",
  "whole_word": true, "match_case": false, "regex": false, "enabled": true}]})";

struct WaylandCase {
  const char* name;
  const char* paste_mode;
};

void PrintTo(const WaylandCase& c, std::ostream* os) {
  *os << c.name;
}

class WaylandDictation : public ::testing::TestWithParam<WaylandCase> {
 protected:
  void SetUp() override {
    WORTFANG_REQUIRE_DESKTOP();  // the session bus and its notification service
    WORTFANG_REQUIRE_AUDIO();
    WORTFANG_REQUIRE_WAYLAND();
    // A Wayland session without XWayland: nothing may go through X11.
    wayland_ = std::make_unique<EnvGuard>("WAYLAND_DISPLAY", wayland_rig());
    session_type_ = std::make_unique<EnvGuard>("XDG_SESSION_TYPE", "wayland");
    qpa_ = std::make_unique<EnvGuard>("QT_QPA_PLATFORM", "wayland");
    display_ = std::make_unique<EnvGuard>("DISPLAY", std::nullopt);
    // The user's own keyboard: without one no window gets the focus.
    keyboard_ = platform::wayland::VirtualKeyboard::create();
    ASSERT_TRUE(keyboard_);
    auto keymap = platform::wayland::build_keymap({XKB_KEY_a});
    ASSERT_TRUE(keymap && keyboard_->upload(*keymap));
  }

  std::unique_ptr<EnvGuard> wayland_, session_type_, qpa_, display_;
  std::unique_ptr<platform::wayland::VirtualKeyboard> keyboard_;
};

TEST_P(WaylandDictation, ControlCommandDictatesIntoANativeWindow) {
  const std::string mode = GetParam().paste_mode;
  Session session({.configure = [&](Config& c) { c.output.paste_mode = mode; }});
  write_file(session.data() / "woerterbuch.json", RULES);
  ASSERT_TRUE(session.start()) << session.log();
  auto editor = Child::spawn({built_program("wortfang-test-lineedit")});
  ASSERT_TRUE(editor);
  ASSERT_TRUE(editor->wait_for_line([](const std::string& l) { return l.starts_with("READY"); }, 20));

  const std::string toggle = "'" + built_program("wortfang") + "' --toggle";
  ASSERT_EQ(shell(toggle), 0) << session.log();
  ASSERT_TRUE(session.wait_microphone()) << session.log();
  session.play_speech();
  ASSERT_EQ(shell(toggle), 0) << session.log();
  ASSERT_TRUE(session.wait_log("Hinweis: In Zwischenablage kopiert")) << session.log();

  History history(session.data() / "history.sqlite3");
  const auto rows = history.search();
  ASSERT_EQ(rows.size(), 1u);
  const std::string text = rows[0].text;
  EXPECT_NE(text.find("Grüße 😀 Welt"), std::string::npos) << text;
  EXPECT_EQ(lineedit_content(*editor, text, 20.0), lineedit_escaped(text)) << session.log();
  platform::wayland::WaylandDesktop reader(platform::wayland::WaylandDesktop::Use{});
  EXPECT_EQ(reader.clipboard_text(), text);
  EXPECT_EQ(run_output("timeout 5 wl-paste --no-newline 2>/dev/null"), text);
}

INSTANTIATE_TEST_SUITE_P(Modes, WaylandDictation,
                         ::testing::Values(WaylandCase{"pasted", "shortcut"}, WaylandCase{"typed", "typing"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wortfang::test
