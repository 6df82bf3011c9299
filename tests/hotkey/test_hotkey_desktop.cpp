// The hotkey on the headless X server, driven by xdotool.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/test_support.h"
#include "wortfang/base/logging_setup.h"
#include "wortfang/hotkey/hold_watcher.h"
#include "wortfang/hotkey/hotkey.h"

namespace wortfang::hotkey {
namespace {

using namespace std::chrono_literals;

// The command runs through the shell; a failing ASSERT here returns only from this helper, while
// the test goes on with the failure recorded.
void xdotool(const std::string& args) { ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args; }

class HotkeyDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    WORTFANG_REQUIRE_DESKTOP();
    platform::set_desktop(nullptr);
  }
};

TEST_F(HotkeyDesktop, OnePressCallsOnceAndTheLogNamesMaskAndKey) {
  test::TempDir dir;
  logging::setup_logging(dir / "log.txt", "DEBUG");
  std::atomic<int> calls{0};
  {
    HotkeyListener listener({"ctrl", "alt"}, "space", [&] { ++calls; });
    listener.start();
    // The listener registers the hotkey on its own thread; wait_ready gives up after five seconds
    // and the reason is printed.
    ASSERT_TRUE(listener.wait_ready(5.0)) << listener.error().value_or("");
    xdotool("key ctrl+alt+space");
    EXPECT_TRUE(test::eventually([&] { return calls >= 1; }));
    // The extra wait catches a second, late call that the eventually check would miss.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(calls, 1);
    listener.stop();
    ASSERT_TRUE(listener.join(2.0));
  }
  // The listener's scope has ended and logging is shut down before the file is read, so both the
  // registration and the release lines have been written.
  logging::shutdown_logging();
  const std::string log = test::read_file(dir / "log.txt");
  // The mask and key code must appear exactly as logged for Ctrl+Alt+Space.
  EXPECT_NE(log.find("Hotkey registriert (Maske=0x4003, VK=0x20)"), std::string::npos) << log;
  EXPECT_NE(log.find("Hotkey freigegeben"), std::string::npos) << log;
}

// The grab reports the key's release; auto-repeat, which Xvfb produces for a key held through
// XTest, never shows as a release with the key up.
TEST_F(HotkeyDesktop, ReleaseOfTheHeldKeyIsReportedOnce) {
  std::atomic<int> presses{0}, releases_up{0};
  HotkeyListener listener(
      {"ctrl", "alt"}, "space", [&] { ++presses; }, true,
      [&] {
        // Only a release with the key actually up counts, so releases from auto-repeat while space
        // is still held are excluded.
        if (!key_is_down(0x20)) ++releases_up;
      });
  listener.start();
  ASSERT_TRUE(listener.wait_ready(5.0)) << listener.error().value_or("");
  xdotool("keydown ctrl+alt+space");
  // Held long enough for the X server's auto-repeat to start.
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(releases_up, 0);
  // Only space is let go here, so the release is reported while Ctrl and Alt are still down.
  xdotool("keyup space");
  EXPECT_TRUE(test::eventually([&] { return releases_up >= 1; }, 1000ms));
  xdotool("keyup ctrl+alt");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(releases_up, 1);
  listener.stop();
  ASSERT_TRUE(listener.join(2.0));
}

TEST_F(HotkeyDesktop, HeldKeyCallsOnceWithNoRepeatAndRepeatedlyWithout) {
  // The same held combination is tried once with the no-repeat flag and once without it, each with
  // a fresh listener.
  for (bool no_repeat : {true, false}) {
    std::atomic<int> calls{0};
    HotkeyListener listener({"ctrl", "alt"}, "space", [&] { ++calls; }, no_repeat);
    listener.start();
    ASSERT_TRUE(listener.wait_ready(5.0)) << listener.error().value_or("");
    xdotool("keydown ctrl+alt+space");
    std::this_thread::sleep_for(1500ms);
    xdotool("keyup space");
    xdotool("keyup ctrl+alt");
    std::this_thread::sleep_for(200ms);
    if (no_repeat) {
      EXPECT_EQ(calls, 1);
    } else {
      // Without the flag, 1.5 seconds of auto-repeat gives several calls.
      EXPECT_GT(calls, 3);
    }
    listener.stop();
    ASSERT_TRUE(listener.join(2.0));
  }
}

TEST_F(HotkeyDesktop, CombinationOfAnotherClientIsTakenAndAFreeOneIsSuggested) {
  // A grab on another connection is another client for the X server.
  auto other = platform::native_desktop()->hotkey_source();
  // Ctrl+Shift+Space is grabbed on that second connection, so the listener below must fail to get
  // it.
  ASSERT_TRUE(other->grab(MOD_CONTROL | MOD_SHIFT, 0x20).ok());

  HotkeyListener listener({"ctrl", "shift"}, "space", [] {});
  listener.start();
  // wait_ready is false because the grab failed, and error() carries the German refusal text.
  EXPECT_FALSE(listener.wait_ready(5.0));
  EXPECT_NE(listener.error().value_or("").find("bereits von einem anderen Programm belegt"), std::string::npos);
  EXPECT_FALSE(is_available({"ctrl", "shift"}, "space"));
  EXPECT_EQ(suggest_free(), "Strg+Alt+Umschalt+Leertaste");
  // The listener thread has already ended after its failed grab, so join succeeds without stop().
  EXPECT_TRUE(listener.join(2.0));

  other->release();
  EXPECT_TRUE(is_available({"ctrl", "shift"}, "space"));
  EXPECT_EQ(suggest_free(), "Strg+Umschalt+Leertaste");
}

TEST_F(HotkeyDesktop, OwnListenerHoldsItsCombinationAgainstProbes) {
  HotkeyListener listener({"ctrl", "alt"}, "d", [] {});
  listener.start();
  ASSERT_TRUE(listener.wait_ready(5.0));
  // A probe counts our own active grab as taken; after join the combination is free again.
  EXPECT_FALSE(is_available({"ctrl", "alt"}, "d"));
  listener.stop();
  ASSERT_TRUE(listener.join(2.0));
  EXPECT_TRUE(is_available({"ctrl", "alt"}, "d"));
}

// Counters for the watcher's two outcomes, filled from its thread.
struct Verdicts {
  std::atomic<int> released{0};
  std::atomic<int> cancelled{0};
};

TEST_F(HotkeyDesktop, WatcherTapHoldAndEscapeFromRealKeys) {
  constexpr int F8 = 0x77;
  {  // tap: the key is already up at the first poll; Escape then discards
    Verdicts v;
    // F8 is never pressed in this block, so the watcher finds it up at its first poll.
    HoldWatcher w(F8, [&] { ++v.released; }, [&] { ++v.cancelled; }, [] { return true; });
    w.start();
    std::this_thread::sleep_for(100ms);
    // After 100 ms the watcher has decided on a tap, and only Escape is left to end it.
    EXPECT_TRUE(w.decided());
    EXPECT_FALSE(w.holding());
    xdotool("keydown Escape");
    EXPECT_TRUE(w.join(2.0));
    xdotool("keyup Escape");
    // Escape gave the cancel callback, and a tap alone never gave a release.
    EXPECT_EQ(v.cancelled, 1);
    EXPECT_EQ(v.released, 0);
  }
  {  // hold, then release
    Verdicts v;
    // F8 goes down before the watcher starts, so its first poll sees the key held.
    xdotool("keydown F8");
    HoldWatcher w(F8, [&] { ++v.released; }, [&] { ++v.cancelled; }, [] { return true; });
    w.start();
    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(w.holding());
    EXPECT_EQ(v.released, 0);
    xdotool("keyup F8");
    EXPECT_TRUE(w.join(2.0));
    EXPECT_EQ(v.released, 1);
    EXPECT_EQ(v.cancelled, 0);
  }
}

}  // namespace
}  // namespace wortfang::hotkey
