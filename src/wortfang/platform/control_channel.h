// The control channel: one-line commands from a `wortfang --toggle` (or the like) to the running
// instance, over a Unix socket beside the single-instance lock that only this user can reach.
// Any thread; the server's handler runs on its "Steuerung" thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace wortfang::platform {

struct ControlResult {
  enum class Status {
    delivered,    // the instance took the command
    no_instance,  // nobody listens
    failed,       // someone listens but the command did not get through (`problem` says why)
  };
  Status status = Status::delivered;
  std::string problem;  // German, no final full stop
};

// Sends `command` (one word, no line break) to the socket and waits for the answer at most `timeout_s`.
// A socket file or a listener of another user counts as failed; the command never reaches it.
ControlResult send_control(const std::filesystem::path& socket, std::string_view command,
                           double timeout_s = 5.0);

class ControlServer {
 public:
  virtual ~ControlServer() = default;
  virtual std::filesystem::path path() const = 0;
};

// The handler gets each command from a client of this user and answers true when it took it.
using ControlHandler = std::function<bool(std::string_view command)>;

// Listens on `socket`, replacing a file left there by an instance that ended: the caller holds the
// single-instance lock, so nobody else may serve it. Clients of another user are turned away.
// Nothing, with `problem` set in German, when the socket cannot be set up.
std::unique_ptr<ControlServer> listen_control(const std::filesystem::path& socket, ControlHandler handler,
                                              std::string* problem);

// For the implementations of both ends. The line (with its line break) a server answers `command`
// with, after running the handler; a throwing handler is logged and counts as a refusal.
std::string control_answer(const ControlHandler& handler, std::string_view command);
// Whether an answer line (without its line break) says the command was taken.
bool control_answer_taken(std::string_view answer);

// Where the instance named `name` listens: beside its single-instance lock.
std::filesystem::path control_socket_path(std::string_view name);

}  // namespace wortfang::platform
