// Recorder costs: the audio callback per block, the start on the fake sound card, memory of a long take.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "audio/fake_input.h"
#include "audio/signals.h"
#include "wortfang/audio/recorder.h"

using namespace wortfang;

namespace {

constexpr std::size_t BLOCK = 1024;

std::vector<float> stereo(const std::vector<float>& mono) {
  std::vector<float> out;
  for (float x : mono) out.insert(out.end(), {x, x});
  return out;
}

std::shared_ptr<test::FakeInput> signalling_input() {
  auto input = std::make_shared<test::FakeInput>();
  input->on_open = {stereo(test::noise(0.05, BLOCK, 1))};
  return input;
}

// One 1024-frame stereo block through mixing, warm-up check, guard and append.
void BM_CallbackBlock(benchmark::State& state) {
  const bool guarded = state.range(0) != 0;
  auto input = signalling_input();
  Recorder r(16000, "", 1e9, {}, input);
  r.start();
  const auto block = stereo(test::noise(0.05, BLOCK, 2));
  int in_take = 0;
  for (auto _ : state) {
    if (guarded) r.guard_tone(698);  // speech keeps an armed guard waiting; re-arm so it never expires
    input->sink->deliver(block.data(), BLOCK, 2, false);
    if (++in_take == 4096) {  // keep memory bounded
      state.PauseTiming();
      r.abort();
      r.start();
      in_take = 0;
      state.ResumeTiming();
    }
  }
  r.abort();
  state.SetLabel(guarded ? "guard armed" : "guard off");
}
BENCHMARK(BM_CallbackBlock)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

long rss_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
  return 0;
}

// Fifteen minutes at 16 kHz, the default limit: resident memory while recording and at stop.
void BM_FifteenMinutesInMemory(benchmark::State& state) {
  for (auto _ : state) {
    auto input = signalling_input();
    const long before = rss_kib("VmRSS:");
    Recorder r(16000, "", 900.0, {}, input);
    r.start();
    const auto block = stereo(test::noise(0.05, BLOCK, 3));
    while (r.elapsed() < 900.0) input->sink->deliver(block.data(), BLOCK, 2, false);
    const long recording = rss_kib("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the high-water mark
    Recording rec = r.stop();
    const long peak = rss_kib("VmHWM:");
    benchmark::DoNotOptimize(rec.samples.data());
    state.counters["MiB_while_recording"] = (recording - before) / 1024.0;
    state.counters["MiB_peak_at_stop"] = (peak - before) / 1024.0;
    state.counters["MiB_of_samples"] = rec.samples.size() * sizeof(float) / 1048576.0;
  }
}
BENCHMARK(BM_FifteenMinutesInMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// start() to return on the fake sound card while it plays a steady signal (needs PULSE_SERVER).
void BM_StartOnFakeDevice(benchmark::State& state) {
  if (!std::getenv("PULSE_SERVER")) {
    state.SkipWithError("no fake sound card (run under scripts/lib/rig.sh)");
    return;
  }
  std::system(
      "sox -n -r 16000 -c 1 -b 16 /tmp/wortfang-bench-noise.wav synth 120 pinknoise vol 0.05 2>/dev/null");
  // Started and ended by its own process id.
  pid_t player = 0;
  const char* argv[] = {"paplay", "-d", "micfeed", "/tmp/wortfang-bench-noise.wav", nullptr};
  if (posix_spawnp(&player, "paplay", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
    player = 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Recorder r(16000, "", 900.0);
  for (auto _ : state) {
    r.start();
    state.PauseTiming();
    r.abort();
    state.ResumeTiming();
  }
  if (player > 0) {
    ::kill(player, SIGTERM);
    ::waitpid(player, nullptr, 0);
  }
}
BENCHMARK(BM_StartOnFakeDevice)->Iterations(10)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
