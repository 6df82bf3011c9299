/*
 * Delivers a control command to the running instance and turns the reply into an exit code and a
 * German message on standard error. It also opens the channel on which the running instance
 * receives such commands and hands them to DictationApp::control. Both sides build the socket path
 * from MUTEX_NAME, so sender and listener meet at the same path.
 */
#include "wortfang/app/control_command.h"

#include <cstdio>

#include <fmt/format.h>

#include "wortfang/app/app.h"
#include "wortfang/base/logging_setup.h"
#include "wortfang/platform/process.h"

namespace wortfang {

ControlOutcome control_outcome(const std::string& command, const platform::ControlResult& result) {
  using Status = platform::ControlResult::Status;
  // delivered yields exit code 0 with an empty message, so the caller prints nothing.
  switch (result.status) {
    case Status::delivered:
      return {};
    case Status::no_instance:
      return {CONTROL_NOT_RUNNING,
              fmt::format("{} läuft nicht - der Befehl --{} wurde nicht zugestellt. Bitte {} "
                          "zuerst starten.",
                          APP_TITLE, command, APP_TITLE)};
    // failed leaves the switch, and so would any status not named here, giving CONTROL_FAILED with
    // the channel's own problem text.
    case Status::failed:
      break;
  }
  return {CONTROL_FAILED,
          fmt::format("Der Befehl --{} hat {} nicht erreicht: {}.", command, APP_TITLE, result.problem)};
}

int send_control_command(const std::string& command) {
  // Taken up within 5 s, answered within 5 s more: the instance may be opening the microphone.
  const auto result = platform::send_control(platform::control_socket_path(MUTEX_NAME), command, 5.0);
  const ControlOutcome out = control_outcome(command, result);
  // Only a refusal or failure prints; a delivered command stays silent.
  if (!out.message.empty()) std::fprintf(stderr, "%s\n", out.message.c_str());
  return out.exit_code;
}

std::unique_ptr<platform::ControlServer> serve_control(DictationApp& app, std::string* notice) {
  const auto log = logging::get_logger("app");
  std::string problem;
  // The handler holds app by reference, so app has to outlive the returned server.
  auto server = platform::listen_control(
      platform::control_socket_path(MUTEX_NAME), [&app](std::string_view c) { return app.control(c); },
      &problem);
  if (server)
    log.info("Steuerbefehl bereit: {} --toggle, --press, --release ({})", platform::application_file_name(),
             server->path().string());
  else {
    log.warning("Steuerbefehl nicht verfügbar: {}", problem);
    // Else a command would answer that nothing runs, and the user would start a second instance.
    if (notice)
      *notice = fmt::format(
          "Der Steuerbefehl ist nicht verfügbar: {}. {} --toggle, --press und --release "
          "erreichen dieses Programm nicht.",
          problem, platform::application_file_name());
  }
  // Null when the channel could not be opened; the program runs on without the control command.
  return server;
}

}  // namespace wortfang
