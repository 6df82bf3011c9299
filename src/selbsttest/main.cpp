// wortfang-selbsttest: diagnostics of devices, microphone, machine and recognition.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

#include "commands.h"
#include "wortfang/base/version.h"

namespace wortfang::selbsttest {

std::vector<Command>& registry() {
  static std::vector<Command> commands;
  return commands;
}

static void usage() {
  std::printf("%s-Selbsttest %s\n\nAufruf: wortfang-selbsttest [--config PFAD] BEFEHL [ARGUMENTE]\n\nBefehle:\n",
              APP_TITLE, VERSION);
  auto commands = registry();
  std::sort(commands.begin(), commands.end(), [](auto& a, auto& b) { return a.name < b.name; });
  for (const auto& c : commands) std::printf("  %s\n", c.usage.c_str());
}

}  // namespace wortfang::selbsttest

int main(int argc, char** argv) {
  using namespace wortfang::selbsttest;
  Options opt;
  std::string command;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--config" && i + 1 < argc) {
      opt.config_path = argv[++i];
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
