/*
 * Turns the program's arguments into one CommandLine decision and builds the German help and
 * version texts. read_command_line scans every argument before deciding, so an unknown argument or
 * a second, different control command refuses the whole line. Otherwise help wins over version,
 * version over a control command, and a control command over a normal start. help_text fills the
 * usage text with the title, version, program file name and data folder, and version_text gives
 * the title, version and licence line.
 */
#include "wortfang/app/command_line.h"

#include <fmt/format.h>

#include "wortfang/base/version.h"
#include "wortfang/platform/process.h"

namespace wortfang {

// An unknown argument refuses at once, even after a known one: "--help --foo" is refused rather
// than showing the help.
CommandLine read_command_line(const std::vector<std::string>& args) {
  bool help = false, version = false;
  std::string command;
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") {
      help = true;
    } else if (a == "--version") {
      version = true;
    } else if (a == "--toggle" || a == "--press" || a == "--release") {
      // Repeating the same command is accepted ("--toggle --toggle" sends one toggle), while
      // "--toggle --press" is refused.
      if (!command.empty() && command != a.substr(2))
        return {CommandLine::Action::refused,
                {},
                "Bitte nur einen der Befehle --toggle, --press oder --release angeben."};
      // substr(2) drops the leading "--", so "--release" is stored as "release".
      command = a.substr(2);
    } else {
      // Ignoring it would start the tray program where the user meant something else.
      return {CommandLine::Action::refused,
              {},
              fmt::format("Unbekannte Angabe: \"{}\". Welche Angaben es gibt, zeigt: {} --help", a,
                          platform::application_file_name())};
    }
  }
  // Known flags are decided only after the loop, so "--toggle -h" shows the help and sends
  // nothing.
  if (help) return {CommandLine::Action::help, {}, {}};
  if (version) return {CommandLine::Action::version, {}, {}};
  if (!command.empty()) return {CommandLine::Action::control, command, {}};
  // The default record means a normal start; this also covers an empty argument list.
  return {};
}

std::string help_text(const std::filesystem::path& data_folder) {
  const char* program = platform::application_file_name();
  return fmt::format(
      "{title} {version} - {claim}\n"
      "\n"
      "Aufruf: {program} [BEFEHL]\n"
      "\n"
      "Ohne Befehl startet {title} mit seinem Symbol im Infobereich. Das\n"
      "Tastenkürzel (Vorgabe Strg+Alt+Leertaste) startet und beendet eine Aufnahme.\n"
      "\n"
      "Steuerbefehle an das laufende {title}, etwa für die Tastenkürzel des Desktops\n"
      "unter Wayland:\n"
      "  --toggle    wie ein Druck auf das Tastenkürzel: Aufnahme starten oder beenden\n"
      "  --press     das Tastenkürzel wird gedrückt (an das Drücken binden)\n"
      "  --release   das Tastenkürzel wird losgelassen (an das Loslassen binden)\n"
      "\n"
      "Weitere Befehle:\n"
      "  --help, -h  diese Hilfe zeigen\n"
      "  --version   Fassung und Lizenz zeigen\n"
      "\n"
      "Exit-Status:\n"
      "  0  Befehl angenommen, Hilfe oder Fassung gezeigt, Programm beendet\n"
      "  1  Steuerbefehl: {title} läuft nicht. Start: {title} läuft bereits oder\n"
      "     kann nicht starten\n"
      "  2  Steuerbefehl: {title} wurde nicht erreicht; oder unbekannte Angaben\n"
      "\n"
      "Daten: {folder}\n"
      "  config.toml (Einstellungen), woerterbuch.json (Ersetzungsregeln),\n"
      "  history.sqlite3 (Verlauf), logs/protokoll.log (Protokoll),\n"
      "  models/ (Sprachmodelle), audio/ (aufbewahrte Aufnahmen)\n",
      fmt::arg("title", APP_TITLE), fmt::arg("version", VERSION), fmt::arg("claim", APP_CLAIM),
      fmt::arg("program", program), fmt::arg("folder", data_folder.string()));
}

std::string version_text() {
  return fmt::format("{} {}\nLizenz: {} (GNU General Public License, Version 3 oder neuer)\n", APP_TITLE,
                     VERSION, APP_LICENSE);
}

}  // namespace wortfang
