// Speech benchmarks: engine overhead over the raw runtime decode (in interleaved pairs), resampling, download
// with hashing, unpacking, and model load times of the generated models.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_stats.h"
#include "speech/speech_test_support.h"
#include "support/https_server.h"
#include "support/test_support.h"
#include "wortfang/speech/audio_prep.h"
#include "wortfang/speech/model_download.h"
#include "wortfang/speech/parakeet_engine.h"
#include "wortfang/speech/sherpa.h"
#include "wortfang/speech/whisper_engine.h"

namespace {

namespace fs = std::filesystem;
using namespace wortfang;
using test::tone;
const fs::path FIX = WORTFANG_SPEECH_FIXTURES;

sherpa::ModelSpec small_parakeet(const fs::path& dir) {
  return test::transducer_spec(dir, 2);
}

// One cache with the full-size generated Parakeet model, shared by the engine benchmarks.
struct ParakeetCache {
  test::TempDir dir;
  ParakeetCache() {
    const auto target = parakeet::model_dir(dir.path());
    fs::create_directories(target);
    for (const auto& e : fs::directory_iterator(FIX / "parakeet-full"))
      fs::create_symlink(e.path(), target / e.path().filename());
  }
};
ParakeetCache& parakeet_cache() {
  static ParakeetCache c;
  return c;
}

double wall_seconds(const std::function<void()>& work) {
  const auto t0 = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// Ratios of `a` over `b`, measured in interleaved pairs whose order alternates, so that drift of
// the machine (load, clock, caches) hits both sides alike. Reported as median, min and max.
void pair_ratios(benchmark::State& state, const std::string& name, const std::function<void()>& a,
                 const std::function<void()>& b, int pairs) {
  std::vector<double> ratios, a_ms;
  for (int i = 0; i < pairs; ++i) {
    double ta = 0, tb = 0;
    if (i % 2 == 0) {
      ta = wall_seconds(a);
      tb = wall_seconds(b);
    } else {
      tb = wall_seconds(b);
      ta = wall_seconds(a);
    }
    ratios.push_back(ta / tb);
    a_ms.push_back(ta * 1000);
  }
  state.counters[name + "_ratio_median"] = median(ratios);
  state.counters[name + "_ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters[name + "_ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
  state.counters[name + "_ms_median"] = median(a_ms);
}

// The engine's overhead over the raw runtime decode of the same 10 s: wrapped against raw, and
// beside it the null comparison raw against raw, whose spread is the noise of this machine.
void BM_EngineOverheadPairs10s(benchmark::State& state) {
  const sherpa::Recognizer rec(small_parakeet(parakeet::model_dir(parakeet_cache().dir.path())));
  EngineSettings s;
  s.cache_dir = parakeet_cache().dir.path();
  s.model.cpu_threads = 2;
  ParakeetEngine engine(s);
  engine.load();
  const auto audio = tone(10.0, 16000);
  auto raw = [&] { benchmark::DoNotOptimize(rec.decode(audio, 16000)); };
  auto wrapped = [&] { benchmark::DoNotOptimize(engine.transcribe(audio, 16000)); };
  raw();
  wrapped();
  const int pairs = static_cast<int>(state.range(0));
  for (auto _ : state) {
    pair_ratios(state, "wrapped_over_raw", wrapped, raw, pairs);
    pair_ratios(state, "raw_over_raw", raw, raw, pairs);
  }
}
BENCHMARK(BM_EngineOverheadPairs10s)
    ->ArgName("pairs")
    ->Arg(15)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_Resample48kPerMinute(benchmark::State& state) {
  const auto audio = tone(60.0, 48000);
  for (auto _ : state) benchmark::DoNotOptimize(audio_prep::resample_to_16k(audio, 48000));
}
BENCHMARK(BM_Resample48kPerMinute)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->Apply(wortfang::bench::with_range);

void BM_DownloadAndHash64MiB(benchmark::State& state) {
  test::TempDir root;
  test::HttpsServer server(root.path());
  const std::uint64_t size = 64ull << 20;
  for (auto _ : state)
    model_download::download(server.url(fmt::format("/big/{}", size)), root / "x.part", {}, size, {},
                             {test::HttpsServer::ca_file()});
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_DownloadAndHash64MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Unpack(benchmark::State& state) {
  // An archive with 16 MiB of incompressible data, made once.
  static test::TempDir tmp;
  const auto archive = tmp / "gross.tar.bz2";
  if (!fs::exists(archive)) {
    const auto cmd = fmt::format(
        "/usr/bin/python3 -c \"import io,os,tarfile; t=tarfile.open('{}','w:bz2'); b=os.urandom(16<<20); "
        "i=tarfile.TarInfo('gross/daten.bin'); i.size=len(b); t.addfile(i, io.BytesIO(b)); t.close()\"",
        archive.string());
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("archive not made");
  }
  for (auto _ : state) model_download::unpack(archive, tmp / "scratch", "gross");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (16 << 20));
}
BENCHMARK(BM_Unpack)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_LoadSmallGeneratedParakeet(benchmark::State& state) {
  const auto spec = small_parakeet(FIX / "parakeet");
  { sherpa::Recognizer warm(spec); }  // the trial in a child happens once, outside the timing
  for (auto _ : state) sherpa::Recognizer rec(spec);
}
BENCHMARK(BM_LoadSmallGeneratedParakeet)->Unit(benchmark::kMillisecond);

void BM_LoadFullSizeParakeetEngine(benchmark::State& state) {
  EngineSettings s;
  s.cache_dir = parakeet_cache().dir.path();
  { ParakeetEngine(s).load(); }
  for (auto _ : state) {
    ParakeetEngine engine(s);
    engine.load();
  }
}
BENCHMARK(BM_LoadFullSizeParakeetEngine)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoadWhisperTinyEngine(benchmark::State& state) {
  static test::TempDir cache;
  if (!fs::exists(cache / "tiny")) {
    fs::create_directory(cache / "tiny");
    for (const auto& e : fs::directory_iterator(FIX / "whisper-tiny"))
      if (e.path().filename().string()[0] != '.')
        fs::create_symlink(e.path(), cache / "tiny" / e.path().filename());
  }
  EngineSettings s;
  s.model.name = "tiny";
  s.model.vad_filter = true;
  s.cache_dir = cache.path();
  { WhisperEngine(s).load(); }
  for (auto _ : state) {
    WhisperEngine engine(s);
    engine.load();
  }
}
BENCHMARK(BM_LoadWhisperTinyEngine)->Unit(benchmark::kMillisecond);

}  // namespace
