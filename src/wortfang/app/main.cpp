// Entry point and composition root: the start order, the real units, the single-instance refusal.
// Main thread only.
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>

#include <fmt/format.h>

#include "wortfang/app/app.h"
#include "wortfang/app/app_wiring.h"
#include "wortfang/app/logging_setup.h"
#include "wortfang/app/version.h"
#include "wortfang/config/config.h"
#include "wortfang/config/migrate.h"
#include "wortfang/platform/desktop.h"
#include "wortfang/platform/single_instance.h"
#include "wortfang/speech/hardware.h"
#include "wortfang/ui/theme.h"

namespace {

int interrupt_pipe[2] = {-1, -1};

extern "C" void on_interrupt(int) {
  const char byte = 1;
  [[maybe_unused]] auto written = ::write(interrupt_pipe[1], &byte, 1);
}

// A console interrupt (or a polite kill) ends the program like "Beenden"; the handler only wakes the
// event loop, which does the rest on the main thread.
std::unique_ptr<QSocketNotifier> watch_interrupts(wortfang::DictationApp& app) {
  if (::pipe(interrupt_pipe) != 0) return nullptr;
  auto notifier = std::make_unique<QSocketNotifier>(interrupt_pipe[0], QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, [&app] {
    char byte;
    [[maybe_unused]] auto got = ::read(interrupt_pipe[0], &byte, 1);
    app.request_quit();
  });
  std::signal(SIGINT, on_interrupt);
  std::signal(SIGTERM, on_interrupt);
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

[[noreturn]] void wortfang_main(int argc, char** argv) {
  using namespace wortfang;
  // Step 1, DPI awareness, is Qt's own business on this platform.
  std::vector<std::string> notices = migrate::wandern();
  const auto ausweich = migrate::ausweich_konfiguration();
  if (ausweich)
    notices.push_back(
        fmt::format("Alte Datenablage ist noch vorhanden - es wird aus {} gearbeitet. Beim naechsten "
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
  logging::setup_logging(config.log_file(), config.logging.level, config.logging.max_bytes,
                         static_cast<int>(config.logging.backup_count));
  const auto log = logging::get_logger("app");
  for (const auto& n : notices) log.info("{}", n);

  if (auto empfehlung = hardware::aus_vorliebe_bestimmen(config)) {
    log.info("Rechner-Check-Up: {} - {}", empfehlung->bezeichnung(), empfehlung->begruendung);
    if (!empfehlung->warnung.empty()) log.warning("{}", empfehlung->warnung);
    if (!empfehlung->paket_hinweis.empty()) log.info("{}", empfehlung->paket_hinweis);
  }
  if (config_error)
    log.error("Konfiguration {} ist fehlerhaft ({}) - Standardwerte werden benutzt.", config.path.string(),
              *config_error);

  QApplication qt(argc, argv);  // arguments are accepted and not used
  QApplication::setQuitOnLastWindowClosed(false);
  // Task-bar identity only; a display name would make Qt append " — Wortfang" to every window title.
  theme::set_app_id();

  const auto instance = platform::acquire_single_instance(MUTEX_NAME);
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

  DictationApp app(config, real_components());
  if (config_error)
    app.set_startup_warning(
        fmt::format("Die Konfigurationsdatei konnte nicht gelesen werden ({}). Es gelten die Standardwerte.",
                    *config_error));
  auto interrupts = watch_interrupts(app);
  leave(app.run());
}

}  // namespace

int main(int argc, char** argv) {
  wortfang_main(argc, argv);
}
