// wortfang-selbsttest: diagnostics of devices, microphone, machine and recognition.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "wortfang/base/text_helpers.h"
#include "wortfang/base/version.h"
#include "wortfang/platform/process.h"

namespace wortfang::selbsttest {

std::vector<Command>& registry() {
  // Local static, so registrations from other translation units can fill it whatever the order of
  // their static initialisation.
  static std::vector<Command> commands;
  return commands;
}

constexpr std::size_t MAX_SYNOPSIS = 30;
constexpr std::size_t TERMINAL_COLUMNS = 80;

// The words of `text` in lines of at most `width` characters (a longer word stands alone).
static std::vector<std::string> wrap(const std::string& text, std::size_t width) {
  // Starts with one empty line, so lines.back() is valid and even an empty text gives a lines[0]
  // for usage.
  std::vector<std::string> lines(1);
  std::size_t start = 0;
  while (start < text.size()) {
    // With no further space, find gives npos, which is clamped to the end; start then passes the
    // size and the loop ends.
    const std::size_t end = std::min(text.find(' ', start), text.size());
    const std::string word = text.substr(start, end - start);
    start = end + 1;
    std::string& line = lines.back();
    // Width counts UTF-8 characters, not bytes. Example: width 40, a line of 35 and a word of 6
    // give 35 + 1 + 6 = 42, so the word starts a new line.
    if (!line.empty() && utf8::count_chars(line) + 1 + utf8::count_chars(word) > width)
      lines.push_back(word);
    else
      line += (line.empty() ? "" : " ") + word;
  }
  return lines;
}

static void usage() {
  std::printf(
      "%s-Selbsttest %s\n\nAufruf: wortfang-selbsttest [--config PFAD] BEFEHL [ARGUMENTE]\n"
      "  --config PFAD  die Einstellungen aus PFAD statt aus dem Datenordner lesen\n"
      "  --help, -h     diese Hilfe zeigen\n\nBefehle:\n",
      APP_TITLE, VERSION);
  std::vector<std::pair<std::string, const Command*>> shown;
  for (const auto& c : registry())
    if (!c.internal) shown.emplace_back(c.arguments.empty() ? c.name : c.name + " " + c.arguments, &c);
  // Sorted by synopsis, so the help order does not depend on registration order.
  std::sort(shown.begin(), shown.end());
  // One description column for all, its text wrapped to a terminal of 80 characters; a synopsis too
  // long for the column gets a line of its own.
  std::size_t column = 0;
  for (const auto& [synopsis, c] : shown)
    if (synopsis.size() <= MAX_SYNOPSIS) column = std::max(column, synopsis.size());
  // Two spaces of indent plus two of gap. Example: a longest short synopsis of 28 gives column 32,
  // and descriptions get 80 - 32 = 48 characters.
  column += 4;
  for (const auto& [synopsis, c] : shown) {
    const auto lines = wrap(c->description, TERMINAL_COLUMNS - column);
    // Only a synopsis longer than MAX_SYNOPSIS can be true here.
    if (synopsis.size() + 4 > column)
      std::printf("  %s\n%*s%s\n", synopsis.c_str(), static_cast<int>(column), "", lines[0].c_str());
    else
      std::printf("  %-*s%s\n", static_cast<int>(column - 2), synopsis.c_str(), lines[0].c_str());
    for (std::size_t i = 1; i < lines.size(); ++i)
      std::printf("%*s%s\n", static_cast<int>(column), "", lines[i].c_str());
  }
  std::printf(
      "\nExit-Status:\n"
      "  0  erfolgreich; bei --record: das Mikrofon ist brauchbar\n"
      "  1  Fehler; bei --record: das Mikrofon ist nicht brauchbar\n"
      "  2  falscher Aufruf\n");
}

}  // namespace wortfang::selbsttest

int main(int argc, char** argv) {
  using namespace wortfang::selbsttest;
  Options opt;
  std::string command;
  const std::vector<std::string> args = wortfang::platform::program_arguments(argc, argv);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A trailing "--config" without a value falls through and, starting with "--", may become the
    // command.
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
        // An exception from a command becomes exit 1 with its message; an unknown or missing
        // command gives exit 2.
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
