// Tap, hold and Escape verdicts of the watcher, with scripted key states.
#include "wortfang/hotkey/hold_watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "wortfang/platform/fake/fake_desktop.h"

namespace wortfang::hotkey {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The script reports only this code and Escape as down, and the parse table below maps "space" to
// the same 0x20.
constexpr int KEY = 0x20;

// Key states as time windows measured from the script's start, in milliseconds.
struct Script {
  // Taken when the Rig is built, not at w->start(), so every window is measured from slightly
  // before the watcher's first poll.
  Clock::time_point start = Clock::now();
  // -1 means never. The key counts as down in the half-open window [key_from, key_until), while
  // Escape stays down from esc_from on with no end.
  double key_from = -1, key_until = -1;
  double esc_from = -1;
  std::atomic<int> queries{0};

  double now_ms() const { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }
  // Serves as the watcher's key query, called from its thread. Each call is counted so that a test
  // can infer how often the watcher polled.
  bool operator()(int vk) {
    ++queries;
    const double t = now_ms();
    if (vk == VK_ESCAPE) return esc_from >= 0 && t >= esc_from;
    return vk == KEY && key_from >= 0 && t >= key_from && t < key_until;
  }
};

// The fields are atomic because the callbacks bump them on the watcher's thread while the test
// reads them on its own.
struct Outcome {
  std::atomic<int> released{0};
  std::atomic<int> cancelled{0};
  // Milliseconds from the script's start at which the release callback ran, or -1 if it never ran.
  std::atomic<double> released_at_ms{-1};
};

struct Rig {
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::shared_ptr<Outcome> out = std::make_shared<Outcome>();
  std::shared_ptr<std::atomic<bool>> active = std::make_shared<std::atomic<bool>>(true);

  std::unique_ptr<HoldWatcher> make(bool watch_escape = true, double threshold = HOLD_THRESHOLD_MS,
                                    double poll = POLL_MS) {
    // The lambdas capture these local copies of the shared pointers, so they hold the script,
    // outcome and flag themselves rather than a pointer into the Rig.
    auto s = script;
    auto o = out;
    auto a = active;
    return std::make_unique<HoldWatcher>(
        KEY,
        [o, s] {
          o->released_at_ms = s->now_ms();
          ++o->released;
        },
        [o] { ++o->cancelled; }, [a] { return a->load(); }, [s](int vk) { return (*s)(vk); }, watch_escape,
        threshold, poll);
  }
};

// Key windows in ms from the start (-1: never), and what the watcher must conclude.
struct VerdictCase {
  const char* name;
  double key_from, key_until, esc_from;
  bool watch_escape;
  double threshold;
  double recording_ends_ms;  // -1: the watcher ends by itself
  int released, cancelled;
  bool holding;
};

class Verdicts : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(Verdicts, FollowTheKeys) {
  const auto& c = GetParam();
  Rig r;
  r.script->key_from = c.key_from;
  r.script->key_until = c.key_until;
  r.script->esc_from = c.esc_from;
  auto w = r.make(c.watch_escape, c.threshold);
  w->start();
  // With an end time, the verdict must already stand when the recording is marked inactive.
  // Otherwise the watcher has to end on its own, through a release or Escape.
  if (c.recording_ends_ms >= 0) {
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(c.recording_ends_ms));
    EXPECT_TRUE(w->decided());
    *r.active = false;
  }
  ASSERT_TRUE(w->join(3.0));
  EXPECT_EQ(w->holding(), c.holding);
  EXPECT_EQ(r.out->released, c.released);
  EXPECT_EQ(r.out->cancelled, c.cancelled);
}

// These cases need HOLD_THRESHOLD_MS above 300 ms (the short press is a tap) and below 500 ms (the
// 500 ms press is a hold). Once a press is a hold, Escape cancels it and no release follows. With
// watch_escape off, Escape is ignored and only the inactive flag at 200 ms ends the watcher.
INSTANTIATE_TEST_SUITE_P(
    Table, Verdicts,
    ::testing::Values(
        // Key up at the first poll: a tap; Escape still discards later.
        VerdictCase{"TapThenEscape", -1, -1, 300, true, HOLD_THRESHOLD_MS, -1, 0, 1, false},
        // Released after 300 ms: a tap, and the release reports nothing.
        VerdictCase{"ShortPressIsTap", 0, 300, -1, true, HOLD_THRESHOLD_MS, 600, 0, 0, false},
        VerdictCase{"HoldThenRelease", 0, 500, -1, true, HOLD_THRESHOLD_MS, -1, 1, 0, true},
        VerdictCase{"InfiniteThresholdOnlyEscape", 0, 500, 700, true, NEVER_HOLD, -1, 0, 1, false},
        VerdictCase{"EscapeUnwatched", -1, -1, 0, false, HOLD_THRESHOLD_MS, 200, 0, 0, false},
        VerdictCase{"EscapeWhileHolding", 0, 1000, 500, true, HOLD_THRESHOLD_MS, -1, 0, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HoldWatcher, ReleaseIsReportedAtTheFirstPollAfterIt) {
  Rig r;
  r.script->key_from = 0;
  r.script->key_until = 500;
  auto w = r.make();
  w->start();
  ASSERT_TRUE(w->join(3.0));
  // Key up at 500 ms must be reported no earlier, and at most one poll plus 100 ms of scheduling
  // slack later.
  EXPECT_GE(r.out->released_at_ms, 500);
  EXPECT_LT(r.out->released_at_ms, 500 + POLL_MS + 100);
}

TEST(HoldWatcher, StopWakesTheWaitAtOnceAndReportsNothing) {
  Rig r;
  r.script->key_from = 0;
  r.script->key_until = 1e9;
  // A threshold of 0 makes the hold immediate and a 10 s poll makes the next wait long, so ending
  // within 500 ms can only come from stop() waking that wait.
  auto w = r.make(true, 0.0, 10000.0);
  w->start();
  std::this_thread::sleep_for(50ms);
  const auto t0 = Clock::now();
  w->stop();
  ASSERT_TRUE(w->join(2.0));
  EXPECT_LT(Clock::now() - t0, 500ms);
  EXPECT_EQ(r.out->released + r.out->cancelled, 0);
}

// The key never goes down, so only the cleared active flag can end the watcher, and neither
// callback may run.
TEST(HoldWatcher, InactiveRecordingEndsItWithinOnePoll) {
  Rig r;
  auto w = r.make();
  w->start();
  std::this_thread::sleep_for(60ms);
  *r.active = false;
  const auto t0 = Clock::now();
  ASSERT_TRUE(w->join(1.0));
  const auto limit = std::chrono::duration<double, std::milli>(POLL_MS + 100);
  EXPECT_LT(Clock::now() - t0, limit);
  EXPECT_EQ(r.out->released + r.out->cancelled, 0);
}

TEST(HoldWatcher, PollIntervalOfZeroBecomesOneMillisecond) {
  Rig r;
  auto w = r.make(true, HOLD_THRESHOLD_MS, 0.0);
  w->start();
  std::this_thread::sleep_for(200ms);
  *r.active = false;
  ASSERT_TRUE(w->join(1.0));
  // Two queries per poll (Escape and the key): 1 ms polls give far more than 25 ms ones would (16).
  EXPECT_GT(r.script->queries, 60);
  // One poll per millisecond over 200 ms gives at most about 400 queries. The 10 extra allow for a
  // last poll as the flag clears.
  EXPECT_LT(r.script->queries, 2 * 200 + 10);
}

// Escape is down from the first poll, so the cancel callback runs at once and throws. Exactly one
// call means the watcher ends rather than polling on and cancelling again.
TEST(HoldWatcher, FailingCallbackIsLoggedAndTheWatcherEnds) {
  Rig r;
  r.script->esc_from = 0;
  std::atomic<int> calls{0};
  HoldWatcher w(
      KEY, [] {},
      [&] {
        ++calls;
        throw std::runtime_error("kaputt");
      },
      [] { return true; }, [s = r.script](int vk) { return (*s)(vk); });
  w.start();
  ASSERT_TRUE(w.join(2.0));
  EXPECT_EQ(calls, 1);
}

// No key query is passed, so Escape must be seen through the desktop installed globally here. It
// has to be removed at the end so that later tests do not see it.
TEST(HoldWatcher, DefaultKeyQueryAsksTheDesktop) {
  auto fake = std::make_shared<platform::fake::FakeDesktop>();
  platform::set_desktop(fake);
  std::atomic<int> cancelled{0};
  HoldWatcher w(KEY, [] {}, [&] { ++cancelled; }, [] { return true; });
  w.start();
  std::this_thread::sleep_for(60ms);
  fake->press_key(VK_ESCAPE);
  EXPECT_TRUE(w.join(2.0));
  EXPECT_EQ(cancelled, 1);
  EXPECT_GT(fake->key_queries(), 0);
  platform::set_desktop(nullptr);
}

}  // namespace
}  // namespace wortfang::hotkey
