// Icon drawing with and without the caches, and the cost of Tray::set_state for its callers.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QThread>

#include "wortfang/base/threads.h"
#include "wortfang/ui/icons.h"
#include "wortfang/ui/tray.h"

using namespace wortfang;

namespace {

Tray* tray = nullptr;

void BM_StateIconFirst(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(icons::draw_state_icon("recording"));
}
BENCHMARK(BM_StateIconFirst);

void BM_StateIconCached(benchmark::State& state) {
  icons::state_icon("recording");
  for (auto _ : state) benchmark::DoNotOptimize(icons::state_icon("recording"));
}
BENCHMARK(BM_StateIconCached);

void BM_AppIconFirst(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(icons::draw_app_icon(size));
}
BENCHMARK(BM_AppIconFirst)->Arg(16)->Arg(32)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

void BM_AppIconCached(benchmark::State& state) {
  icons::app_icon(32);
  for (auto _ : state) benchmark::DoNotOptimize(icons::app_icon(32));
}
BENCHMARK(BM_AppIconCached);

// What a caller on a worker thread pays: posting only (the GUI thread drains meanwhile).
void BM_SetStateFromWorker(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) tray->set_state(i++ % 2 ? "recording" : "idle", "0:01");
  QMetaObject::invokeMethod(qApp, [] {}, Qt::BlockingQueuedConnection);
}
BENCHMARK(BM_SetStateFromWorker);

// Until the GUI thread has put the new image and tooltip in place.
void BM_SetStateUntilApplied(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    tray->set_state(i++ % 2 ? "recording" : "idle", "0:01");
    QMetaObject::invokeMethod(qApp, [] {}, Qt::BlockingQueuedConnection);
  }
}
BENCHMARK(BM_SetStateUntilApplied)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  Tray t([] {}, [] {}, [] {}, [] {}, [] {}, [] {}, [] { return std::string("Aufnahme starten"); });
  tray = &t;
  benchmark::Initialize(&argc, argv);
  // The benchmarks run on a worker; the main thread is the GUI thread that drains the posts.
  auto runner = NamedThread::start("Bench", [] {
    benchmark::RunSpecifiedBenchmarks();
    QMetaObject::invokeMethod(qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
  });
  app.exec();
  runner.wait_for(10);
  benchmark::Shutdown();
  return 0;
}
