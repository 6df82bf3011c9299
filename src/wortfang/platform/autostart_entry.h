// The system's entry that starts a program at the user's logon, under a name of ours. Any thread;
// changes from one thread at a time. On Windows it is a value of the current user's Run key.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace wortfang::platform::autostart_entry {

// Where the entries live, in the system's words (for messages and tests).
std::string location();

// The command stored under `name`; empty when there is none. Throws std::system_error when the
// entry cannot be read for another reason.
std::string read(std::string_view name);
// Stores `command` under `name`, replacing what was there. Throws std::system_error.
void write(std::string_view name, const std::string& command);
// Removes the entry `name`; true when there was one. Throws std::system_error.
bool remove(std::string_view name);

// The command line that starts the program file `program`: its path in double quotes.
std::string command_for(const std::filesystem::path& program);
// The form in which two command lines are compared: white-space runs as one blank, no blanks at
// the ends; where paths ignore case and accept both separators, also lower case with "\" only.
std::string comparable(std::string_view command);

}  // namespace wortfang::platform::autostart_entry
