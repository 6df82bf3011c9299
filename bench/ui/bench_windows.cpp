// The windows: history refresh per keystroke over 100 000 entries, opening the settings window, tab
// switch and group toggle. Each measured step includes the event processing that repaints the window.
// Runs offscreen unless QT_QPA_PLATFORM says otherwise (e.g. xcb under Xvfb for X11 painting).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTabWidget>

#include "../history/history_corpus.h"
#include "wortfang/app/app_wiring.h"
#include "wortfang/audio/devices.h"
#include "wortfang/config/config.h"
#include "wortfang/history/history.h"
#include "wortfang/ui/theme.h"
#include "wortfang/ui/ui_history.h"
#include "wortfang/ui/ui_settings.h"

namespace {

namespace fs = std::filesystem;
using namespace wortfang;

struct TempFolder {
  fs::path path;
  TempFolder() {
    std::string templ = (fs::temp_directory_path() / "wortfang-bench-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path = templ;
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// 100 000 dictations over a realistic vocabulary, indexed when the store opens the file; one store
// for all keystroke cases.
std::shared_ptr<History> big_history() {
  static TempFolder dir;
  static const std::shared_ptr<History> store = [] {
    const fs::path file = dir.path / "history.sqlite3";
    History(file).close();  // the schema
    bench::fill_history(file, 100000, 7);
    return std::make_shared<History>(file);
  }();
  return store;
}

// One keystroke in the search field: the key release runs the refresh; then the repaint.
void BM_HistoryKeystroke(benchmark::State& state, const char* query) {
  ui::HistoryWindow window(nullptr, big_history(), [](const std::string&) {});
  window.search_field()->setText(QString::fromUtf8(query));
  QApplication::processEvents();
  for (auto _ : state) {
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_End, Qt::NoModifier);
    QApplication::sendEvent(window.search_field(), &release);
    QApplication::processEvents();
  }
  state.counters["rows"] = static_cast<double>(window.entries().size());
  window.close();
}
BENCHMARK_CAPTURE(BM_HistoryKeystroke, empty, "")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HistoryKeystroke, frequent, "Äpfel")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HistoryKeystroke, rare, "Angebot Rechnung")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HistoryKeystroke, nowhere, "kommt nicht vor")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HistoryKeystroke, one_char, "x")->Unit(benchmark::kMillisecond);

Config bench_config(const fs::path& dir) {
  Config cfg;
  cfg.path = dir / "config.toml";
  cfg.dictionary.file = (dir / "woerterbuch.json").string();
  cfg.model.cache_dir = (dir / "models").string();
  return cfg;
}

// The real environment except the device list, which would measure the sound system instead.
ui::SettingsEnvironment bench_environment() {
  auto env = real_settings_environment();
  env.input_devices = [] {
    return std::vector<InputDevice>{{0, "Mikrofon", 2, "ALSA"}, {1, "Headset", 1, "PulseAudio"}};
  };
  return env;
}

void BM_SettingsOpen(benchmark::State& state) {
  TempFolder dir;
  const Config cfg = bench_config(dir.path);
  for (auto _ : state) {
    ui::SettingsWindow window(
        nullptr, cfg, [](const Config&) {}, {}, nullptr, bench_environment());
    QApplication::processEvents();
    state.PauseTiming();
    window.close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SettingsOpen)->Unit(benchmark::kMillisecond);

void BM_SettingsTabSwitch(benchmark::State& state) {
  TempFolder dir;
  ui::SettingsWindow window(
      nullptr, bench_config(dir.path), [](const Config&) {}, {}, nullptr, bench_environment());
  QApplication::processEvents();
  int tab = 0;
  for (auto _ : state) {
    tab = (tab + 1) % 4;
    window.tabs()->setCurrentIndex(tab);
    QApplication::processEvents();
  }
  window.close();
}
BENCHMARK(BM_SettingsTabSwitch)->Unit(benchmark::kMillisecond);

void BM_SettingsGroupToggle(benchmark::State& state) {
  TempFolder dir;
  ui::SettingsWindow window(
      nullptr, bench_config(dir.path), [](const Config&) {}, {}, nullptr, bench_environment());
  window.tabs()->setCurrentIndex(3);
  QApplication::processEvents();
  for (auto _ : state) {
    window.gruppe_umschalten("Spracherkennung");
    QApplication::processEvents();
  }
  window.close();
}
BENCHMARK(BM_SettingsGroupToggle)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  theme::apply();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
