// Push-to-talk and Escape watcher of one recording, on the "HoldWatcher" thread. Built and started
// by one thread; stop(), holding(), decided() from any thread. Callbacks run on the watcher's thread.
#pragma once

#include <functional>
#include <limits>
#include <memory>

#include "wortfang/base/threads.h"
#include "wortfang/hotkey/hotkey.h"

namespace wortfang::hotkey {

inline constexpr double NEVER_HOLD = std::numeric_limits<double>::infinity();

class HoldWatcher {
 public:
  using KeyQuery = std::function<bool(int vk)>;

  // `key_query` defaults to key_is_down; `hold_threshold_ms` may be NEVER_HOLD (Escape only);
  // `poll_ms` below 1 counts as 1.
  HoldWatcher(int vk, std::function<void()> on_release, std::function<void()> on_cancel, std::function<bool()> active,
              KeyQuery key_query = {}, bool watch_escape = true, double hold_threshold_ms = HOLD_THRESHOLD_MS,
              double poll_ms = POLL_MS);
  // Does not wait: a running thread finishes on its own within one poll interval.
  ~HoldWatcher();
  HoldWatcher(const HoldWatcher&) = delete;
  HoldWatcher& operator=(const HoldWatcher&) = delete;

  void start();
  // Sets the stop signal and returns at once; never waits for the thread.
  void stop();
  // Looks at the keys now instead of at the next poll: the hotkey's key event arrives long before
  // it. The verdicts stay those of the key query. Any thread; never waits.
  void poll_now();
  bool holding() const;
  bool decided() const;
  // For tests and shutdown: waits for the thread at most `timeout` seconds.
  bool join(double timeout);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  NamedThread thread_;
};

}  // namespace wortfang::hotkey
