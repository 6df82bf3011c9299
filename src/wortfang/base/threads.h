// Named background threads. Any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace wortfang {

// Thrown inside a thread body to end the thread quietly (no CRITICAL record).
struct ThreadExit {};

// A named background thread: its name goes to the OS and to the log; an exception escaping the
// body is logged at CRITICAL as "Unbehandelte Ausnahme im Thread {name}". The process never waits
// for it unless asked (wait_for); destroying a running handle detaches it.
class NamedThread {
 public:
  NamedThread() = default;
  NamedThread(NamedThread&&) noexcept = default;
  NamedThread& operator=(NamedThread&& other) noexcept;
  ~NamedThread();

  static NamedThread start(std::string name, std::function<void()> body);

  bool valid() const { return thread_.joinable(); }
  // True when the thread has ended (it is then joined) or there is none; false after the time-out.
  bool wait_for(double seconds);
  bool finished() const;
  bool is_current() const { return thread_.get_id() == std::this_thread::get_id(); }
  void detach();
  const std::string& name() const { return name_; }

 private:
  struct Done;
  std::string name_;
  std::thread thread_;
  std::shared_ptr<Done> done_;
};

}  // namespace wortfang
