// Hotkey press -> callback latency on the running X server (run under scripts/lib/rig.sh).
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "wortfang/hotkey/hotkey.h"
#include "wortfang/platform/desktop.h"

namespace {

using wortfang::platform::KeyEvent;

// Times a synthetic ctrl+alt+y press until the hotkey callback runs on the live X server. The
// callback increments a counter under a mutex and notifies a condition variable. Each iteration
// sends the six-event press-and-release sequence and waits for the counter to rise, with timing
// set manually. Runs are skipped without DISPLAY, when registration takes over 5 s, or when a
// callback takes over 2 s.
void BM_HotkeyPressToCallback(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no DISPLAY");
    return;
  }
  std::mutex m;
  std::condition_variable cv;
  int calls = 0;
  wortfang::hotkey::HotkeyListener listener({"ctrl", "alt"}, "y", [&] {
    std::lock_guard lock(m);
    ++calls;
    cv.notify_all();
  });
  listener.start();
  if (!listener.wait_ready(5.0)) {
    state.SkipWithError("hotkey not registered");
    return;
  }
  auto desktop = wortfang::platform::desktop();
  constexpr int KEY_Y = 0x59;
  const std::vector<KeyEvent> press{KeyEvent::key(0x11, false), KeyEvent::key(0x12, false), KeyEvent::key(KEY_Y, false),
                                    KeyEvent::key(KEY_Y, true),   KeyEvent::key(0x12, true),  KeyEvent::key(0x11, true)};
  for (auto _ : state) {
    // A release and a new press in the same millisecond look like auto-repeat; no hand is that fast.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::unique_lock lock(m);
    const int before = calls;
    const auto t0 = std::chrono::steady_clock::now();
    {
      // The callback locks the same mutex, so the lock is dropped while sending; a callback that
      // fires before relocking is still seen, because the wait compares the counter with `before`.
      lock.unlock();
      auto session = desktop->begin_input(press);
      session->send(press);
      lock.lock();
    }
    if (!cv.wait_for(lock, std::chrono::seconds(2), [&] { return calls > before; })) {
      state.SkipWithError(("no callback after " + std::to_string(calls) + " presses").c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  listener.stop();
  listener.join(2.0);
}
BENCHMARK(BM_HotkeyPressToCallback)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50)->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace
