#include "wortfang/config/autostart.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "wortfang/base/atomic_file.h"
#include "wortfang/base/logging_setup.h"
#include "wortfang/base/text_helpers.h"
#include "wortfang/base/version.h"
#include "wortfang/config/config.h"
#include "wortfang/platform/process.h"

namespace wortfang::autostart {
namespace fs = std::filesystem;

namespace {

logging::Logger log() { return logging::get_logger("autostart"); }

// Inside a quoted Exec argument these four characters need a backslash; "%" starts a field code.
std::string exec_quote(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

// The string escapes of desktop entry values, applied on top of the Exec quoting.
std::string escape_value(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string unescape_value(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char n = s[++i];
    switch (n) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default: out += '\\'; out += n;
    }
  }
  return out;
}

std::string render_entry(const std::string& command) {
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += std::string("Name=") + APP_TITLE + "\n";
  text += std::string("Comment=") + APP_CLAIM + "\n";
  text += "Exec=" + escape_value(command) + "\n";
  text += "Terminal=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

// The Exec value of the entry; empty when the entry is missing or switched off by the desktop.
std::string read_command(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  if (!fs::exists(st)) {
    if (ec && ec != std::errc::no_such_file_or_directory) throw fs::filesystem_error("status", p, ec);
    return {};
  }
  if (!fs::is_regular_file(st)) throw fs::filesystem_error("read", p, std::make_error_code(std::errc::is_a_directory));
  std::ifstream in(p, std::ios::binary);
  if (!in) throw fs::filesystem_error("open", p, std::error_code(errno, std::generic_category()));
  std::string line, exec;
  bool in_group = false, off = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string t = std::string(ascii::trim(line));
    if (t.empty() || t[0] == '#') continue;
    if (t[0] == '[') {
      in_group = t == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    auto eq = t.find('=');
    if (eq == std::string::npos) continue;
    std::string k = std::string(ascii::trim(t.substr(0, eq)));
    std::string v = std::string(ascii::trim(t.substr(eq + 1)));
    if (k == "Exec") exec = unescape_value(v);
    if (k == "Hidden" && v == "true") off = true;
    if (k == "X-GNOME-Autostart-enabled" && v == "false") off = true;
  }
  if (in.bad()) throw fs::filesystem_error("read", p, std::error_code(errno, std::generic_category()));
  return off ? std::string() : exec;
}

}  // namespace

fs::path autostart_dir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / "autostart";
  return home_dir() / ".config" / "autostart";
}

fs::path entry_path(std::string_view name) { return autostart_dir() / (std::string(name) + ".desktop"); }

std::string launch_command() {
  std::error_code ec;
  fs::path exe = fs::canonical(platform::own_program(), ec);
  if (ec || exe.empty()) return {};
  fs::path app = exe.parent_path() / FROZEN_APP;
  return exec_quote(fs::is_regular_file(app, ec) ? app.string() : exe.string());
}

std::string stored_command() {
  try {
    return read_command(entry_path(APP_NAME));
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
    fs::path p = entry_path(APP_NAME);
    if (enabled) {
      std::string command = launch_command();
      if (command.empty()) throw std::runtime_error("Pfad des laufenden Programms nicht ermittelbar");
      fs::create_directories(p.parent_path());
      replace_file_atomically(p, render_entry(command));
      log().info("Autostart aktiviert: {}", command);
    } else {
      std::error_code ec;
      bool removed = fs::remove(p, ec);
      if (ec) throw fs::filesystem_error("remove", p, ec);
      if (removed) log().info("Autostart deaktiviert");
    }
    return enabled;
  } catch (...) {
    log().exception(logging::Level::Error, "Autostart konnte nicht gesetzt werden");
    return is_enabled();
  }
}

namespace detail {

// Paths on Linux are case-sensitive and "/" is the only separator, so unlike on Windows only
// white space is normalised.
std::string comparable_(std::string_view command) {
  return ascii::collapse(command);
}

}  // namespace detail

}  // namespace wortfang::autostart
