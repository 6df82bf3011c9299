// A child process with pipes to its standard input and output, for tests. One thread.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_contract.h"

namespace wortfang::test {

class Child {
 public:
  // Starts argv[0] (a path) with the arguments; nothing when it cannot be started.
  static std::unique_ptr<Child> spawn(const std::vector<std::string>& argv);
  // Closes its input, and ends it with SIGTERM when it has not ended within two seconds.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // The next line of its output, without the line end; nothing after `timeout` seconds or at EOF.
  std::optional<std::string> read_line(double timeout);
  // Reads lines until one satisfies `match` (returned); nothing at the time-out or EOF.
  std::optional<std::string> wait_for_line(const std::function<bool(const std::string&)>& match, double timeout);
  void close_input();
  // Exit status, or nothing when it is still running after `timeout` seconds.
  std::optional<int> wait_exit(double timeout);

 private:
  Child() = default;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  bool reaped_ = false;
  int status_ = 0;
};

// Runs a shell command and returns its standard output (stderr passes through).
std::string run_output(const std::string& command);

// A text as the line-edit helper reports it on one line ("\\", "\n", "\t" escaped).
std::string lineedit_escaped(const std::string& text);
// The line-edit helper's content once it reports `want`, else the last content it reported
// within `timeout` seconds (escaped).
std::string lineedit_content(Child& helper, const std::string& want, double timeout = 10.0);

// The line-edit helper's field for the desktop contract; `keep` (a keyboard, say) lives as long.
class LineEditField final : public FocusedField {
 public:
  explicit LineEditField(std::unique_ptr<Child> window, std::shared_ptr<void> keep = nullptr)
      : keep_(std::move(keep)), window_(std::move(window)) {}
  std::string wait_for(const std::string& want) override {
    const std::string got = lineedit_content(*window_, want);
    return got == lineedit_escaped(want) ? want : "(escaped) " + got;
  }

 private:
  std::shared_ptr<void> keep_;
  std::unique_ptr<Child> window_;
};

// Path of a program built next to the tests.
std::string built_program(const std::string& name);

}  // namespace wortfang::test
