// The clipboard of a Wayland session through the wlr data-control protocol, which needs no
// keyboard focus: a thread ("Zwischenablage") with its own connection serves the text for as long
// as no other client takes the clipboard. own/read from any thread; callers wait with a time-out.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace wortfang::platform::wayland {

class DataControlClipboard {
 public:
  enum class Absent { no_compositor, no_protocol };
  // The running clipboard, or why there is none.
  struct Started {
    std::unique_ptr<DataControlClipboard> clipboard;
    Absent absent = Absent::no_compositor;
  };
  static Started start();
  ~DataControlClipboard();
  DataControlClipboard(const DataControlClipboard&) = delete;
  DataControlClipboard& operator=(const DataControlClipboard&) = delete;

  // True once this process holds the clipboard with `utf8`; false when the thread did not answer
  // within `timeout` seconds.
  bool own(std::string utf8, double timeout);
  // The clipboard's text, empty when it holds none or no text; nothing when its owner did not
  // deliver within `timeout` seconds.
  std::optional<std::string> read(double timeout);
  // Whether this process still holds the clipboard (no other client took it since own).
  bool owns() const;
  // False once the connection is gone.
  bool alive() const;

  struct State;

 private:
  explicit DataControlClipboard(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace wortfang::platform::wayland
