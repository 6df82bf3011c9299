// The autostart entry: an XDG autostart file that starts the program at logon. Any thread;
// set_enabled from one thread at a time.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace wortfang::autostart {

// Where the entries live: $XDG_CONFIG_HOME/autostart, else ~/.config/autostart.
std::filesystem::path autostart_dir();
// The entry of one program, "<name>.desktop" in autostart_dir().
std::filesystem::path entry_path(std::string_view name);

// The command line that starts this program: the quoted absolute path of the application's
// executable (platform::application_file_name) beside the running one (the self-test lives there too), else of the running executable itself; empty when neither can be found.
std::string launch_command();
// The command stored in our entry, empty when there is none (or the entry is switched off).
std::string stored_command();
bool is_enabled();
// Whether the stored entry starts exactly this program (white space runs count as one blank).
bool is_current();
// Writes or removes the entry; returns the state reached. Never throws.
bool set_enabled(bool enabled);

namespace detail {
std::string comparable_(std::string_view command);
}  // namespace detail

}  // namespace wortfang::autostart
