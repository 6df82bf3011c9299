// The generated model that stands in for the real one in the figures of recognition while speaking:
// its decode costs time in proportion to the audio's length. Calibrated here, on the machine at
// hand, to 0.45 s per second of audio (what the published Parakeet model needs on the 2-core
// reference machine); the layer count found is printed for the benchmarks that use the model
// (make_models.py parakeet DIR --work LAYERS). One thread (the runtime's threads besides).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_stats.h"
#include "speech/speech_test_support.h"
#include "support/test_support.h"
#include "wortfang/speech/loaded_model.h"
#include "wortfang/speech/sherpa.h"

namespace {

namespace fs = std::filesystem;
using namespace wortfang;

constexpr double TARGET_SECONDS_PER_AUDIO_SECOND = 0.45;

std::vector<float> sound(double seconds) {
  return test::tone(seconds, 16000);
}

fs::path generate(const fs::path& root, int layers) {
  const fs::path dir = root / fmt::format("work-{}", layers);
  if (!fs::exists(dir / "tokens.txt")) {
    const std::string cmd = fmt::format("/usr/bin/python3 '{}' parakeet '{}' --work {}", WORTFANG_MAKE_MODELS,
                                        dir.string(), layers);
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("generator failed: " + cmd);
  }
  return dir;
}

sherpa::ModelSpec spec_of(const fs::path& dir) {
  return test::transducer_spec(dir, recognizer_threads(0));  // as the engine sets it on this machine
}

struct Cost {
  double wall = 0;  // seconds per audio second, median of the runs
  double wall_min = 0, wall_max = 0;
  double cpu = 0;  // process CPU seconds per audio second, median
};

Cost cost_of(const sherpa::Recognizer& rec, double seconds, int runs) {
  const auto audio = sound(seconds);
  rec.decode(sound(1.0), 16000);  // warm
  std::vector<double> wall, cpu;
  for (int i = 0; i < runs; ++i) {
    const std::clock_t c0 = std::clock();
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(rec.decode(audio, 16000));
    wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / seconds);
    cpu.push_back(static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC / seconds);
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  return {wall[wall.size() / 2], wall.front(), wall.back(), cpu[cpu.size() / 2]};
}

// Two layer counts give the cost per layer and the fixed part; the count for the target follows,
// and is checked at 10 s and 60 s of audio (the cost must be proportional to the length).
void BM_CalibrateSlowModel(benchmark::State& state) {
  test::TempDir root;
  for (auto _ : state) {
    try {
      const int low = 4, high = 24;
      const Cost c_low = cost_of(sherpa::Recognizer(spec_of(generate(root.path(), low))), 5.0, 3);
      const Cost c_high = cost_of(sherpa::Recognizer(spec_of(generate(root.path(), high))), 5.0, 3);
      const double per_layer = (c_high.wall - c_low.wall) / (high - low);
      const double fixed = c_low.wall - per_layer * low;
      if (per_layer <= 0) throw std::runtime_error("the cost does not grow with the layers");
      const int first =
          std::max(1, static_cast<int>(std::lround((TARGET_SECONDS_PER_AUDIO_SECOND - fixed) / per_layer)));
      // One correction on a longer measurement: short runs on a loaded machine are noisy.
      const Cost check = cost_of(sherpa::Recognizer(spec_of(generate(root.path(), first))), 10.0, 3);
      const int layers =
          std::max(1, static_cast<int>(std::lround(first * TARGET_SECONDS_PER_AUDIO_SECOND / check.wall)));
      const sherpa::Recognizer rec(spec_of(generate(root.path(), layers)));
      const Cost ten = cost_of(rec, 10.0, 5);
      const Cost sixty = cost_of(rec, 60.0, 3);
      state.SetIterationTime(ten.wall * 10.0);
      state.counters["layers"] = layers;
      state.counters["s_per_audio_s_10s"] = ten.wall;
      state.counters["s_per_audio_s_10s_min"] = ten.wall_min;
      state.counters["s_per_audio_s_10s_max"] = ten.wall_max;
      state.counters["cpu_per_audio_s_10s"] = ten.cpu;
      state.counters["s_per_audio_s_60s"] = sixty.wall;
      state.counters["s_per_audio_s_60s_min"] = sixty.wall_min;
      state.counters["s_per_audio_s_60s_max"] = sixty.wall_max;
      state.counters["cpu_per_audio_s_60s"] = sixty.cpu;
      std::fprintf(stderr,
                   "[slow model] --work %d: %.3f s per audio second at 10 s (%.3f-%.3f), %.3f at 60 s\n",
                   layers, ten.wall, ten.wall_min, ten.wall_max, sixty.wall);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
  }
}
BENCHMARK(BM_CalibrateSlowModel)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
