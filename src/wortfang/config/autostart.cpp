/*
 * Builds and compares the command line of the XDG autostart entry and switches the entry on or off
 * through platform::autostart_entry, which does the file work. is_current compares the stored
 * command with launch_command after both pass through the platform's comparable form. set_enabled
 * turns every failure into a logged error and returns the state that is_enabled then reports.
 */
#include "wortfang/config/autostart.h"

#include <stdexcept>
#include <system_error>

#include "wortfang/base/logging_setup.h"
#include "wortfang/base/version.h"
#include "wortfang/config/config.h"
#include "wortfang/platform/autostart_entry.h"
#include "wortfang/platform/process.h"

namespace wortfang::autostart {
namespace fs = std::filesystem;

namespace {

logging::Logger log() { return logging::get_logger("autostart"); }

}  // namespace

fs::path autostart_dir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // An empty or relative XDG_CONFIG_HOME is ignored, and the entry falls back to ~/.config.
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / "autostart";
  return home_dir() / ".config" / "autostart";
}

fs::path entry_path(std::string_view name) { return autostart_dir() / (std::string(name) + ".desktop"); }

std::string launch_command() {
  std::error_code ec;
  // canonical resolves links, so the command names the real file; any error leaves the command
  // empty.
  fs::path exe = fs::canonical(platform::own_program(), ec);
  if (ec || exe.empty()) return {};
  fs::path app = exe.parent_path() / platform::application_file_name();
  return platform::autostart_entry::command_for(fs::is_regular_file(app, ec) ? app : exe);
}

std::string stored_command() {
  try {
    return platform::autostart_entry::read(APP_NAME);
  } catch (...) {
    log().exception(logging::Level::Error, "Autostart-Status konnte nicht gelesen werden");
    return {};
  }
}

bool is_enabled() { return !stored_command().empty(); }

bool is_current() {
  std::string stored = stored_command();
  if (stored.empty()) return false;
  return detail::comparable_(stored) == detail::comparable_(launch_command());
}

bool set_enabled(bool enabled) {
  try {
    if (enabled) {
      std::string command = launch_command();
      if (command.empty()) throw std::runtime_error("Pfad des laufenden Programms nicht ermittelbar");
      platform::autostart_entry::write(APP_NAME, command);
      log().info("Autostart aktiviert: {}", command);
    } else if (platform::autostart_entry::remove(APP_NAME)) {
      log().info("Autostart deaktiviert");
    }
    return enabled;
  } catch (...) {
    log().exception(logging::Level::Error, "Autostart konnte nicht gesetzt werden");
    // After a failure the state is read again, so the result is whatever stored_command then finds
    // rather than the requested state.
    return is_enabled();
  }
}

namespace detail {

std::string comparable_(std::string_view command) {
  return platform::autostart_entry::comparable(command);
}

}  // namespace detail

}  // namespace wortfang::autostart
