// Clipboard, insertion and probes on the headless X server, checked with xclip and the line-edit helper.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/child_process.h"
#include "support/test_support.h"
#include "wortfang/platform/desktop.h"
#include "wortfang/text/clipboard.h"

namespace wortfang::clipboard {
namespace {

using namespace std::chrono_literals;

const std::string GERMAN = "Grüße, 5 € – ok 😀";

std::string escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}

std::string xclip_out() { return test::run_output("xclip -o -selection clipboard 2>/dev/null"); }

class X11Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    WORTFANG_REQUIRE_DESKTOP();
    platform::set_desktop(nullptr);
  }

  // Starts the helper and waits until its window has the focus.
  std::unique_ptr<test::Child> helper() {
    auto c = test::Child::spawn({test::built_program("wortfang-test-lineedit")});
    if (!c) return nullptr;
    if (!c->wait_for_line([](const std::string& l) { return l.rfind("READY", 0) == 0; }, 15.0)) return nullptr;
    return c;
  }

  // The helper's content once it equals `want`, else its last content after the time-out.
  static std::string received(test::Child& c, const std::string& want, double timeout = 10.0) {
    std::string last;
    const std::string target = "TEXT " + escaped(want);
    c.wait_for_line(
        [&](const std::string& l) {
          if (l.rfind("TEXT ", 0) == 0) last = l;
          return l == target;
        },
        timeout);
    return last.empty() ? std::string() : last.substr(5);
  }
};

class ClipboardRoundTrip : public X11Desktop, public ::testing::WithParamInterface<std::string> {};

TEST_P(ClipboardRoundTrip, XclipReadsExactlyWhatWasSet) {
  set_text(GetParam());
  EXPECT_TRUE(xclip_out() == GetParam()) << "size " << xclip_out().size() << " vs " << GetParam().size();
  EXPECT_TRUE(get_text() == GetParam());
}

std::string big_text() {
  std::string s;
  while (s.size() < (1u << 20)) s += "Zeile mit Umlauten äöüß und € – 😀\n";
  return s;
}

INSTANTIATE_TEST_SUITE_P(Texts, ClipboardRoundTrip,
                         ::testing::Values(GERMAN, std::string("zwei\nZeilen\n"), std::string("x"), big_text()));

TEST_F(X11Desktop, GetTextReadsWhatAnotherProgramOwns) {
  set_text("vorher");
  // xclip keeps serving the selection in the background until someone else takes it.
  ASSERT_EQ(std::system("printf 'von xclip: Grüße 😀' | xclip -i -selection clipboard"), 0);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(get_text(), "von xclip: Grüße 😀");
  const std::string big = big_text();
  test::TempDir dir;
  test::write_file(dir / "big.txt", big);
  ASSERT_EQ(std::system(("xclip -i -selection clipboard " + (dir / "big.txt").string()).c_str()), 0);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(get_text() == big);
  set_text("danach");  // take it back, so that xclip ends
  EXPECT_EQ(xclip_out(), "danach");
}

TEST_F(X11Desktop, PasteDeliversTwoLinesIntact) {
  auto h = helper();
  ASSERT_TRUE(h);
  const std::string text = GERMAN + "\nzweite Zeile";
  set_text(text);
  EXPECT_TRUE(paste(0, 1.0));
  EXPECT_EQ(received(*h, text), escaped(text));
}

TEST_F(X11Desktop, TypingDeliversTwoLinesIntact) {
  auto h = helper();
  ASSERT_TRUE(h);
  const std::string text = GERMAN + "\r\nzweite Zeile: ÄÖÜ ẞ ñ ç → ✓ 中文 Tab\tEnde";
  const std::string want = GERMAN + "\nzweite Zeile: ÄÖÜ ẞ ñ ç → ✓ 中文 Tab\tEnde";
  EXPECT_TRUE(type_text(text, 0, 1.0));
  EXPECT_EQ(received(*h, want), escaped(want));
}

TEST_F(X11Desktop, TypingWaitsForHeldModifiersAndReleasesThem) {
  auto h = helper();
  ASSERT_TRUE(h);
  ASSERT_EQ(std::system("xdotool keydown alt"), 0);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(type_text("abc", 0, 0.2));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 200ms);
  // Alt went up as part of the batch, so the letters arrived as plain text.
  EXPECT_FALSE(platform::desktop()->key_is_down(platform::VK_MENU));
  EXPECT_EQ(received(*h, "abc"), "abc");
}

TEST_F(X11Desktop, ForegroundProcessNamesTheHelper) {
  auto h = helper();
  ASSERT_TRUE(h);
  EXPECT_EQ(foreground_process(), "wortfang-test-lineedit (PID " + std::to_string(h->pid()) + ")");
  EXPECT_EQ(foreground_is_elevated(), std::nullopt);
}

TEST_F(X11Desktop, HeldModifiersFollowTheKeyboard) {
  ASSERT_EQ(std::system("xdotool keydown ctrl keydown shift"), 0);
  EXPECT_EQ(platform::desktop()->held_modifiers(), (std::vector<int>{platform::VK_CONTROL, platform::VK_SHIFT}));
  ASSERT_EQ(std::system("xdotool keyup shift keyup ctrl"), 0);
  EXPECT_TRUE(platform::desktop()->held_modifiers().empty());
}

}  // namespace
}  // namespace wortfang::clipboard
