// Combination names, descriptions, probing and the listener, against the recording desktop.
#include "wortfang/hotkey/hotkey.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/test_support.h"
#include "wortfang/hotkey/hold_watcher.h"
#include "wortfang/platform/fake/fake_desktop.h"
#include "wortfang/platform/os_texts.h"

namespace wortfang::hotkey {
namespace {

using platform::fake::FakeDesktop;
using namespace std::chrono_literals;

// The hotkey functions and the listener reach the desktop through this global, so each test gets a
// fresh fake, and TearDown removes it so that no other test sees it.
class WithFakeDesktop : public ::testing::Test {
 protected:
  void SetUp() override { platform::set_desktop(fake); }
  void TearDown() override { platform::set_desktop(nullptr); }
  std::shared_ptr<FakeDesktop> fake = std::make_shared<FakeDesktop>();
};

// --- parse_combo ---------------------------------------------------------------------------------

struct ParseCase {
  std::vector<std::string> mods;
  std::string key;
  unsigned mask;
  int vk;
};

class ParseCombo : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCombo, GivesMaskAndCode) {
  const auto& c = GetParam();
  EXPECT_EQ(parse_combo(c.mods, c.key), (Parsed{c.mask, c.vk}));
}

// Modifier and key names are matched without regard to case or surrounding spaces. Repeated or
// aliased modifiers collapse into one bit: " CTRL ", "ctrl" and "Control" give MOD_CONTROL alone.
// "leertaste" is accepted as space, and num0..num9 map to 0x60..0x69.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseCombo,
    ::testing::Values(ParseCase{{"ctrl", "alt"}, "space", MOD_CONTROL | MOD_ALT, 0x20},
                      ParseCase{{"control"}, "space", MOD_CONTROL, 0x20},
                      ParseCase{{" CTRL ", "ctrl", "Control"}, " Space ", MOD_CONTROL, 0x20},
                      ParseCase{{}, "f9", 0, 0x78}, ParseCase{{"win", "shift"}, "F24", MOD_WIN | MOD_SHIFT, 0x87},
                      ParseCase{{}, "f1", 0, 0x70}, ParseCase{{}, "a", 0, 0x41}, ParseCase{{}, "Z", 0, 0x5A},
                      ParseCase{{}, "0", 0, 0x30}, ParseCase{{}, "9", 0, 0x39}, ParseCase{{}, "num0", 0, 0x60},
                      ParseCase{{}, "num9", 0, 0x69}, ParseCase{{}, "leertaste", 0, 0x20},
                      ParseCase{{}, "return", 0, 0x0D}, ParseCase{{}, "esc", 0, 0x1B},
                      ParseCase{{}, "scrolllock", 0, 0x91}, ParseCase{{}, "plus", 0, 0xBB},
                      ParseCase{{}, "period", 0, 0xBE}, ParseCase{{"alt"}, "pagedown", MOD_ALT, 0x22}));

struct BadCase {
  std::vector<std::string> mods;
  std::string key;
  std::string message;
};

class ParseComboRejects : public ::testing::TestWithParam<BadCase> {};

// The message quotes the name exactly as given, spaces included, as the " Hyper " case shows.
TEST_P(ParseComboRejects, WithGermanMessage) {
  const auto& c = GetParam();
  try {
    parse_combo(c.mods, c.key);
    FAIL() << "no error";
  } catch (const HotkeyError& e) {
    EXPECT_EQ(e.what(), c.message);
  }
}

// "f25" and "f0" lie outside the accepted f1..f24, and "num10" outside num0..num9. An empty name
// is refused both as a modifier and as a key.
INSTANTIATE_TEST_SUITE_P(Table, ParseComboRejects,
                         ::testing::Values(BadCase{{"ctrl"}, "f25", "Unbekannte Taste: 'f25'"},
                                           BadCase{{"hyper"}, "space", "Unbekannter Modifikator: 'hyper'"},
                                           BadCase{{" Hyper "}, "space", "Unbekannter Modifikator: ' Hyper '"},
                                           BadCase{{"ctrl"}, "", "Unbekannte Taste: ''"},
                                           BadCase{{""}, "space", "Unbekannter Modifikator: ''"},
                                           BadCase{{}, "num10", "Unbekannte Taste: 'num10'"},
                                           BadCase{{}, "f0", "Unbekannte Taste: 'f0'"}));

// The message carries the whole 10000-character name, without shortening it.
TEST(ParseComboLong, KeyNameOfTenThousandCharactersIsRefusedWithTheName) {
  const std::string key(10000, 'x');
  try {
    parse_combo({"ctrl"}, key);
    FAIL() << "no error";
  } catch (const HotkeyError& e) {
    EXPECT_EQ(std::string(e.what()), "Unbekannte Taste: '" + key + "'");
  }
}

// --- describe ------------------------------------------------------------------------------------

struct DescribeCase {
  std::vector<std::string> mods;
  std::string key;
  std::string text;
};

class Describe : public ::testing::TestWithParam<DescribeCase> {};

TEST_P(Describe, ReadsInGerman) {
  EXPECT_EQ(describe(GetParam().mods, GetParam().key), GetParam().text);
}

// describe does not validate. An unknown modifier or key name is shown with only its first letter
// capitalised ("Hyper", "Pageup"), and an empty key gives an empty text. The Win modifier's
// wording comes from the platform's OS_TEXTS.
INSTANTIATE_TEST_SUITE_P(
    Table, Describe,
    ::testing::Values(DescribeCase{{"ctrl", "alt"}, "space", "Strg+Alt+Leertaste"},
                      DescribeCase{{}, "f9", "F9"}, DescribeCase{{"ctrl"}, "num0", "Strg+Num0"},
                      DescribeCase{{"shift", "win"},
                                   "enter",
                                   "Umschalt+" + std::string(platform::OS_TEXTS.win_modifier) + "+Eingabe"},
                      DescribeCase{{"control"}, "escape", "Strg+Esc"}, DescribeCase{{"ALT"}, "d", "Alt+D"},
                      DescribeCase{{}, "5", "5"}, DescribeCase{{}, "insert", "Insert"},
                      DescribeCase{{}, "pageup", "Pageup"},
                      DescribeCase{{"hyper"}, "SPACE", "Hyper+Leertaste"}, DescribeCase{{}, "", ""}));

// The order of FALLBACKS is the order in which suggest_free tries them. The function-key entry has
// Shift added outside Windows, for the reason given in the next test.
TEST(Fallbacks, DescribeAsListed) {
#ifdef _WIN32
  const std::string function_key = "Strg+Alt+F9";
#else
  const std::string function_key = "Strg+Alt+Umschalt+F9";
#endif
  const std::vector<std::string> expected{"Strg+Umschalt+Leertaste",
                                          "Strg+Alt+Umschalt+Leertaste",
                                          "Strg+Alt+D",
                                          "Strg+Alt+Y",
                                          function_key,
                                          "Strg+Alt+Insert",
                                          "Strg+Alt+Num0"};
  std::vector<std::string> got;
  for (const auto& c : FALLBACKS) got.push_back(describe(c.modifiers, c.key));
  EXPECT_EQ(got, expected);
}

#ifndef _WIN32
// An X server switches the virtual terminal on exactly Ctrl+Alt+F1..F12 (Shift or Super added
// leave the key as it is), and a suggestion must never throw the user out of the session.
TEST(Fallbacks, NoneSwitchesTheVirtualTerminal) {
  for (const auto& c : FALLBACKS) {
    const Parsed p = parse_combo(c.modifiers, c.key);
    // By the parse table, f1 is 0x70, so 0x70..0x7B is F1..F12. The mask must match Ctrl+Alt
    // exactly, so any further modifier makes the combination acceptable.
    const bool function_key = p.vk >= 0x70 && p.vk <= 0x7B;
    EXPECT_FALSE(function_key && p.mask == (MOD_CONTROL | MOD_ALT)) << describe(c.modifiers, c.key);
  }
}
#endif

// --- probing -------------------------------------------------------------------------------------

using Probing = WithFakeDesktop;

// A name that fails to parse is refused before any probe reaches the desktop, which the fake shows
// as an empty probe record.
TEST_F(Probing, InvalidCombinationIsNotAvailableAndNotProbed) {
  EXPECT_FALSE(is_available({"hyper"}, "space"));
  EXPECT_FALSE(is_available({"ctrl"}, "f25"));
  EXPECT_TRUE(fake->probes().empty());
}

TEST_F(Probing, TakenCombinationIsNotAvailable) {
  fake->take_combo(MOD_CONTROL | MOD_ALT, 0x20);
  EXPECT_FALSE(is_available({"ctrl", "alt"}, "space"));
  EXPECT_TRUE(is_available({"ctrl", "alt"}, "d"));
}

// The excluded combination is skipped even though it is free. With nothing excluded, the first
// fallback is named.
TEST_F(Probing, SuggestFreeSkipsTheExcludedCombination) {
  EXPECT_EQ(suggest_free(Combination{{"ctrl", "shift"}, "space"}), "Strg+Alt+Umschalt+Leertaste");
  EXPECT_EQ(suggest_free(), "Strg+Umschalt+Leertaste");
}

// With the first two fallbacks taken, the third one is named.
TEST_F(Probing, SuggestFreeNamesTheFirstFreeFallback) {
  fake->take_combo(MOD_CONTROL | MOD_SHIFT, 0x20);
  fake->take_combo(MOD_CONTROL | MOD_ALT | MOD_SHIFT, 0x20);
  EXPECT_EQ(suggest_free(), "Strg+Alt+D");
}

// Taking every fallback's parsed mask and code leaves no suggestion, which gives nullopt rather
// than an empty text.
TEST_F(Probing, SuggestFreeGivesNothingWhenAllAreTaken) {
  for (const auto& c : FALLBACKS) {
    const Parsed p = parse_combo(c.modifiers, c.key);
    fake->take_combo(p.mask, p.vk);
  }
  EXPECT_EQ(suggest_free(), std::nullopt);
}

// While this process's own listener holds the combination, probing finds it taken. After stop and
// join it is free again.
TEST_F(Probing, OwnRunningListenerCountsAsTaken) {
  HotkeyListener listener({"ctrl", "alt"}, "space", [] {});
  listener.start();
  ASSERT_TRUE(listener.wait_ready(2.0));
  EXPECT_FALSE(is_available({"ctrl", "alt"}, "space"));
  listener.stop();
  ASSERT_TRUE(listener.join(2.0));
  EXPECT_TRUE(is_available({"ctrl", "alt"}, "space"));
}

TEST_F(Probing, KeyIsDownAsksTheDesktop) {
  fake->press_key(0x41);
  EXPECT_TRUE(key_is_down(0x41));
  fake->release_key(0x41);
  EXPECT_FALSE(key_is_down(0x41));
}

// --- listener ------------------------------------------------------------------------------------

using Listener = WithFakeDesktop;

// A desktop without global hotkeys is told apart from a taken combination, and a source whose
// events are the key state says so through the listener.
TEST_F(Listener, ReportsADesktopWithoutHotkeysAndEventsThatTellTheKeyState) {
  // The loop runs all four pairs. A refusing desktop makes wait_ready fail and passes its own text
  // as the error. events_tell_key_state is only reported when hotkeys work at all. An empty
  // refusal text leaves hotkeys supported.
  for (bool none : {false, true}) {
    for (bool tells : {false, true}) {
      fake->refuse_all_hotkeys(none ? "Keine globalen Tastenkürzel hier." : "");
      fake->set_events_tell_key_state(tells);
      HotkeyListener listener({"ctrl", "alt"}, "space", [] {});
      listener.start();
      EXPECT_EQ(listener.wait_ready(2.0), !none);
      EXPECT_EQ(listener.unsupported(), none);
      EXPECT_EQ(listener.error(),
                none ? std::optional<std::string>("Keine globalen Tastenkürzel hier.") : std::nullopt);
      EXPECT_EQ(listener.events_tell_key_state(), !none && tells);
      listener.stop();
      ASSERT_TRUE(listener.join(2.0));
    }
  }
  // A combination taken by another program also makes wait_ready fail, but unsupported stays
  // false, so the two failures can be told apart.
  fake->refuse_all_hotkeys("");
  fake->take_combo(MOD_CONTROL | MOD_ALT, 0x20);
  HotkeyListener taken({"ctrl", "alt"}, "space", [] {});
  taken.start();
  EXPECT_FALSE(taken.wait_ready(2.0));
  EXPECT_FALSE(taken.unsupported());
}

// The names are parsed during construction, so a bad name throws before any thread is started.
TEST_F(Listener, InvalidNameFailsInTheConstructor) {
  EXPECT_THROW(HotkeyListener({"hyper"}, "space", [] {}), HotkeyError);
  EXPECT_THROW(HotkeyListener({"ctrl"}, "", [] {}), HotkeyError);
}

// The second line shows Ctrl+Alt alone as 0x0003. The no-repeat flag, on by default, adds 0x4000.
TEST_F(Listener, MaskCarriesNoRepeatWhenAskedFor) {
  EXPECT_EQ(HotkeyListener({"ctrl", "alt"}, "space", [] {}).mask(), 0x4003u);
  EXPECT_EQ(HotkeyListener({"ctrl", "alt"}, "space", [] {}, false).mask(), 0x0003u);
}

// Per round: one press, four auto-repeats, then one more press. With no_repeat only the two first
// presses count (2), and without it all six do. Only the first presses are asserted as delivered.
TEST_F(Listener, EachPressCallsOnceAndRepeatsOnlyWithoutNoRepeat) {
  for (bool no_repeat : {true, false}) {
    std::atomic<int> calls{0};
    HotkeyListener listener({"ctrl", "alt"}, "space", [&] { ++calls; }, no_repeat);
    listener.start();
    ASSERT_TRUE(listener.wait_ready(2.0));
    ASSERT_TRUE(fake->hotkey_press(MOD_CONTROL | MOD_ALT, 0x20, false));
    for (int i = 0; i < 4; ++i) fake->hotkey_press(MOD_CONTROL | MOD_ALT, 0x20, true);
    ASSERT_TRUE(fake->hotkey_press(MOD_CONTROL | MOD_ALT, 0x20, false));
    const int expected = no_repeat ? 2 : 6;
    EXPECT_TRUE(test::eventually([&] { return calls == expected; }))
        << "no_repeat=" << no_repeat << " calls=" << calls;
    listener.stop();
    ASSERT_TRUE(listener.join(2.0));
    EXPECT_EQ(calls, expected);
    // After join the fake holds no grab, so stopping gave the combination back.
    EXPECT_TRUE(fake->grabbed().empty());
  }
}

// Push-to-talk learns of the release from the key event: the watcher polls only once a second
// here, so anything quicker than that came from the event. The key state still decides.
TEST_F(Listener, ReleaseEventMakesTheWatcherLookAtOnce) {
  struct Case {
    const char* name;
    bool hold_first;   // wait until the press counts as a hold
    bool key_goes_up;  // false: the release half of an auto-repeat pair
    int released;
  };
  const Case cases[] = {
      {"held then released", true, true, 1},
      {"released before the threshold: a tap", false, true, 0},
      {"auto-repeat while held", true, false, 0},
  };
  // Any release seen within POLL/2 cannot come from the watcher's own 1 s poll, only from poll_now
  // called by the listener's release event.
  constexpr double POLL = 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> released{0};
    // The key is down before the watcher starts, so its first poll already sees a press.
    fake->press_key(0x20);
    // The empty key query lets the watcher read the key state from the fake desktop, which this
    // test presses and releases.
    HoldWatcher watcher(0x20, [&] { ++released; }, [] {}, [] { return true; }, {}, true, HOLD_THRESHOLD_MS, POLL);
    HotkeyListener listener({"ctrl", "alt"}, "space", [] {}, true, [&] { watcher.poll_now(); });
    listener.start();
    ASSERT_TRUE(listener.wait_ready(2.0));
    watcher.start();
    if (c.hold_first) {
      ASSERT_TRUE(test::eventually([&] { return watcher.holding(); }, 3000ms));
    }
    // A poll has just been made (the first one, or the one that found the hold).
    const auto t0 = std::chrono::steady_clock::now();
    // Without the key going up, the release event is the release half of an auto-repeat pair.
    // poll_now then still finds the key down and reports no release.
    if (c.key_goes_up) fake->release_key(0x20);
    ASSERT_TRUE(fake->hotkey_release(MOD_CONTROL | MOD_ALT, 0x20));
    if (c.released) {
      ASSERT_TRUE(test::eventually([&] { return released == 1; }, 3000ms));
      const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - t0;
      EXPECT_LT(took.count(), POLL / 2);
    } else {
      // For the tap and repeat cases, the watcher must reach its verdict quickly. The 100 ms that
      // follow give a late release the time to show up.
      EXPECT_TRUE(test::eventually([&] { return watcher.decided(); }, 500ms));
      std::this_thread::sleep_for(100ms);
      EXPECT_EQ(released, 0);
    }
    EXPECT_EQ(watcher.holding(), c.hold_first);
    watcher.stop();
    listener.stop();
    ASSERT_TRUE(watcher.join(2.0));
    ASSERT_TRUE(listener.join(2.0));
    // The key is released so that the fake ends in a clean state. The next case presses it anew.
    fake->release_key(0x20);
  }
}

// A taken combination must fail fast: wait_ready returns within 1 s although it may wait 5.
TEST_F(Listener, TakenCombinationEndsWithTheGermanText) {
  fake->take_combo(MOD_CONTROL | MOD_ALT, 0x20);
  HotkeyListener listener({"ctrl", "alt"}, "space", [] {});
  listener.start();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(listener.wait_ready(5.0));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_EQ(listener.error(),
            "Die Tastenkombination ist bereits von einem anderen Programm belegt. Bitte in der Konfiguration eine "
            "andere wählen.");
  EXPECT_TRUE(listener.join(2.0));
  listener.stop();  // harmless after the thread has ended
  listener.stop();
}

// Stop before start is remembered. The later start then ends without becoming ready, sets an
// error, and grabs nothing.
TEST_F(Listener, StopBeforeStartAndTwiceNeverHangs) {
  HotkeyListener listener({"ctrl", "alt"}, "space", [] {});
  listener.stop();
  listener.stop();
  listener.start();
  EXPECT_FALSE(listener.wait_ready(1.0));
  EXPECT_TRUE(listener.error().has_value());
  EXPECT_TRUE(listener.join(1.0));
  EXPECT_TRUE(fake->grabbed().empty());
}

// Twenty rounds of stop right after start check that the thread ends whenever the stop lands, and
// that no grab is left behind.
TEST_F(Listener, StopRightAfterStartEndsTheThread) {
  for (int i = 0; i < 20; ++i) {
    HotkeyListener listener({"ctrl", "alt"}, "space", [] {});
    listener.start();
    listener.stop();
    ASSERT_TRUE(listener.join(2.0)) << "round " << i;
  }
  EXPECT_TRUE(fake->grabbed().empty());
}

// An exception from the callback is caught and the loop goes on, so the second press is still
// delivered.
TEST_F(Listener, FailingCallbackDoesNotEndTheLoop) {
  std::atomic<int> calls{0};
  HotkeyListener listener({"ctrl"}, "d", [&] {
    ++calls;
    throw std::runtime_error("kaputt");
  });
  listener.start();
  ASSERT_TRUE(listener.wait_ready(2.0));
  fake->hotkey_press(MOD_CONTROL, 0x44);
  fake->hotkey_press(MOD_CONTROL, 0x44);
  EXPECT_TRUE(test::eventually([&] { return calls == 2; }));
  listener.stop();
  EXPECT_TRUE(listener.join(2.0));
}

// Without start, wait_ready reports success once its 50 ms have passed, and join returns true with
// no thread to wait for.
TEST_F(Listener, WaitReadyWithoutStartCountsAsSuccessAfterTheTimeout) {
  HotkeyListener listener({"ctrl"}, "d", [] {});
  EXPECT_TRUE(listener.wait_ready(0.05));
  EXPECT_TRUE(listener.join(0.1));
}

}  // namespace
}  // namespace wortfang::hotkey
