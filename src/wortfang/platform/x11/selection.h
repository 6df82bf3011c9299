// The CLIPBOARD selection on X11: a thread ("Zwischenablage") with its own connection and window
// owns the selection and serves it for as long as the process runs. own/read from any thread;
// callers only ever wait with a time-out.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace wortfang::platform::x11 {

class SelectionOwner {
 public:
  // Nothing when no X server can be reached.
  static std::unique_ptr<SelectionOwner> start();
  ~SelectionOwner();
  SelectionOwner(const SelectionOwner&) = delete;
  SelectionOwner& operator=(const SelectionOwner&) = delete;

  // True once this process owns CLIPBOARD with `utf8`; false when another program kept it or the
  // thread did not answer within `timeout` seconds.
  bool own(std::string utf8, double timeout);
  // The clipboard's text as UTF-8, empty when it holds none; nothing when its owner did not answer
  // within `timeout` seconds.
  std::optional<std::string> read(double timeout);
  // False once the connection is gone.
  bool alive() const;

  struct State;

 private:
  explicit SelectionOwner(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace wortfang::platform::x11
