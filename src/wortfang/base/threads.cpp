/*
 * Runs a body on a std::thread whose name is passed to logging, and tracks the thread's end
 * through a Done record that the handle and the thread share by shared_ptr. The thread sets done
 * under the mutex after the body returns or throws, so finished() and wait_for() can check it
 * without joining. Handles can only be moved; dropping or overwriting one joins a thread that has
 * ended and detaches one that is still running.
 */
#include "wortfang/base/threads.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "wortfang/base/logging_setup.h"

namespace wortfang {

struct NamedThread::Done {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
};

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
  if (this != &other) {
    // Detaching first matters: move-assigning onto a joinable std::thread calls std::terminate.
    detach();
    name_ = std::move(other.name_);
    thread_ = std::move(other.thread_);
    done_ = std::move(other.done_);
  }
  return *this;
}

NamedThread::~NamedThread() { detach(); }

NamedThread NamedThread::start(std::string name, std::function<void()> body) {
  NamedThread t;
  t.name_ = name;
  t.done_ = std::make_shared<Done>();
  t.thread_ = std::thread([name, done = t.done_, body = std::move(body)] {
    logging::set_thread_name(name);
    try {
      body();
    } catch (const ThreadExit&) {
      // the thread's own request to end
    } catch (...) {
      logging::root().write(logging::Level::Critical, fmt::format("Unbehandelte Ausnahme im Thread {}", name),
                            logging::describe_error(std::current_exception()));
    }
    std::lock_guard lock(done->mutex);
    done->done = true;
    done->cv.notify_all();
  });
  return t;
}

bool NamedThread::finished() const {
  if (!done_) return true;
  std::lock_guard lock(done_->mutex);
  return done_->done;
}

bool NamedThread::wait_for(double seconds) {
  if (!thread_.joinable()) return true;
  // A thread cannot join itself, so a thread waiting for its own end gets false.
  if (is_current()) return false;
  {
    std::unique_lock lock(done_->mutex);
    if (!done_->cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return done_->done; })) return false;
  }
  thread_.join();
  return true;
}

void NamedThread::detach() {
  if (thread_.joinable()) {
    if (finished() && !is_current()) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }
}

}  // namespace wortfang
