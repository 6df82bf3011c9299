// The control channel: one-line commands from a `wortfang --toggle` (or the like) to the running
// instance, over a Unix socket beside the single-instance lock that only this user can reach.
// Any thread; the server's handler runs on its "Steuerung" thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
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

// Sends `command` (one word, no line break) to the socket. The instance must take it up within
// `timeout_s`; one it reaches later is dropped unrun, since the caller has given up by then. Its
// answer is awaited up to CONTROL_RUN_S longer, the time the command itself may take. A socket
// file or a listener of another user counts as failed; the command never reaches it.
ControlResult send_control(const std::filesystem::path& socket, std::string_view command,
                           double timeout_s = 5.0);

inline constexpr double CONTROL_RUN_S = 5.0;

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

// For the implementations of both ends, in milliseconds of the system's monotonic clock, which all
// processes of the machine share. The request line (with its line break) for `command`, to be
// taken up no later than `deadline_ms`.
std::string control_request(std::string_view command, std::int64_t deadline_ms);
// The line (with its line break) a server answers a request line (without its line break) with,
// read at `now_ms`: the handler runs only for a well-formed request whose deadline has not passed.
// A throwing handler is logged and counts as a refusal.
std::string control_answer(const ControlHandler& handler, std::string_view request, std::int64_t now_ms);
// What an answer line (without its line break) says.
enum class ControlAnswer { taken, refused, expired };
ControlAnswer control_answer_kind(std::string_view answer);
// The result a client reports for an answer line, or for none (nothing: the instance did not answer).
ControlResult control_result(const std::optional<std::string>& answer);

// Where the instance named `name` listens: beside its single-instance lock.
std::filesystem::path control_socket_path(std::string_view name);

}  // namespace wortfang::platform
