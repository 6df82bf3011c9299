// The control command: `wortfang --toggle`, `--press`, `--release` hand one hotkey event to the
// running instance, for desktops whose own shortcut settings run a command. Main thread.
#pragma once

#include <memory>
#include <string>

#include "wortfang/platform/control_channel.h"

namespace wortfang {

class DictationApp;

inline constexpr int CONTROL_NOT_RUNNING = 1;
inline constexpr int CONTROL_FAILED = 2;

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
