// A desktop that records what it was asked to do, for the tests of the units above the seam.
// Any thread: every member function takes the object's lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "wortfang/platform/desktop.h"

namespace wortfang::platform::fake {

class FakeDesktop final : public Desktop, public std::enable_shared_from_this<FakeDesktop> {
 public:
  using Clock = std::chrono::steady_clock;
  struct Combo {
    unsigned mods;  // without MOD_NOREPEAT
    int vk;
    auto operator<=>(const Combo&) const = default;
  };

  // --- what the tests arrange -------------------------------------------------------------
  void press_key(int vk);
  void release_key(int vk);
  // The key goes up by itself once `after` has passed (as a user letting go).
  void release_key_after(int vk, std::chrono::milliseconds after);
  // Another program holds this combination.
  void take_combo(unsigned mods, int vk);
  // That program lets it go again.
  void free_combo(unsigned mods, int vk);
  // A desktop that gives programs no global hotkey at all (as a Wayland one without the portal).
  void refuse_all_hotkeys(std::string message);
  // Press and release of grabbed combinations are the key's state (as the portal's events).
  void set_events_tell_key_state(bool tells);
  // Delivers a press of a grabbed combination to the source that holds it; false when none does.
  bool hotkey_press(unsigned mods, int vk, bool repeat = false);
  // Delivers the release of a grabbed combination's key (the key state is left as it is).
  bool hotkey_release(unsigned mods, int vk);
  // The next `n` attempts to take the clipboard fail as if another program kept it.
  void refuse_clipboard(int n);
  // Every clipboard call fails with DesktopError and this message (empty: no failure).
  void fail_clipboard(std::string message);
  void set_clipboard_content(std::optional<std::string> text);
  // Sending stops after this many events in total (nothing: no limit).
  void limit_delivery(std::optional<std::size_t> events);
  void set_foreground(std::string process, std::optional<bool> elevated);

  // --- what the tests read ----------------------------------------------------------------
  std::optional<std::string> clipboard_content() const;
  int clipboard_attempts() const;
  // Every send call's events, in order.
  std::vector<std::vector<KeyEvent>> sent_batches() const;
  std::vector<KeyEvent> sent_events() const;
  std::vector<std::vector<KeyEvent>> planned_sessions() const;
  // Combinations grabbed by sources right now.
  std::set<Combo> grabbed() const;
  std::vector<Combo> probes() const;
  int key_queries() const;
  // Times at which held_modifiers() was asked.
  std::vector<Clock::time_point> modifier_queries() const;

  // --- the seam ---------------------------------------------------------------------------
  bool key_is_down(int vk) override;
  std::vector<int> held_modifiers() override;
  GrabResult probe_grab(unsigned mods, int vk) override;
  std::unique_ptr<HotkeySource> hotkey_source() override;
  bool try_set_clipboard(const std::string& utf8) override;
  std::string clipboard_text() override;
  std::unique_ptr<InputSession> begin_input(std::span<const KeyEvent> planned) override;
  std::string input_api() const override { return "Fake"; }
  std::string foreground_process() override;
  std::optional<bool> foreground_is_elevated() override;

  class Source;

 private:
  friend class Source;
  friend class Session;
  void expire_releases();
  bool deliver(unsigned mods, int vk, HotkeyEvent event);

  mutable std::mutex mutex_;
  std::set<int> down_;
  std::map<int, Clock::time_point> release_at_;
  std::set<Combo> taken_;
  std::string no_hotkeys_;  // the refusal of every grab, when set
  bool events_tell_ = false;
  std::map<Combo, Source*> sources_;
  std::vector<Combo> probes_;
  int key_queries_ = 0;
  std::vector<Clock::time_point> modifier_queries_;
  int refusals_ = 0;
  std::string clipboard_failure_;
  std::optional<std::string> clipboard_;
  int clipboard_attempts_ = 0;
  std::optional<std::size_t> delivery_limit_;
  std::size_t delivered_total_ = 0;
  std::vector<std::vector<KeyEvent>> batches_;
  std::vector<std::vector<KeyEvent>> planned_;
  std::string foreground_;
  std::optional<bool> elevated_;
};

}  // namespace wortfang::platform::fake
