// The desktop seam's promises, one table per promise, run against every backend (see the header).
#include "platform/desktop_contract.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "wortfang/base/utf8.h"

namespace wortfang::test {

using namespace std::chrono_literals;
using platform::GrabResult;
using platform::HotkeyEvent;
using platform::KeyEvent;

void DesktopContract::SetUp() {
  if (const std::string missing = GetParam().missing(); !missing.empty()) GTEST_SKIP() << missing;
  backend = GetParam().make();
  ASSERT_TRUE(backend);
  desktop = backend->desktop();
  ASSERT_TRUE(desktop);
}

void DesktopContract::TearDown() {
  desktop.reset();
  backend.reset();
}

namespace {

std::string big_text() {
  std::string s;
  while (s.size() < (1u << 20)) s += "Zeile mit Umlauten äöüß und € – 😀\n";
  return s;
}

// Shorter than a page, beyond the basic plane, line ends of both kinds, empty, and past the size
// that one request or pipe buffer carries.
const std::vector<std::string>& clipboard_texts() {
  static const std::vector<std::string> texts{"Grüße, 5 € – ok 😀", "x",
                                              "Zeile 1\r\nZeile 2\nZeile 3\t\U0010FFFF", "", big_text()};
  return texts;
}

std::string shown(const std::string& text) {
  return text.size() > 60 ? text.substr(0, 40) + "… (" + std::to_string(text.size()) + " Bytes)" : text;
}

// Runs a hotkey source on a thread of its own, as the program's listener does, and keeps its events.
class SourceThread {
 public:
  SourceThread(platform::Desktop& desktop, unsigned mods, int vk) {
    thread_ = std::thread([this, &desktop, mods, vk] {
      auto source = desktop.hotkey_source();
      {
        std::lock_guard lock(mutex_);
        source_ = source.get();
        grab_ = source->grab(mods, vk);
        ready_ = true;
      }
      cv_.notify_all();
      if (grab_.ok())
        while (auto e = source->next_event()) {
          std::lock_guard lock(mutex_);
          events_.push_back(*e);
        }
      source->release();
      std::lock_guard lock(mutex_);
      source_ = nullptr;
      ended_ = true;
      cv_.notify_all();
    });
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return ready_; });
  }
  ~SourceThread() {
    stop();
    // A source that does not wake ends the test with the reason instead of hanging it (the thread
    // uses this object: it can be neither joined nor left behind).
    if (!ended_within(scaled(5000ms))) {
      std::fprintf(stderr, "next_event did not end within 5 s of stop()\n");
      std::abort();
    }
    thread_.join();
  }
  const GrabResult& grab() const { return grab_; }
  int presses() {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& e : events_) n += e.kind == HotkeyEvent::Kind::press;
    return n;
  }
  std::vector<HotkeyEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void stop() {
    std::lock_guard lock(mutex_);
    if (source_) source_->stop();
  }
  bool ended_within(std::chrono::milliseconds t) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, t, [&] { return ended_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ready_ = false;
  bool ended_ = false;
  platform::HotkeySource* source_ = nullptr;
  GrabResult grab_;
  std::vector<HotkeyEvent> events_;
  std::thread thread_;
};

}  // namespace

// --- clipboard ------------------------------------------------------------------------------------

TEST_P(DesktopContract, ClipboardTextIsReadIntactByAnotherProgramAndByUs) {
  for (const std::string& text : clipboard_texts()) {
    ASSERT_TRUE(desktop->try_set_clipboard(text)) << shown(text);
    EXPECT_TRUE(backend->other_reads_clipboard() == text) << shown(text);
    EXPECT_TRUE(desktop->clipboard_text() == text) << shown(text);
  }
}

TEST_P(DesktopContract, ClipboardTextOfAnotherProgramIsReadIntact) {
  for (const std::string& text : {std::string("vorher"), std::string("von nebenan: Grüße 😀"), big_text()}) {
    backend->other_sets_clipboard(text);
    // The other program serves it in its own time.
    EXPECT_TRUE(eventually([&] { return desktop->clipboard_text() == text; })) << shown(text);
  }
  // Taken back, so that a program serving in the background ends.
  ASSERT_TRUE(desktop->try_set_clipboard("danach"));
  EXPECT_EQ(backend->other_reads_clipboard(), "danach");
}

// --- insertion ------------------------------------------------------------------------------------

struct InsertCase {
  const char* name;
  bool typing;  // else pasted with Ctrl+V
};

TEST_P(DesktopContract, InsertionReachesTheFocusedFieldIntactFromTheFirstCharacter) {
  const std::string text = "Grüße ñ 😀 漢字\nzweite Zeile";
  for (const InsertCase c : {InsertCase{"typed", true}, InsertCase{"pasted", false}}) {
    SCOPED_TRACE(c.name);
    auto field = backend->focused_field();
    ASSERT_TRUE(field) << "no focused field";
    std::vector<KeyEvent> events;
    if (c.typing) {
      for (char32_t cp : utf8_decode(text)) {
        if (cp == U'\n') {
          events.push_back(KeyEvent::key(platform::VK_RETURN, false));
          events.push_back(KeyEvent::key(platform::VK_RETURN, true));
        } else {
          events.push_back(KeyEvent::character(cp, false));
          events.push_back(KeyEvent::character(cp, true));
        }
      }
    } else {
      ASSERT_TRUE(desktop->try_set_clipboard(text));
      events = {KeyEvent::key(platform::VK_CONTROL, false), KeyEvent::key(platform::VK_V, false),
                KeyEvent::key(platform::VK_V, true), KeyEvent::key(platform::VK_CONTROL, true)};
    }
    auto session = desktop->begin_input(events);
    ASSERT_TRUE(session);
    const platform::SendResult sent = session->send(events);
    EXPECT_EQ(sent.delivered, events.size());
    EXPECT_EQ(sent.error_code, 0);
    EXPECT_TRUE(session->settle());
    session.reset();
    EXPECT_EQ(field->wait_for(text), text);
  }
}

// --- hotkeys --------------------------------------------------------------------------------------

TEST_P(DesktopContract, AGrabbedCombinationGivesOnePressPerPressAndNothingForOtherKeys) {
  SourceThread source(*desktop, COMBO_MODS | platform::MOD_NOREPEAT, COMBO_KEY);
  if (!backend->grabs_hotkeys()) {
    EXPECT_EQ(source.grab().status, GrabResult::Status::unsupported);
    return;
  }
  ASSERT_TRUE(source.grab().ok()) << source.grab().message;
  backend->user_presses(COMBO_MODS, COMBO_KEY);
  ASSERT_TRUE(eventually([&] { return source.presses() >= 1; }));
  const HotkeyEvent first = source.events().front();
  EXPECT_EQ(first.kind, HotkeyEvent::Kind::press);
  EXPECT_FALSE(first.repeat);
  // The key alone, or with only some of the modifiers, is not the combination.
  backend->user_presses(0, COMBO_KEY);
  backend->user_presses(platform::MOD_CONTROL, COMBO_KEY);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(source.presses(), 1);
  backend->user_presses(COMBO_MODS, COMBO_KEY);
  EXPECT_TRUE(eventually([&] { return source.presses() == 2; }));
}

TEST_P(DesktopContract, ACombinationHeldElsewhereIsRefusedWithTheGermanTextAndFreeOnceLetGo) {
  if (!backend->grabs_hotkeys()) {
    // Such a desktop says so for every combination, the same way to a grab and to a probe.
    const GrabResult probe = desktop->probe_grab(COMBO_MODS, COMBO_KEY);
    SourceThread source(*desktop, COMBO_MODS, COMBO_KEY);
    EXPECT_EQ(probe.status, GrabResult::Status::unsupported);
    EXPECT_EQ(source.grab().status, GrabResult::Status::unsupported);
    EXPECT_FALSE(probe.message.empty());
    EXPECT_EQ(source.grab().message, probe.message);
    return;
  }
  struct Holder {
    const char* name;
    bool another_program;  // else a source of this program on another thread
  };
  for (const Holder h : {Holder{"another program", true}, Holder{"our own source", false}}) {
    SCOPED_TRACE(h.name);
    {
      std::unique_ptr<HeldCombination> other;
      std::optional<SourceThread> own;
      if (h.another_program) {
        other = backend->other_holds(OTHER_MODS, OTHER_KEY);
        ASSERT_TRUE(other && other->ok());
      } else {
        own.emplace(*desktop, OTHER_MODS, OTHER_KEY);
        ASSERT_TRUE(own->grab().ok()) << own->grab().message;
      }
      // With or without the no-repeat bit, it is the same combination.
      const GrabResult probe = desktop->probe_grab(OTHER_MODS | platform::MOD_NOREPEAT, OTHER_KEY);
      EXPECT_EQ(probe.status, GrabResult::Status::taken);
      EXPECT_EQ(probe.message, TAKEN_TEXT);
      SourceThread second(*desktop, OTHER_MODS, OTHER_KEY);
      EXPECT_EQ(second.grab().status, GrabResult::Status::taken);
      EXPECT_EQ(second.grab().message, TAKEN_TEXT);
      // Another combination stays free meanwhile.
      EXPECT_TRUE(desktop->probe_grab(COMBO_MODS, COMBO_KEY).ok());
    }
    EXPECT_TRUE(desktop->probe_grab(OTHER_MODS, OTHER_KEY).ok());
    // The probe gave its grab back as well.
    SourceThread after(*desktop, OTHER_MODS, OTHER_KEY);
    EXPECT_TRUE(after.grab().ok()) << after.grab().message;
  }
}

TEST_P(DesktopContract, StopEndsTheWaitForTheNextEventAlsoBeforeIt) {
  if (!backend->grabs_hotkeys()) {
    // Nothing to wait for, but the promise holds all the same.
    auto source = desktop->hotkey_source();
    source->stop();
    EXPECT_FALSE(source->next_event().has_value());
    return;
  }
  {
    SourceThread source(*desktop, COMBO_MODS, COMBO_KEY);
    ASSERT_TRUE(source.grab().ok()) << source.grab().message;
    EXPECT_FALSE(source.ended_within(300ms));  // blocked in next_event
    source.stop();
    EXPECT_TRUE(source.ended_within(scaled(1000ms)));
  }
  std::atomic<bool> ended{false};
  std::thread early([&] {
    auto source = desktop->hotkey_source();
    if (!source->grab(COMBO_MODS, COMBO_KEY).ok()) return;
    source->stop();
    ended = !source->next_event().has_value();
  });
  early.join();
  EXPECT_TRUE(ended);
  EXPECT_TRUE(desktop->probe_grab(COMBO_MODS, COMBO_KEY).ok());
}

// --- key state ------------------------------------------------------------------------------------

TEST_P(DesktopContract, KeyStateFollowsTheUsersKeysAndModifiersComeInTheirOrder) {
  if (!backend->tells_key_state()) {
    EXPECT_FALSE(desktop->key_is_down(platform::VK_CONTROL));
    EXPECT_FALSE(desktop->key_is_down(OTHER_KEY));
    EXPECT_TRUE(desktop->held_modifiers().empty());
    return;
  }
  ASSERT_FALSE(desktop->key_is_down(OTHER_KEY));
  backend->user_key(OTHER_KEY, false);
  EXPECT_TRUE(eventually([&] { return desktop->key_is_down(OTHER_KEY); }));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(desktop->key_is_down(OTHER_KEY)) << "still held";
  backend->user_key(OTHER_KEY, true);
  EXPECT_TRUE(eventually([&] { return !desktop->key_is_down(OTHER_KEY); }));

  using platform::VK_CONTROL, platform::VK_LWIN, platform::VK_MENU, platform::VK_SHIFT;
  ASSERT_TRUE(desktop->held_modifiers().empty());
  // Pressed in the reverse order; reported as Ctrl, Alt, Shift, left Windows key.
  for (int vk : {VK_LWIN, VK_SHIFT, VK_MENU, VK_CONTROL}) backend->user_key(vk, false);
  const std::vector<int> all{VK_CONTROL, VK_MENU, VK_SHIFT, VK_LWIN};
  EXPECT_TRUE(eventually([&] { return desktop->held_modifiers() == all; }));
  EXPECT_TRUE(desktop->key_is_down(VK_SHIFT));
  for (int vk : {VK_MENU, VK_LWIN}) backend->user_key(vk, true);
  const std::vector<int> two{VK_CONTROL, VK_SHIFT};
  EXPECT_TRUE(eventually([&] { return desktop->held_modifiers() == two; }));
  for (int vk : {VK_CONTROL, VK_SHIFT}) backend->user_key(vk, true);
  EXPECT_TRUE(eventually([&] { return desktop->held_modifiers().empty(); }));
  EXPECT_FALSE(desktop->key_is_down(VK_SHIFT));
}

}  // namespace wortfang::test
