// Typing throughput and paste duration against the line-edit helper on the running X server
// (run under scripts/lib/rig.sh). Typing counts only when the helper received the text intact.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "bench_stats.h"
#include "platform/child_process.h"
#include "wortfang/base/utf8.h"
#include "wortfang/text/clipboard.h"

namespace {

using Clock = std::chrono::steady_clock;

// German text with emoji: characters beyond U+FFFF are four UTF-8 bytes and need a keysym of their own.
std::string german_text(std::size_t chars) {
  const std::u32string words =
      U"Grüße aus Köln 👋: Der Bär fängt 5 € – später mehr über Übermaß 😀, Öl und Straßenbahn 🚋. ";
  std::u32string out;
  while (out.size() < chars) out += words;
  out.resize(chars);
  return wortfang::utf8_encode(out);
}

std::unique_ptr<wortfang::test::Child> helper() {
  auto c =
      wortfang::test::Child::spawn({wortfang::test::built_program("wortfang-test-lineedit"), "--single"});
  if (!c || !c->wait_for_line([](const std::string& l) { return l.rfind("READY", 0) == 0; }, 15.0))
    return nullptr;
  return c;
}

void BM_TypeGermanText(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no DISPLAY");
    return;
  }
  const std::size_t chars = static_cast<std::size_t>(state.range(0));
  const std::string text = german_text(chars);
  for (auto _ : state) {
    auto h = helper();
    if (!h) {
      state.SkipWithError("helper not ready");
      break;
    }
    const auto t0 = Clock::now();
    // Typing waits until the window has read every key, and the window waits until its reports
    // are read: they are read meanwhile.
    bool typed = false;
    std::thread typist([&] { typed = wortfang::clipboard::type_text(text, 0, 0); });
    const bool arrived =
        h->wait_for_line([&](const std::string& l) { return l == "TEXT " + text; }, 30.0).has_value();
    typist.join();
    if (!typed) {
      state.SkipWithError("not every event delivered");
      break;
    }
    if (!arrived) {
      state.SkipWithError("text did not arrive intact");
      break;
    }
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(s);
    (void)s;
  }
}
BENCHMARK(BM_TypeGermanText)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->Apply(wortfang::bench::with_range)
    ->ReportAggregatesOnly(true);  // characters per second = 1000 / median time

void BM_PasteWithoutDelay(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no DISPLAY");
    return;
  }
  for (auto _ : state) {
    if (!wortfang::clipboard::paste(0, 0)) state.SkipWithError("paste not delivered");
  }
}
BENCHMARK(BM_PasteWithoutDelay)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->Apply(wortfang::bench::with_range)
    ->ReportAggregatesOnly(true);

}  // namespace
