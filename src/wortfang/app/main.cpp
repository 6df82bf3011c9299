// Entry point and composition root: the start order, the real units, the single-instance refusal.
// Main thread only.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QSystemTrayIcon>

#include <fmt/format.h>

#include "wortfang/app/app.h"
#include "wortfang/app/app_wiring.h"
#include "wortfang/app/command_line.h"
#include "wortfang/app/control_command.h"
#include "wortfang/base/logging_setup.h"
#include "wortfang/base/utf8.h"
#include "wortfang/base/version.h"
#include "wortfang/config/config.h"
#include "wortfang/config/data_folder.h"
#include "wortfang/config/migrate.h"
#include "wortfang/platform/desktop.h"
#include "wortfang/platform/process.h"
#include "wortfang/platform/session.h"
#include "wortfang/platform/single_instance.h"
#include "wortfang/speech/hardware.h"
#include "wortfang/ui/theme.h"

namespace {

// A console interrupt (or a polite kill) ends the program like "Beenden"; the handler only wakes the
// event loop, which does the rest on the main thread.
std::unique_ptr<QSocketNotifier> watch_interrupts(wortfang::DictationApp& app) {
  const wortfang::platform::InterruptWatch watch = wortfang::platform::watch_interrupts();
  if (watch.descriptor < 0) return nullptr;
  auto notifier = std::make_unique<QSocketNotifier>(watch.descriptor, QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, [&app, watch] {
    watch.acknowledge();
    app.request_quit();
  });
  return notifier;
}

// Background threads (tones, ticker, a hanging update check, a worker past its 10 s) are not waited
// for, and no destructor may run under them: leave at once; the log is already closed.
[[noreturn]] void leave(int code) {
  // Spare keycodes that still carry typed characters would stay so for the rest of the X session.
  wortfang::platform::restore_native_input();
  std::fflush(nullptr);
  std::_Exit(code);
}

// Which mechanism serves each desktop seam in this session, once at start.
void log_backends(const wortfang::logging::Logger& log) {
  using namespace wortfang::platform;
  const SessionMechanisms mechanisms = session_mechanisms();
  log.info("Sitzung: {}", mechanisms.session);
  log.info("Hotkey über: {}", mechanisms.hotkey);
  const auto d = desktop();
  const std::string clipboard = d->clipboard_api();
  log.info("Zwischenablage über: {}", clipboard.empty() ? "Qt" : clipboard);
  log.info("Einfügen über: {}", d->input_api());
  if (QSystemTrayIcon::isSystemTrayAvailable())
    log.info("Infobereich über: {}", mechanisms.tray);
  else
    log.warning(
        "Kein Infobereich (System Tray) vorhanden - {} läuft ohne Symbol weiter und wird über den "
        "Hotkey oder den Steuerbefehl bedient.",
        wortfang::APP_TITLE);
  if (!key_state_readable())
    log.info(
        "Tastenzustand ist in dieser Sitzung nicht lesbar - Halten und Loslassen zählen nur, wo Portal oder "
        "--press/--release sie melden; Esc bricht hier keine Aufnahme ab.");
}

// What the user reads when the program cannot come up at all.
std::string start_failure_text(std::exception_ptr error) {
  std::string reason;
  try {
    std::rethrow_exception(error);
  } catch (const std::filesystem::filesystem_error& e) {
    reason = fmt::format("{}: {}", e.path1().string(), wortfang::logging::german_reason(e.code()));
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (...) {
    reason = "unbekannter Fehler";
  }
  return fmt::format("{} kann nicht starten.\n\n{}", wortfang::APP_TITLE, reason);
}

// An error nothing can handle at start: its record (as the hook for uncaught errors writes it), a
// message box, and the end with 1. The box is the only sign a user sees of a start without a log.
[[noreturn]] void start_failed(std::exception_ptr error) {
  using namespace wortfang;
  logging::root().write(logging::Level::Critical, "Unbehandelte Ausnahme", logging::describe_error(error));
  QMessageBox::critical(nullptr, QString::fromUtf8(APP_TITLE), QString::fromUtf8(start_failure_text(error)));
  logging::shutdown_logging();
  leave(1);
}

[[noreturn]] void wortfang_main(int argc, char** argv) {
  using namespace wortfang;
  // The help, the version and a control command need no desktop, no data folder and no log.
  platform::use_parent_console();
  const CommandLine line = read_command_line(platform::program_arguments(argc, argv));
  switch (line.action) {
    case CommandLine::Action::refused:
      std::fprintf(stderr, "%s\n", line.problem.c_str());
      leave(COMMAND_LINE_REFUSED);
    case CommandLine::Action::help:
      std::fputs(help_text(app_dir()).c_str(), stdout);
      leave(0);
    case CommandLine::Action::version:
      std::fputs(version_text().c_str(), stdout);
      leave(0);
    case CommandLine::Action::control:
      leave(send_control_command(line.command));
    case CommandLine::Action::start:
      break;
  }
  // Without a desktop nothing could be shown; leave before anything is written into the data folder.
  if (const std::string missing = platform::missing_graphical_session(); !missing.empty()) {
    std::fprintf(stderr, "%s\n", missing.c_str());
    leave(1);
  }
  std::vector<std::string> notices = migrate::wandern();
  // Before anything is written into it; a folder that cannot be made shows up below with the file.
  std::error_code folder_error;
  create_data_folder(folder_error);
  // Where the desktop asks before letting us type, its consent is kept for the next run.
  platform::set_input_consent_file(app_dir() / "remote-desktop-token");
  const auto ausweich = migrate::ausweich_konfiguration();
  if (ausweich)
    notices.push_back(
        fmt::format("Alte Datenablage ist noch vorhanden - es wird aus {} gearbeitet. Beim nächsten "
                    "Start wird die Wanderung erneut versucht.",
                    ausweich->string()));
  Config config;
  std::optional<std::string> config_error;
  try {
    config = Config::load(ausweich ? *ausweich : std::filesystem::path{});
  } catch (const std::exception& e) {
    config_error = e.what();
    config = Config{};
  }
  // A log that cannot be written does not stop the start: its lines go to stderr and the user is told.
  std::string log_warning;
  try {
    logging::setup_logging(config.log_file(), config.logging.level, config.logging.max_bytes,
                           static_cast<int>(config.logging.backup_count));
  } catch (const std::filesystem::filesystem_error& e) {
    log_warning = fmt::format("Das Protokoll {} kann nicht geschrieben werden ({}).",
                              config.log_file().string(), logging::german_reason(e.code()));
  }
  const auto log = logging::get_logger("app");
  if (!log_warning.empty()) log.error("{}", log_warning);
  if (const int tightened = tighten_data_folder(config))
    log.info("Zugriffsrechte von {} Eintrag/Einträgen der Datenablage auf den Eigentümer beschränkt.",
             tightened);
  for (const auto& n : notices) log.info("{}", n);

  QApplication qt(argc, argv);  // no arguments reach here: every one was refused or answered above
  QApplication::setQuitOnLastWindowClosed(false);
  // Task-bar identity only; a display name would make Qt append " — Wortfang" to every window title.
  theme::set_app_id();
  theme::install_german_qt_texts();

  try {
    if (auto empfehlung = hardware::aus_vorliebe_bestimmen(config)) {
      log.info("Rechner-Check-Up: {} - {}", empfehlung->bezeichnung(), empfehlung->begruendung);
      // The self-test shows these with umlauts; the log keeps their established spelling.
      if (!empfehlung->warnung.empty()) log.warning("{}", empfehlung->warnung);
      if (!empfehlung->paket_hinweis.empty()) log.info("{}", empfehlung->paket_hinweis);
    }
  } catch (...) {
    start_failed(std::current_exception());
  }
  if (config_error)
    log.error("Konfiguration {} ist fehlerhaft ({}) - Standardwerte werden benutzt.", config.path.string(),
              *config_error);

  const auto instance = platform::acquire_single_instance(MUTEX_NAME, app_dir());
  if (instance.status == platform::InstanceLock::Status::unsafe) {
    // Refused rather than run unguarded: else whoever prepared the folder could switch the guard off.
    log.error("{} - der Start wird abgebrochen.", instance.problem);
    QMessageBox::warning(
        nullptr, QString::fromUtf8(APP_TITLE),
        QString::fromUtf8(fmt::format("{} startet nicht: {}. Über diesen Ordner könnte ein anderer "
                                      "Benutzer den Schutz vor einem zweiten Start abschalten. Bitte "
                                      "den Ordner entfernen lassen oder XDG_RUNTIME_DIR auf einen "
                                      "eigenen Ordner setzen.",
                                      APP_TITLE, instance.problem)));
    logging::shutdown_logging();
    leave(1);
  }
  if (instance.status == platform::InstanceLock::Status::taken) {
    log.warning("Eine Instanz läuft bereits - dieser Start wird abgebrochen.");
    QMessageBox::information(
        nullptr, QString::fromUtf8(APP_TITLE),
        QString::fromUtf8(fmt::format("{} läuft bereits. Das Symbol steht im Infobereich der "
                                      "Taskleiste.",
                                      APP_TITLE)));
    logging::shutdown_logging();
    leave(1);
  }

  log_backends(log);

  std::unique_ptr<DictationApp> app;
  try {
    app = std::make_unique<DictationApp>(config, real_components());
  } catch (...) {
    start_failed(std::current_exception());
  }
  // A killed instance leaves its socket for the next one to replace; an orderly end takes it away
  // before leave(), which runs no destructors.
  std::string control_warning;
  auto control = serve_control(*app, &control_warning);
  std::string warning;
  if (config_error) {
    app->mark_config_broken();
    warning =
        fmt::format("Die Konfigurationsdatei konnte nicht gelesen werden ({}). Es gelten die Standardwerte.",
                    *config_error);
  }
  for (const std::string* w : {&log_warning, &control_warning})
    if (!w->empty()) warning += (warning.empty() ? "" : " ") + *w;
  if (!warning.empty()) app->set_startup_warning(warning);
  auto interrupts = watch_interrupts(*app);
  const int code = app->run();
  control.reset();
  leave(code);
}

}  // namespace

int main(int argc, char** argv) {
  wortfang::platform::declare_dpi_awareness();
  wortfang::platform::report_file_size_limit_as_error();
  wortfang_main(argc, argv);
}
