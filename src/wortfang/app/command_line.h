// What the program's arguments ask for, decided before any display or data folder is touched: a
// normal start, the help, the version, one control command, or a refusal. Main thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace wortfang {

// Exit code of a refused command line (an unknown option, two control commands at once).
inline constexpr int COMMAND_LINE_REFUSED = 2;

struct CommandLine {
  enum class Action { start, help, version, control, refused };
  Action action = Action::start;
  std::string command;  // for control: "toggle", "press" or "release"
  std::string problem;  // for refused: the German sentence for standard error
};

// The arguments after the program name, UTF-8. The help and the version win over everything else
// that is known; anything unknown is refused.
CommandLine read_command_line(const std::vector<std::string>& args);

// The German usage text: the control commands with their exit codes, the other options, and where
// the data lives (`data_folder`).
std::string help_text(const std::filesystem::path& data_folder);

// "Wortfang 1.3.1" and the licence line.
std::string version_text();

}  // namespace wortfang
