// Costs of the configuration file: rendering the template, loading a file, saving with fsync.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "wortfang/config/config.h"

namespace fs = std::filesystem;
using wortfang::Config;

namespace {

// A scratch folder removed again when the program ends.
struct Scratch {
  fs::path dir;
  Scratch() {
    std::string templ = (fs::temp_directory_path() / "wortfang-bench-XXXXXX").string();
    if (!mkdtemp(templ.data())) std::abort();
    dir = templ;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

fs::path scratch_file() {
  static const Scratch scratch;
  return scratch.dir / "config.toml";
}

void BM_RenderConfig(benchmark::State& state) {
  Config c;
  for (auto _ : state) benchmark::DoNotOptimize(wortfang::render_config(c));
}
BENCHMARK(BM_RenderConfig);

void BM_LoadConfig(benchmark::State& state) {
  Config c;
  c.save(scratch_file());
  for (auto _ : state) benchmark::DoNotOptimize(Config::load(scratch_file()));
}
BENCHMARK(BM_LoadConfig);

void BM_SaveConfig(benchmark::State& state) {
  Config c;
  for (auto _ : state) c.save(scratch_file());
}
BENCHMARK(BM_SaveConfig)->Unit(benchmark::kMillisecond);

}  // namespace
