/*
 * Builds and reads the text lines of the control channel. A request is "command deadline\n"; an
 * answer is one of three German words. On the server side, control_answer splits the request at
 * its last space, drops a request that is unreadable or past its deadline, and otherwise runs the
 * handler. On the client side, control_answer_kind and then control_result turn the answer line
 * into a ControlResult.
 */
#include "wortfang/platform/control_channel.h"

#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "wortfang/base/logging_setup.h"

namespace wortfang::platform {
namespace {
constexpr std::string_view ANSWER_OK = "ok";
constexpr std::string_view ANSWER_REFUSED = "abgelehnt";
constexpr std::string_view ANSWER_EXPIRED = "abgelaufen";

std::string line(std::string_view answer) {
  return fmt::format("{}\n", answer);
}
}  // namespace

std::string control_request(std::string_view command, std::int64_t deadline_ms) {
  return fmt::format("{} {}\n", command, deadline_ms);
}

std::string control_answer(const ControlHandler& handler, std::string_view request, std::int64_t now_ms) {
  const auto log = logging::get_logger("platform");
  // The last space separates command from deadline: "toggle 1500" gives command "toggle" and
  // deadline 1500.
  const auto space = request.rfind(' ');
  std::int64_t deadline = 0;
  // Needs a non-empty command before the space and at least one character after it; "toggle" and "
  // 1500" are both refused.
  bool readable = space != std::string_view::npos && space > 0 && space + 1 < request.size();
  if (readable) {
    const char* end = request.data() + request.size();
    const auto [stop, error] = std::from_chars(request.data() + space + 1, end, deadline);
    // The number must fill the rest of the line: "toggle 15x" stops early and is refused, and a
    // value too large for int64 sets an error.
    readable = stop == end && error == std::errc{};
  }
  if (!readable) {
    log.warning("Unlesbarer Steuerbefehl abgewiesen");
    return line(ANSWER_REFUSED);
  }
  const std::string_view command = request.substr(0, space);
  // A request read exactly at its deadline still runs; only a later one is dropped.
  if (now_ms > deadline) {
    // Its sender has reported a failure already: running it now would act behind the user's back.
    log.warning("Steuerbefehl verworfen: er kam {} ms nach der Frist seines Absenders an", now_ms - deadline);
    return line(ANSWER_EXPIRED);
  }
  bool taken = false;
  try {
    // A throwing handler leaves taken false, so the answer is a refusal.
    taken = handler(command);
  } catch (...) {
    log.exception(logging::Level::Error, "Fehler bei der Ausführung eines Steuerbefehls");
  }
  return line(taken ? ANSWER_OK : ANSWER_REFUSED);
}

ControlAnswer control_answer_kind(std::string_view answer) {
  // Any line other than the two known words, including an empty one, counts as a refusal.
  if (answer == ANSWER_OK) return ControlAnswer::taken;
  if (answer == ANSWER_EXPIRED) return ControlAnswer::expired;
  return ControlAnswer::refused;
}

ControlResult control_result(const std::optional<std::string>& answer) {
  using Status = ControlResult::Status;
  if (!answer) return {Status::failed, "die laufende Instanz hat nicht geantwortet"};
  switch (control_answer_kind(*answer)) {
    case ControlAnswer::taken:
      return {Status::delivered, {}};
    case ControlAnswer::expired:
      return {Status::failed, "die laufende Instanz hat den Befehl zu spät erhalten und verworfen"};
    case ControlAnswer::refused:
      break;
  }
  return {Status::failed, "die laufende Instanz hat den Befehl abgelehnt"};
}

}  // namespace wortfang::platform
