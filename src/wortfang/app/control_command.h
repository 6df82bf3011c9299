// The control command: `wortfang --toggle`, `--press`, `--release` hand one hotkey event to the
// running instance, for desktops whose own shortcut settings run a command. Main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wortfang/platform/control_channel.h"

namespace wortfang {

class DictationApp;

inline constexpr int CONTROL_NOT_RUNNING = 1;
inline constexpr int CONTROL_FAILED = 2;

struct ControlRequest {
  std::optional<std::string> command;  // "toggle", "press" or "release"; nothing: a normal start
  std::string problem;                 // German, when the arguments ask for more than one
};

// The control command among the program's arguments (after the program name); other arguments
// are accepted and not used, as on a normal start.
ControlRequest control_request(const std::vector<std::string>& args);

struct ControlOutcome {
  int exit_code = 0;
  std::string message;  // German, empty when the instance took the command
};
ControlOutcome control_outcome(const std::string& command, const platform::ControlResult& result);

// Sends the command to this user's running instance; the message goes to stderr. The exit code.
int send_control_command(const std::string& command);

// Opens the channel for the running instance and logs where it listens (or why it does not). When it
// cannot be opened, `notice` gets the German text that tells the user.
std::unique_ptr<platform::ControlServer> serve_control(DictationApp& app, std::string* notice);

}  // namespace wortfang
