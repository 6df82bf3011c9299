// Recorder costs: the audio callback per block, the start and the stop on the fake sound card, the
// stop after a long take, memory of a long take. One thread (the driver's threads besides).
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

#include "audio/fake_input.h"
#include "audio/signals.h"
#include "bench_stats.h"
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

// Pink noise played into the fake microphone for as long as it lives (needs PULSE_SERVER).
class NoisePlayer {
 public:
  NoisePlayer() {
    std::system(
        "sox -n -r 16000 -c 1 -b 16 /tmp/wortfang-bench-noise.wav synth 120 pinknoise vol 0.05 2>/dev/null");
    // Started and ended by its own process id.
    const char* argv[] = {"paplay", "-d", "micfeed", "/tmp/wortfang-bench-noise.wav", nullptr};
    if (posix_spawnp(&pid_, "paplay", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
      pid_ = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ~NoisePlayer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  NoisePlayer(const NoisePlayer&) = delete;
  NoisePlayer& operator=(const NoisePlayer&) = delete;

 private:
  pid_t pid_ = 0;
};

bool have_fake_sound_card(benchmark::State& state) {
  if (std::getenv("PULSE_SERVER")) return true;
  state.SkipWithError("no fake sound card (run under scripts/lib/rig.sh)");
  return false;
}

double seconds_of(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// start() to return on the fake sound card while it plays a steady signal.
void BM_StartOnFakeDevice(benchmark::State& state) {
  if (!have_fake_sound_card(state)) return;
  NoisePlayer player;
  Recorder r(16000, "", 900.0);
  for (auto _ : state) {
    r.start();
    state.PauseTiming();
    r.abort();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartOnFakeDevice)->Iterations(10)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// stop() on the fake sound card after a second of recording: the part of the release-to-text wait
// that the capture side owns. The counter cpu_ms is the process's CPU time during the stop.
void BM_StopOnFakeDevice(benchmark::State& state) {
  if (!have_fake_sound_card(state)) return;
  NoisePlayer player;
  Recorder r(16000, "", 900.0);
  for (auto _ : state) {
    r.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const std::clock_t cpu0 = std::clock();
    const auto t0 = std::chrono::steady_clock::now();
    Recording rec = r.stop();
    const double wall = seconds_of(std::chrono::steady_clock::now() - t0);
    state.SetIterationTime(wall);
    state.counters["cpu_ms"] = 1000.0 * static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
    benchmark::DoNotOptimize(rec.samples.data());
  }
  state.SetLabel(std::to_string(Recorder::block_frames_for(16000)) + " frames per host block");
}
BENCHMARK(BM_StopOnFakeDevice)
    ->Iterations(1)
    ->Apply(wortfang::bench::wall_range)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// stop() after a take of the given seconds, delivered faster than real time through the input
// seam: whatever of the stop grows with the length of the recording.
void BM_StopAfterTake(benchmark::State& state) {
  const double seconds = static_cast<double>(state.range(0));
  const std::size_t block = Recorder::block_frames_for(16000);
  const auto signal = stereo(test::noise(0.05, block, 4));
  for (auto _ : state) {
    state.PauseTiming();
    auto input = signalling_input();
    Recorder r(16000, "", 900.0, {}, input);
    r.start();
    while (r.elapsed() < seconds) input->sink->deliver(signal.data(), block, 2, false);
    state.ResumeTiming();
    const std::clock_t cpu0 = std::clock();
    const auto t0 = std::chrono::steady_clock::now();
    Recording rec = r.stop();
    state.SetIterationTime(seconds_of(std::chrono::steady_clock::now() - t0));
    state.counters["cpu_ms"] = 1000.0 * static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
    benchmark::DoNotOptimize(rec.samples.data());
  }
}
BENCHMARK(BM_StopAfterTake)
    ->ArgName("seconds")
    ->Arg(5)
    ->Arg(300)
    ->Arg(900)
    ->Iterations(1)
    ->Apply(wortfang::bench::wall_range)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
