#include "wortfang/platform/control_channel.h"

#include <fmt/format.h>

#include "wortfang/base/logging_setup.h"

namespace wortfang::platform {
namespace {
constexpr std::string_view ANSWER_OK = "ok";
constexpr std::string_view ANSWER_REFUSED = "abgelehnt";
}  // namespace

std::string control_answer(const ControlHandler& handler, std::string_view command) {
  bool taken = false;
  try {
    taken = handler(command);
  } catch (...) {
    logging::get_logger("platform")
        .exception(logging::Level::Error, "Fehler bei der Ausführung eines Steuerbefehls");
  }
  return fmt::format("{}\n", taken ? ANSWER_OK : ANSWER_REFUSED);
}

bool control_answer_taken(std::string_view answer) {
  return answer == ANSWER_OK;
}

}  // namespace wortfang::platform
