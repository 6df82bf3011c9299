// wortfang-selbsttest: diagnostics of devices, microphone, machine and recognition.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "wortfang/base/version.h"
#include "wortfang/platform/process.h"

namespace wortfang::selbsttest {

std::vector<Command>& registry() {
  static std::vector<Command> commands;
  return commands;
}

constexpr std::size_t MAX_SYNOPSIS = 30;

static void usage() {
  std::printf("%s-Selbsttest %s\n\nAufruf: wortfang-selbsttest [--config PFAD] BEFEHL [ARGUMENTE]\n\nBefehle:\n",
              APP_TITLE, VERSION);
  std::vector<std::pair<std::string, const Command*>> shown;
  for (const auto& c : registry())
    if (!c.internal) shown.emplace_back(c.arguments.empty() ? c.name : c.name + " " + c.arguments, &c);
  std::sort(shown.begin(), shown.end());
  // One description column for all; a synopsis too long for it gets a line of its own so that the
  // column stays narrow enough for a terminal of 80 characters.
  std::size_t column = 0;
  for (const auto& [synopsis, c] : shown)
    if (synopsis.size() <= MAX_SYNOPSIS) column = std::max(column, synopsis.size());
  column += 2;
  for (const auto& [synopsis, c] : shown) {
    if (synopsis.size() + 2 > column)
      std::printf("  %s\n  %-*s%s\n", synopsis.c_str(), static_cast<int>(column), "", c->description.c_str());
    else
      std::printf("  %-*s%s\n", static_cast<int>(column), synopsis.c_str(), c->description.c_str());
  }
}

}  // namespace wortfang::selbsttest

int main(int argc, char** argv) {
  using namespace wortfang::selbsttest;
  Options opt;
  std::string command;
  const std::vector<std::string> args = wortfang::platform::program_arguments(argc, argv);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--config" && i + 1 < args.size()) {
      opt.config_path = args[++i];
    } else if (command.empty() && a.rfind("--", 0) == 0 && a != "--help") {
      command = a;
    } else if (a == "--help" || a == "-h") {
      usage();
      return 0;
    } else {
      opt.args.push_back(a);
    }
  }
  if (command.empty()) {
    usage();
    return 2;
  }
  for (const auto& c : registry()) {
    if (c.name == command) {
      try {
        return c.run(opt);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "Fehler: %s\n", e.what());
        return 1;
      }
    }
  }
  std::fprintf(stderr, "Unbekannter Befehl: %s\n\n", command.c_str());
  usage();
  return 2;
}
