// Work handed to the thread that owns a connection: posted from any thread, run there one task at
// a time outside the lock, dropped when that thread ends (their callers then stop waiting).
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

namespace wortfang::platform {

class ThreadTasks {
 public:
  void post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }

  // On the owning thread: runs what was posted, also what the tasks post themselves.
  void run_all() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  // When the owning thread ends: whoever still waits learns it at once.
  void drop_all() {
    std::lock_guard lock(mutex_);
    tasks_.clear();
  }

  // Posts `fn`, calls `wake` so the owner looks, and waits up to `timeout` for the result;
  // nothing when it did not come in time or the task was dropped. A caller that gave up has been
  // told "failed", so its task must not act later: one that has not started never runs, and the
  // result of one that was running is handed to `abandon` on the owning thread (to undo it, or
  // to free what it holds).
  template <class T>
  std::optional<T> call(std::function<T()> fn, const std::function<void()>& wake,
                        std::chrono::duration<double> timeout, std::function<void(T&)> abandon = {}) {
    enum : int { waiting, running, done, given_up };
    auto promise = std::make_shared<std::promise<T>>();
    auto stage = std::make_shared<std::atomic<int>>(waiting);
    auto result = promise->get_future();
    post([promise, stage, fn = std::move(fn), abandon = std::move(abandon)] {
      int expected = waiting;
      if (!stage->compare_exchange_strong(expected, running)) return;
      T value = fn();
      expected = running;
      if (stage->compare_exchange_strong(expected, done))
        promise->set_value(std::move(value));
      else if (abandon)
        abandon(value);
    });
    wake();
    if (result.wait_for(timeout) != std::future_status::ready) {
      int expected = waiting;
      if (stage->compare_exchange_strong(expected, given_up)) return std::nullopt;
      expected = running;
      if (stage->compare_exchange_strong(expected, given_up)) return std::nullopt;
      // It finished just now: the value is on its way and is ours.
    }
    try {
      return result.get();
    } catch (const std::future_error&) {
      return std::nullopt;  // dropped before it ran
    }
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace wortfang::platform
