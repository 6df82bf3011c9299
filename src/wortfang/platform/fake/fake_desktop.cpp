/*
 * Stands in for the desktop in tests, in memory. FakeDesktop keeps all of its state under mutex_.
 * Sources register their combination in sources_ with MOD_NOREPEAT stripped, and hotkey_press and
 * hotkey_release deliver events to the queue of the matching Source. Sessions record every batch
 * and enforce the delivery limit. Key state sits in down_, and releases scheduled by
 * release_key_after are applied lazily on each key or modifier query. The accessors give copies of
 * the recorded grabs, probes, queries and batches for tests to check.
 */
#include "wortfang/platform/fake/fake_desktop.h"

#include <deque>

namespace wortfang::platform::fake {

namespace {
constexpr const char* TAKEN =
    "Die Tastenkombination ist bereits von einem anderen Programm belegt. Bitte in der Konfiguration eine "
    "andere "
    "wählen.";
}

class FakeDesktop::Source final : public HotkeySource {
 public:
  explicit Source(std::shared_ptr<FakeDesktop> owner) : owner_(std::move(owner)) {}
  // Releasing in the destructor keeps a destroyed source from staying in sources_, where deliver
  // would reach a dangling pointer.
  ~Source() override { release(); }

  GrabResult grab(unsigned mods, int vk) override {
    // Releasing first means a second grab replaces this source's earlier combination instead of
    // adding one.
    release();
    // NOREPEAT is stripped, so 0x4006 and 0x0006 with the same key count as one combination.
    const Combo combo{mods & ~MOD_NOREPEAT, vk};
    std::lock_guard lock(owner_->mutex_);
    // A refuse_all_hotkeys message takes precedence over every other outcome.
    if (!owner_->no_hotkeys_.empty()) return {GrabResult::Status::unsupported, owner_->no_hotkeys_};
    // Refused if the combination is marked taken or another source already holds it.
    if (owner_->taken_.count(combo) || owner_->sources_.count(combo)) return {GrabResult::Status::taken, TAKEN};
    owner_->sources_[combo] = this;
    combo_ = combo;
    return {};
  }

  bool events_tell_key_state() const override {
    std::lock_guard lock(owner_->mutex_);
    return owner_->events_tell_;
  }

  std::optional<HotkeyEvent> next_event() override {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return stopped_ || !pending_.empty(); });
    // Checked before the queue, so events still pending are dropped once stop() has been called.
    if (stopped_) return std::nullopt;
    HotkeyEvent p = pending_.front();
    pending_.pop_front();
    return p;
  }

  void stop() override {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    cv_.notify_all();
  }

  void release() override {
    // combo_ is only touched by the thread that uses this source, so it is read before taking the
    // owner's lock.
    if (!combo_) return;
    std::lock_guard lock(owner_->mutex_);
    auto it = owner_->sources_.find(*combo_);
    // Only erases the entry if it still points to this source.
    if (it != owner_->sources_.end() && it->second == this) owner_->sources_.erase(it);
    combo_.reset();
  }

  // Called by deliver while the owner's lock is held, so the locks are always taken owner first,
  // then source.
  void push(HotkeyEvent p) {
    std::lock_guard lock(mutex_);
    pending_.push_back(p);
    cv_.notify_all();
  }

 private:
  std::shared_ptr<FakeDesktop> owner_;
  std::optional<Combo> combo_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<HotkeyEvent> pending_;
  bool stopped_ = false;
};

// Records every batch; stops at the delivery limit like a system that refuses the rest.
class Session final : public InputSession {
 public:
  explicit Session(std::shared_ptr<FakeDesktop> owner) : owner_(std::move(owner)) {}
  // The limit counts across all sessions since limit_delivery. With a limit of 3 and two batches
  // of 2 events, the first delivers 2 and the second delivers 1, then sets a non-zero error_code.
  // Each batch is recorded in full, even the events that were refused.
  SendResult send(std::span<const KeyEvent> events) override {
    std::lock_guard lock(owner_->mutex_);
    owner_->batches_.emplace_back(events.begin(), events.end());
    SendResult r;
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (owner_->delivery_limit_ && owner_->delivered_total_ >= *owner_->delivery_limit_) {
        r.error_code = 5;
        break;
      }
      ++owner_->delivered_total_;
      ++r.delivered;
    }
    return r;
  }

 private:
  std::shared_ptr<FakeDesktop> owner_;
};

// Needs mutex_ held by the caller. Keys whose release time has passed are taken out of down_.
void FakeDesktop::expire_releases() {
  const auto now = Clock::now();
  for (auto it = release_at_.begin(); it != release_at_.end();) {
    if (now >= it->second) {
      down_.erase(it->first);
      it = release_at_.erase(it);
    } else {
      ++it;
    }
  }
}

void FakeDesktop::press_key(int vk) {
  std::lock_guard lock(mutex_);
  down_.insert(vk);
  // Pressing cancels any release scheduled for that key.
  release_at_.erase(vk);
}

void FakeDesktop::release_key(int vk) {
  std::lock_guard lock(mutex_);
  down_.erase(vk);
  release_at_.erase(vk);
}

// The key counts as down at once and goes up at the first query after the delay.
void FakeDesktop::release_key_after(int vk, std::chrono::milliseconds after) {
  std::lock_guard lock(mutex_);
  down_.insert(vk);
  release_at_[vk] = Clock::now() + after;
}

void FakeDesktop::take_combo(unsigned mods, int vk) {
  std::lock_guard lock(mutex_);
  // Stored without NOREPEAT, to match how grab and probe_grab compare combinations.
  taken_.insert({mods & ~MOD_NOREPEAT, vk});
}

void FakeDesktop::free_combo(unsigned mods, int vk) {
  std::lock_guard lock(mutex_);
  taken_.erase({mods & ~MOD_NOREPEAT, vk});
}

void FakeDesktop::refuse_all_hotkeys(std::string message) {
  std::lock_guard lock(mutex_);
  no_hotkeys_ = std::move(message);
}

void FakeDesktop::set_events_tell_key_state(bool tells) {
  std::lock_guard lock(mutex_);
  events_tell_ = tells;
}

bool FakeDesktop::hotkey_press(unsigned mods, int vk, bool repeat) {
  return deliver(mods, vk, HotkeyEvent{HotkeyEvent::Kind::press, repeat});
}

bool FakeDesktop::hotkey_release(unsigned mods, int vk) {
  return deliver(mods, vk, HotkeyEvent{HotkeyEvent::Kind::release, false});
}

// False when no source holds the combination, so a test can tell that an event went nowhere.
bool FakeDesktop::deliver(unsigned mods, int vk, HotkeyEvent event) {
  std::lock_guard lock(mutex_);
  auto it = sources_.find({mods & ~MOD_NOREPEAT, vk});
  if (it == sources_.end()) return false;
  it->second->push(event);
  return true;
}

void FakeDesktop::refuse_clipboard(int n) {
  std::lock_guard lock(mutex_);
  // The next n attempts to set the clipboard return false, then attempts succeed again.
  refusals_ = n;
}

void FakeDesktop::fail_clipboard(std::string message) {
  std::lock_guard lock(mutex_);
  // A non-empty message makes both clipboard calls throw DesktopError; an empty one turns the
  // failure off.
  clipboard_failure_ = std::move(message);
}

void FakeDesktop::set_clipboard_content(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  clipboard_ = std::move(text);
}

void FakeDesktop::limit_delivery(std::optional<std::size_t> events) {
  std::lock_guard lock(mutex_);
  delivery_limit_ = events;
  // Setting a limit also resets the running count, so the limit applies from this call on.
  delivered_total_ = 0;
}

void FakeDesktop::set_foreground(std::string process, std::optional<bool> elevated) {
  std::lock_guard lock(mutex_);
  foreground_ = std::move(process);
  elevated_ = elevated;
}

std::optional<std::string> FakeDesktop::clipboard_content() const {
  std::lock_guard lock(mutex_);
  return clipboard_;
}

int FakeDesktop::clipboard_attempts() const {
  std::lock_guard lock(mutex_);
  return clipboard_attempts_;
}

std::vector<std::vector<KeyEvent>> FakeDesktop::sent_batches() const {
  std::lock_guard lock(mutex_);
  return batches_;
}

std::vector<KeyEvent> FakeDesktop::sent_events() const {
  std::lock_guard lock(mutex_);
  std::vector<KeyEvent> all;
  for (const auto& b : batches_) all.insert(all.end(), b.begin(), b.end());
  return all;
}

std::vector<std::vector<KeyEvent>> FakeDesktop::planned_sessions() const {
  std::lock_guard lock(mutex_);
  return planned_;
}

std::set<FakeDesktop::Combo> FakeDesktop::grabbed() const {
  std::lock_guard lock(mutex_);
  std::set<Combo> out;
  // Lists only combinations currently held by sources, not those marked taken.
  for (const auto& [combo, source] : sources_) out.insert(combo);
  return out;
}

std::vector<FakeDesktop::Combo> FakeDesktop::probes() const {
  std::lock_guard lock(mutex_);
  return probes_;
}

int FakeDesktop::key_queries() const {
  std::lock_guard lock(mutex_);
  return key_queries_;
}

std::vector<FakeDesktop::Clock::time_point> FakeDesktop::modifier_queries() const {
  std::lock_guard lock(mutex_);
  return modifier_queries_;
}

bool FakeDesktop::key_is_down(int vk) {
  std::lock_guard lock(mutex_);
  // Every query is counted, including the ones the hold watcher makes while polling.
  ++key_queries_;
  expire_releases();
  return down_.count(vk) > 0;
}

std::vector<int> FakeDesktop::held_modifiers() {
  std::lock_guard lock(mutex_);
  modifier_queries_.push_back(Clock::now());
  expire_releases();
  std::vector<int> out;
  for (int vk : {VK_CONTROL, VK_MENU, VK_SHIFT, VK_LWIN, VK_RWIN})
    if (down_.count(vk)) out.push_back(vk);
  return out;
}

GrabResult FakeDesktop::probe_grab(unsigned mods, int vk) {
  std::lock_guard lock(mutex_);
  const Combo combo{mods & ~MOD_NOREPEAT, vk};
  // Every probe is recorded, whether or not it succeeds.
  probes_.push_back(combo);
  if (taken_.count(combo) || sources_.count(combo)) return {GrabResult::Status::taken, TAKEN};
  return {};
}

// shared_from_this requires the FakeDesktop to be owned by a shared_ptr; each source then keeps it
// alive.
std::unique_ptr<HotkeySource> FakeDesktop::hotkey_source() { return std::make_unique<Source>(shared_from_this()); }

bool FakeDesktop::try_set_clipboard(const std::string& utf8) {
  std::lock_guard lock(mutex_);
  // A configured failure still counts as an attempt and is checked before any refusal.
  ++clipboard_attempts_;
  if (!clipboard_failure_.empty()) throw DesktopError(clipboard_failure_);
  if (refusals_ > 0) {
    --refusals_;
    return false;
  }
  clipboard_ = utf8;
  return true;
}

std::string FakeDesktop::clipboard_text() {
  std::lock_guard lock(mutex_);
  if (!clipboard_failure_.empty()) throw DesktopError(clipboard_failure_);
  // Gives an empty string when no clipboard content was ever set.
  return clipboard_.value_or("");
}

std::unique_ptr<InputSession> FakeDesktop::begin_input(std::span<const KeyEvent> planned) {
  std::lock_guard lock(mutex_);
  // Records the planned events, so tests can compare them with what was actually sent.
  planned_.emplace_back(planned.begin(), planned.end());
  return std::make_unique<Session>(shared_from_this());
}

std::string FakeDesktop::foreground_process() {
  std::lock_guard lock(mutex_);
  return foreground_;
}

std::optional<bool> FakeDesktop::foreground_is_elevated() {
  std::lock_guard lock(mutex_);
  return elevated_;
}

}  // namespace wortfang::platform::fake
