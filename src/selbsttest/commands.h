// Command registry of the diagnostic program. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace wortfang::selbsttest {

struct Options {
  std::vector<std::string> args;     // everything after the command word, UTF-8
  std::string config_path;           // --config PATH (UTF-8), empty = the standard file
};

struct Command {
  std::string name;                  // e.g. "--devices"
  std::string arguments;             // e.g. "[SEKUNDEN] [--device SPEC]", empty when there are none
  std::string description;           // one German line for the help text
  std::function<int(const Options&)> run;
  bool internal = false;  // used by the program itself and its tests; left out of the help
};

// Command files register themselves with a static Registration object.
std::vector<Command>& registry();

struct Registration {
  explicit Registration(Command c) { registry().push_back(std::move(c)); }
};

}  // namespace wortfang::selbsttest
