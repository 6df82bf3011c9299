/*
 * Keeps a program's XDG autostart entry: write renders a [Desktop Entry] group and replaces the
 * file atomically, read parses the file back, and remove deletes it. A command passes through two
 * layers of escaping on its way out. First, command_for quotes the program path as an Exec
 * argument. Then render_entry applies the desktop-entry value escapes on top. read_command undoes
 * only the value escapes, so read returns text in the same form that command_for produced. Each
 * call works out the folder anew from the environment, so a change to $XDG_CONFIG_HOME or $HOME
 * takes effect on the next call.
 */
#include "wortfang/platform/autostart_entry.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "wortfang/base/atomic_file.h"
#include "wortfang/base/text_helpers.h"
#include "wortfang/base/version.h"
#include "wortfang/platform/user.h"

// The XDG autostart entry: "<name>.desktop" in $XDG_CONFIG_HOME/autostart, else
// ~/.config/autostart; its Exec line holds the command.
namespace wortfang::platform::autostart_entry {
namespace fs = std::filesystem;

namespace {

// A relative $XDG_CONFIG_HOME is ignored. Without $HOME, the base comes from home_folder_of({}),
// and failing that from the root, which gives /.config/autostart.
fs::path folder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / "autostart";
  const char* home = std::getenv("HOME");
  fs::path base = home && *home ? fs::path(home) : home_folder_of({}).value_or(fs::path("/"));
  return base / ".config" / "autostart";
}

// The name is used as it stands: a name "x" gives "<folder>/x.desktop".
fs::path entry_file(std::string_view name) {
  return folder() / (std::string(name) + ".desktop");
}

// Inside a quoted Exec argument these four characters need a backslash; "%" starts a field code.
std::string exec_quote(const std::string& path) {
  // Example: the path /opt/a$b%c becomes "/opt/a\$b%%c" with the quotes included. The dollar sign
  // gets a backslash, and the percent sign is doubled so it is not read as a field code.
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
  // Backslashes are doubled so that those added by exec_quote survive the reader's value
  // unescaping. For example, a\$ is written as a\\$.
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string unescape_value(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A lone backslash at the very end is kept as it is. An unknown escape such as \q keeps both
    // characters.
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char n = s[++i];
    switch (n) {
      // \s is never written by escape_value, but other tools that edit the file may use it.
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        out += '\\';
        out += n;
    }
  }
  return out;
}

// Only the Exec value is escaped; Name and Comment are written exactly as APP_TITLE and APP_CLAIM
// give them.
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
  // A missing file gives an empty result. Any other status error throws, and a path that exists
  // but is not a regular file throws with is_a_directory.
  std::error_code ec;
  auto st = fs::status(p, ec);
  if (!fs::exists(st)) {
    if (ec && ec != std::errc::no_such_file_or_directory) throw fs::filesystem_error("status", p, ec);
    return {};
  }
  if (!fs::is_regular_file(st))
    throw fs::filesystem_error("read", p, std::make_error_code(std::errc::is_a_directory));
  std::ifstream in(p, std::ios::binary);
  if (!in) throw fs::filesystem_error("open", p, std::error_code(errno, std::generic_category()));
  std::string line, exec;
  bool in_group = false, off = false;
  while (std::getline(in, line)) {
    // Stripping a trailing CR lets files with CRLF line ends parse the same way as LF files.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string t = std::string(ascii::trim(line));
    if (t.empty() || t[0] == '#') continue;
    if (t[0] == '[') {
      // Keys count only inside the [Desktop Entry] group. Any other group, such as an action
      // group, is skipped until the next header.
      in_group = t == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    auto eq = t.find('=');
    if (eq == std::string::npos) continue;
    std::string k = std::string(ascii::trim(t.substr(0, eq)));
    std::string v = std::string(ascii::trim(t.substr(eq + 1)));
    // A later Exec line replaces an earlier one. Hidden=true or X-GNOME-Autostart-enabled=false
    // anywhere in the group empties the result even when an Exec line is present.
    if (k == "Exec") exec = unescape_value(v);
    if (k == "Hidden" && v == "true") off = true;
    if (k == "X-GNOME-Autostart-enabled" && v == "false") off = true;
  }
  // bad() separates a real read error from the normal end of file that stops getline.
  if (in.bad()) throw fs::filesystem_error("read", p, std::error_code(errno, std::generic_category()));
  return off ? std::string() : exec;
}

}  // namespace

std::string location() {
  return folder().string();
}

std::string read(std::string_view name) {
  return read_command(entry_file(name));
}

// Missing parent folders are created first, because replace_file_atomically writes into the
// entry's folder.
void write(std::string_view name, const std::string& command) {
  const fs::path p = entry_file(name);
  fs::create_directories(p.parent_path());
  replace_file_atomically(p, render_entry(command));
}

// A missing file gives false without throwing, since fs::remove reports absence that way; any
// other failure throws.
bool remove(std::string_view name) {
  const fs::path p = entry_file(name);
  std::error_code ec;
  const bool removed = fs::remove(p, ec);
  if (ec) throw fs::filesystem_error("remove", p, ec);
  return removed;
}

// Only the program path is quoted; the command carries no arguments.
std::string command_for(const fs::path& program) {
  return exec_quote(program.string());
}

// Paths on Linux are case-sensitive and "/" is the only separator, so only white space is
// normalised.
std::string comparable(std::string_view command) {
  return ascii::collapse(command);
}

}  // namespace wortfang::platform::autostart_entry
