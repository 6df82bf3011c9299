/*
 * Watches a held hotkey on a thread of its own by polling the key state. The watch ends with
 * on_cancel when Escape goes down, with on_release when the key goes up after being held past the
 * threshold, or silently when active turns false or a stop is requested. All state lives in a
 * shared Shared that the thread keeps alive through its own pointer. decided and held are atomics
 * that other threads read, and stop_requested and poll_requested sit under the mutex and wake the
 * wait through cv.
 */
#include "wortfang/hotkey/hold_watcher.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "wortfang/base/logging_setup.h"

namespace wortfang::hotkey {

struct HoldWatcher::Shared {
  int vk = 0;
  std::function<void()> on_release;
  std::function<void()> on_cancel;
  std::function<bool()> active;
  KeyQuery key_query;
  bool watch_escape = true;
  double hold_threshold_ms = HOLD_THRESHOLD_MS;
  double poll_s = POLL_MS / 1000.0;

  // Set once, either when the key is up before the threshold (a tap, so held stays false) or when
  // it is still down at the threshold (held becomes true).
  std::atomic<bool> decided{false};
  std::atomic<bool> held{false};
  std::mutex mutex;
  std::condition_variable cv;
  bool stop_requested = false;
  // Wakes the wait early so the key is checked at once; it is cleared after every wait.
  bool poll_requested = false;

  bool stopping() {
    std::lock_guard lock(mutex);
    return stop_requested;
  }

  // Each watcher reports at most once; a failing callback is logged and ends it normally.
  void report(const std::function<void()>& callback, const char* what) {
    try {
      if (callback) callback();
    } catch (...) {
      // Whatever the application's callback throws ends this watcher normally, never the process.
      logging::get_logger("hotkey").exception(logging::Level::Error,
                                              std::string("Fehler im Rückruf des Tastenbeobachters (") + what + ")");
    }
  }

  void run() {
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    while (!stopping() && active()) {
      // Escape is checked before the hotkey, so a cancel wins even if the key comes up in the same
      // round.
      if (watch_escape && key_query(VK_ESCAPE)) {
        report(on_cancel, "Abbruch");
        return;
      }
      const bool down = key_query(vk);
      const double elapsed_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
      // With a threshold of 300 ms, a release at 120 ms decides on a tap and no on_release
      // follows. The loop then keeps polling until it is stopped, active turns false or Escape is
      // pressed.
      if (!decided) {
        if (!down) {
          decided = true;
        } else if (elapsed_ms >= hold_threshold_ms) {
          held = true;
          decided = true;
        }
      }
      // After a hold decided at 300 ms, the first round that sees the key up, say at 900 ms,
      // reports the release and ends the thread.
      if (held && !down) {
        report(on_release, "Loslassen");
        return;
      }
      std::unique_lock lock(mutex);
      cv.wait_for(lock, std::chrono::duration<double>(poll_s),
                  [&] { return stop_requested || poll_requested; });
      poll_requested = false;
    }
  }
};

HoldWatcher::HoldWatcher(int vk, std::function<void()> on_release, std::function<void()> on_cancel,
                         std::function<bool()> active, KeyQuery key_query, bool watch_escape, double hold_threshold_ms,
                         double poll_ms)
    : shared_(std::make_shared<Shared>()) {
  shared_->vk = vk;
  shared_->on_release = std::move(on_release);
  shared_->on_cancel = std::move(on_cancel);
  // A null active watches until stopped, and a null key_query reads the real keyboard through
  // key_is_down.
  shared_->active = active ? std::move(active) : [] { return true; };
  shared_->key_query = key_query ? std::move(key_query) : KeyQuery(key_is_down);
  shared_->watch_escape = watch_escape;
  shared_->hold_threshold_ms = hold_threshold_ms;
  // At least 1 ms; the upper bound only keeps the wait's arithmetic finite.
  shared_->poll_s = poll_ms >= 1.0 ? std::min(poll_ms, 60000.0) / 1000.0 : 0.001;
}

HoldWatcher::~HoldWatcher() { stop(); }

void HoldWatcher::start() {
  // Calling start again while a thread exists does nothing.
  if (thread_.valid()) return;
  // The lambda holds its own copy of the pointer, so Shared stays alive for the thread even if
  // this object goes first.
  auto shared = shared_;
  thread_ = NamedThread::start("HoldWatcher", [shared] { shared->run(); });
}

// Only sets the flag and wakes the wait; it does not wait for the thread, which ends at its next
// check.
void HoldWatcher::stop() {
  std::lock_guard lock(shared_->mutex);
  shared_->stop_requested = true;
  shared_->cv.notify_all();
}

void HoldWatcher::poll_now() {
  std::lock_guard lock(shared_->mutex);
  shared_->poll_requested = true;
  shared_->cv.notify_all();
}

bool HoldWatcher::holding() const { return shared_->held; }
bool HoldWatcher::decided() const { return shared_->decided; }
bool HoldWatcher::join(double timeout) { return thread_.wait_for(timeout); }

}  // namespace wortfang::hotkey
