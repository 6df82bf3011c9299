// Clipboard retries and the order of insertion events, against the recording desktop.
#include "wortfang/text/clipboard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/test_support.h"
#include "wortfang/base/logging_setup.h"
#include "wortfang/platform/fake/fake_desktop.h"

namespace wortfang::clipboard {
namespace {

using platform::KeyEvent;
using platform::fake::FakeDesktop;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Key events name a virtual key and character events a code point; the second argument true marks
// the release.
KeyEvent down(int vk) { return KeyEvent::key(vk, false); }
KeyEvent up(int vk) { return KeyEvent::key(vk, true); }
KeyEvent cdown(char32_t c) { return KeyEvent::character(c, false); }
KeyEvent cup(char32_t c) { return KeyEvent::character(c, true); }

// Each case gets a fresh FakeDesktop installed as the process-wide desktop, so the clipboard
// functions under test talk only to it; TearDown clears it again so that no later test reaches
// this fake.
class Insertion : public ::testing::Test {
 protected:
  void SetUp() override { platform::set_desktop(fake); }
  void TearDown() override { platform::set_desktop(nullptr); }
  std::shared_ptr<FakeDesktop> fake = std::make_shared<FakeDesktop>();
};

// --- clipboard -----------------------------------------------------------------------------------

TEST_F(Insertion, SetTextRetriesUntilTheClipboardIsFree) {
  // The first three tries are refused and the fourth of the four allowed succeeds, so the fake
  // counts exactly 4 attempts.
  fake->refuse_clipboard(3);
  set_text("Grüße 😀", 4, 0.001);
  EXPECT_EQ(fake->clipboard_content(), "Grüße 😀");
  EXPECT_EQ(fake->clipboard_attempts(), 4);
  EXPECT_EQ(get_text(), "Grüße 😀");
}

TEST_F(Insertion, ClipboardHeldLongerThanTheRetriesIsReported) {
  // With every try refused, all 12 are used; 12 tries 0.01 s apart must take at least 110 ms, and
  // nothing is ever written.
  fake->refuse_clipboard(100);
  const auto t0 = Clock::now();
  try {
    set_text("x", 12, 0.01);
    FAIL() << "no error";
  } catch (const ClipboardError& e) {
    EXPECT_STREQ(e.what(), "Die Zwischenablage wird von einem anderen Programm blockiert.");
  }
  EXPECT_EQ(fake->clipboard_attempts(), 12);
  EXPECT_GE(Clock::now() - t0, 110ms);  // a sleep after each failed try
  EXPECT_EQ(fake->clipboard_content(), std::nullopt);
}

TEST_F(Insertion, UnreachableDesktopBecomesClipboardErrorWithItsMessage) {
  // The desktop's own message reaches the caller unchanged as the ClipboardError text, for writing
  // and reading alike.
  fake->fail_clipboard("Keine Verbindung");
  EXPECT_THROW(set_text("x"), ClipboardError);
  try {
    get_text();
    FAIL() << "no error";
  } catch (const ClipboardError& e) {
    EXPECT_STREQ(e.what(), "Keine Verbindung");
  }
}

TEST_F(Insertion, EmptyClipboardReadsAsEmptyText) { EXPECT_EQ(get_text(), ""); }

// --- paste ---------------------------------------------------------------------------------------

TEST_F(Insertion, PasteIsCtrlVInOneBatch) {
  // With no modifier held and no delay, the whole Ctrl+V goes out as a single batch of four
  // events.
  EXPECT_TRUE(paste(0, 1.0));
  const std::vector<std::vector<KeyEvent>> expected{{down(VK_CONTROL), down(VK_V), up(VK_V), up(VK_CONTROL)}};
  EXPECT_EQ(fake->sent_batches(), expected);
}

TEST_F(Insertion, PasteWaitsForModifiersInTwentyMillisecondSteps) {
  // Alt goes up after 120 ms, well inside the 1.0 s allowed; the modifier state is polled about
  // every 20 ms (19 ms allows for clock jitter), and the call returns long before the limit.
  fake->release_key_after(VK_MENU, 120ms);
  const auto t0 = Clock::now();
  EXPECT_TRUE(paste(0, 1.0));
  const auto took = Clock::now() - t0;
  EXPECT_GE(took, 120ms);
  EXPECT_LT(took, 400ms);
  const auto q = fake->modifier_queries();
  ASSERT_GE(q.size(), 3u);
  EXPECT_GE(q[1] - q[0], 19ms);
  // Alt went up during the wait: nothing to release.
  EXPECT_EQ(fake->sent_events(), (std::vector<KeyEvent>{down(VK_CONTROL), down(VK_V), up(VK_V), up(VK_CONTROL)}));
}

TEST_F(Insertion, StillHeldAltIsReleasedFirstButHeldCtrlIsNot) {
  // Alt is still down when the 0.1 s wait ends, so it is released before the paste; the held Ctrl
  // is left alone, since the paste presses Ctrl itself. 0.1 s of waiting plus the 30 ms delay
  // gives the 130 ms lower bound.
  fake->press_key(VK_MENU);
  fake->press_key(VK_CONTROL);
  const auto t0 = Clock::now();
  EXPECT_TRUE(paste(30, 0.1));
  EXPECT_GE(Clock::now() - t0, 130ms);  // the wait for release, then the delay
  EXPECT_EQ(fake->sent_events(),
            (std::vector<KeyEvent>{up(VK_MENU), down(VK_CONTROL), down(VK_V), up(VK_V), up(VK_CONTROL)}));
}

TEST_F(Insertion, NegativeDelayWaitsNoTime) {
  const auto t0 = Clock::now();
  // A negative delay is treated as no delay at all.
  EXPECT_TRUE(paste(-500, 1.0));
  EXPECT_LT(Clock::now() - t0, 50ms);
}

TEST_F(Insertion, PartialDeliveryGivesFalseAndAWarning) {
  test::TempDir dir;
  logging::setup_logging(dir / "log.txt", "INFO");
  // Only 2 of the 4 paste events get through: paste reports false and logs a warning naming the
  // counts. Logging is shut down before the file is read.
  fake->limit_delivery(2);
  EXPECT_FALSE(paste(0, 0));
  logging::shutdown_logging();
  EXPECT_NE(test::read_file(dir / "log.txt").find("Fake hat nur 2 von 4 Ereignissen zugestellt (Fehler 5)"),
            std::string::npos);
}

// --- typing --------------------------------------------------------------------------------------

struct TypingCase {
  std::string text;
  std::vector<KeyEvent> events;
};

// CRLF, a lone CR and a lone LF each become one Return press; every other code point, tab
// included, is sent as a character event, and an invalid UTF-8 byte becomes U+FFFD.
class TypingEvents : public ::testing::TestWithParam<TypingCase> {};

TEST_P(TypingEvents, FollowTheText) { EXPECT_EQ(typing_events(GetParam().text), GetParam().events); }

INSTANTIATE_TEST_SUITE_P(
    Table, TypingEvents,
    ::testing::Values(
        TypingCase{"a\r\nb", {cdown('a'), cup('a'), down(VK_RETURN), up(VK_RETURN), cdown('b'), cup('b')}},
        TypingCase{"a\rb", {cdown('a'), cup('a'), down(VK_RETURN), up(VK_RETURN), cdown('b'), cup('b')}},
        TypingCase{"\n\r", {down(VK_RETURN), up(VK_RETURN), down(VK_RETURN), up(VK_RETURN)}},
        TypingCase{"ä\t", {cdown(U'ä'), cup(U'ä'), cdown('\t'), cup('\t')}},
        // A character beyond U+FFFF is one code point: X11 types it as one keysym.
        TypingCase{"😀", {cdown(U'😀'), cup(U'😀')}},
        TypingCase{"\xff", {cdown(0xFFFD), cup(0xFFFD)}}, TypingCase{"", {}}));

TEST_F(Insertion, EmptyTextSendsNothingAndSucceeds) {
  EXPECT_TRUE(type_text("", 0, 0));
  EXPECT_TRUE(fake->sent_batches().empty());
}

// Even with no text, a held Shift is still released.
TEST_F(Insertion, EmptyTextWithHeldShiftSendsOnlyItsRelease) {
  fake->press_key(VK_SHIFT);
  EXPECT_TRUE(type_text("", 0, 0.05));
  EXPECT_EQ(fake->sent_events(), std::vector<KeyEvent>{up(VK_SHIFT)});
}

TEST_F(Insertion, HeldModifiersAreReleasedBeforeTyping) {
  fake->press_key(VK_CONTROL);
  fake->press_key(VK_LWIN);
  EXPECT_TRUE(type_text("x", 0, 0.05));
  EXPECT_EQ(fake->sent_events(), (std::vector<KeyEvent>{up(VK_CONTROL), up(VK_LWIN), cdown('x'), cup('x')}));
}

// chars characters give twice as many events; block is the batch limit and sizes the expected
// batch lengths. For 250 chars, 500 events split as 200, 200, 100; blocks of 1 or -5 still keep a
// character's press and release together (2 per batch), and a block of 4 over 6 events gives 4 and
// 2.
struct SliceCase {
  std::size_t chars;
  int block;
  std::vector<std::size_t> sizes;
};

class Slices : public Insertion, public ::testing::WithParamInterface<SliceCase> {};

TEST_P(Slices, SplitTheBatch) {
  EXPECT_TRUE(type_text(std::string(GetParam().chars, 'e'), 0, 0, GetParam().block));
  std::vector<std::size_t> sizes;
  for (const auto& b : fake->sent_batches()) sizes.push_back(b.size());
  EXPECT_EQ(sizes, GetParam().sizes);
  // However the events are split, they form one planned session holding every event.
  ASSERT_EQ(fake->planned_sessions().size(), 1u);
  EXPECT_EQ(fake->planned_sessions()[0].size(), GetParam().chars * 2);
}

INSTANTIATE_TEST_SUITE_P(Table, Slices,
                         ::testing::Values(SliceCase{250, BLOCK, {200, 200, 100}}, SliceCase{100, BLOCK, {200}},
                                           SliceCase{3, 1, {2, 2, 2}}, SliceCase{2, -5, {2, 2}},
                                           SliceCase{3, 4, {4, 2}}));

TEST_F(Insertion, FirstIncompleteSliceEndsTyping) {
  // 500 chars are 1000 events: the first 200-event batch is delivered whole, the second only to
  // 50, and typing stops there.
  fake->limit_delivery(250);
  EXPECT_FALSE(type_text(std::string(500, 'e'), 0, 0));
  // 200 delivered, then 50 of the second slice; the rest is never sent.
  EXPECT_EQ(fake->sent_batches().size(), 2u);
}

TEST_F(Insertion, OverlongTextIsNotTypedAndReturnsAtOnce) {
  // Text over MAX_TYPE_CHARS is rejected before anything is sent, without the delay or wait;
  // exactly MAX_TYPE_CHARS is still typed.
  const std::string huge(1 << 20, 'a');
  const auto t0 = Clock::now();
  EXPECT_FALSE(type_text(huge, 150, 1.0));
  EXPECT_LT(Clock::now() - t0, 1s);
  EXPECT_TRUE(fake->sent_batches().empty());
  EXPECT_TRUE(type_text(std::string(MAX_TYPE_CHARS, 'a'), 0, 0, 100000));
}

TEST_F(Insertion, ProbesComeFromTheDesktop) {
  // The foreground probes pass on the fake's values as they are, including an empty name and an
  // unknown elevation.
  fake->set_foreground("kate (PID 42)", false);
  EXPECT_EQ(foreground_process(), "kate (PID 42)");
  EXPECT_EQ(foreground_is_elevated(), false);
  fake->set_foreground("", std::nullopt);
  EXPECT_EQ(foreground_process(), "");
  EXPECT_EQ(foreground_is_elevated(), std::nullopt);
}

}  // namespace
}  // namespace wortfang::clipboard
