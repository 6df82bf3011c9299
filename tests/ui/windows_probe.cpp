// Shows the settings window (every group open), the history window and the rule dialog at once and
// stays until killed, for the accessibility-tree test. Prints "bereit" once all three are up.
#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "wortfang/config/config.h"
#include "wortfang/history/history.h"
#include "wortfang/text/dictionary.h"
#include "wortfang/ui/ui_history.h"
#include "wortfang/ui/ui_settings.h"
#include "wortfang/ui/ui_settings_dictionary.h"

int main(int argc, char** argv) {
  using namespace wortfang;
  QApplication app(argc, argv);
  if (argc < 2) return 2;
  const std::filesystem::path dir = argv[1];
  Config cfg;
  cfg.path = dir / "config.toml";
  cfg.dictionary.file = (dir / "woerterbuch.json").string();
  cfg.logging.file = (dir / "protokoll.log").string();
  Dictionary rules({Rule{"gmbh", "GmbH"}});

  ui::SettingsEnvironment env;
  env.available_engines = [] { return std::vector<std::string>{"parakeet", "whisper"}; };
  env.logical_processors = [] { return 4u; };
  ui::SettingsWindow settings(nullptr, cfg, {}, {}, &rules, env);
  for (const char* group : {"Aufnahme", "Einfügen", "Verlauf", "Spracherkennung", "Protokoll und Pfade"})
    settings.gruppe_umschalten(group);

  auto store = std::make_shared<History>(dir / "verlauf.sqlite3");
  store->add(local_now(), 3.0, "Ein Diktat", "de");
  ui::HistoryWindow history(nullptr, store, [](const std::string&) {});

  ui::RuleDialog rule(nullptr, Rule{"gmbh", "GmbH"}, "Regel bearbeiten", "Parakeet");
  rule.show();

  QTimer::singleShot(0, [] {
    std::puts("bereit");
    std::fflush(stdout);
  });
  return app.exec();
}
