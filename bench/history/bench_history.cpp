// History store at 1 000, 10 000 and 100 000 entries: add, prune (one row over the limit, as after
// each dictation), search with the window's limit for queries of every kind, and the first open of
// a file without the search index.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "history_corpus.h"
#include "wortfang/history/history.h"

namespace {

namespace fs = std::filesystem;
using wortfang::History;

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

struct Store {
  TempFolder dir;
  std::unique_ptr<History> history;
  explicit Store(int rows) {
    const fs::path file = dir.path / "history.sqlite3";
    History(file).close();  // the schema
    wortfang::bench::fill_history(file, rows, 3);
    history = std::make_unique<History>(file);  // indexes the rows
  }
};

History& store(int rows) {
  static std::map<int, std::unique_ptr<Store>> stores;
  auto& s = stores[rows];
  if (!s) s = std::make_unique<Store>(rows);
  return *s->history;
}

void HistorySearch(benchmark::State& state, const char* query) {
  auto& h = store(static_cast<int>(state.range(0)));
  std::size_t found = 0;
  for (auto _ : state) {
    found = h.search(query).size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["found"] = static_cast<double>(found);
}
#define SIZES ->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)
BENCHMARK_CAPTURE(HistorySearch, empty, "") SIZES;
BENCHMARK_CAPTURE(HistorySearch, frequent_word, "Äpfel") SIZES;
BENCHMARK_CAPTURE(HistorySearch, two_words, "äpfel straße") SIZES;
BENCHMARK_CAPTURE(HistorySearch, nowhere, "kommt nicht vor") SIZES;
BENCHMARK_CAPTURE(HistorySearch, one_char_frequent, "e") SIZES;
BENCHMARK_CAPTURE(HistorySearch, one_char_rare, "x") SIZES;
BENCHMARK_CAPTURE(HistorySearch, one_char_nowhere, "ж") SIZES;
BENCHMARK_CAPTURE(HistorySearch, two_chars_rare, "qu") SIZES;
BENCHMARK_CAPTURE(HistorySearch, percent, "50%") SIZES;
BENCHMARK_CAPTURE(HistorySearch, emoji, "😀") SIZES;

// One dictation: add, then prune to the size (the store stays at its size).
void HistoryAddAndPrune(benchmark::State& state) {
  const auto rows = state.range(0);
  auto& h = store(static_cast<int>(rows));
  for (auto _ : state) {
    h.add(wortfang::local_now(), 3.0, "Noch ein Diktat über Äpfel und Birnen.", "de", "parakeet", 0.4);
    h.prune(rows);
  }
}
BENCHMARK(HistoryAddAndPrune) SIZES;

void HistoryAdd(benchmark::State& state) {
  auto& h = store(static_cast<int>(state.range(0)));
  for (auto _ : state)
    h.add(wortfang::local_now(), 3.0, "Noch ein Diktat über Äpfel und Birnen.", "de", "parakeet", 0.4);
  h.prune(state.range(0));
}
BENCHMARK(HistoryAdd) SIZES;

// Prune alone: each round one row over the limit is added untimed.
void HistoryPrune(benchmark::State& state) {
  const auto rows = state.range(0);
  auto& h = store(static_cast<int>(rows));
  for (auto _ : state) {
    state.PauseTiming();
    h.add(wortfang::local_now(), 3.0, "Noch ein Diktat.");
    state.ResumeTiming();
    benchmark::DoNotOptimize(h.prune(rows));
  }
}
BENCHMARK(HistoryPrune) SIZES;

// Opening a file of the earlier layout (no search index): the index is built from all rows.
void HistoryOpenIndexesOldFile(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    TempFolder dir;
    const fs::path file = dir.path / "history.sqlite3";
    {
      History(file).close();
      wortfang::bench::fill_history(file, static_cast<int>(state.range(0)), 5);
      sqlite3* db = nullptr;
      sqlite3_open(file.c_str(), &db);
      sqlite3_exec(
          db,
          "DROP TRIGGER entries_search_ai; DROP TRIGGER entries_search_au; DROP TRIGGER entries_search_ad;"
          "DROP TABLE search_index; DROP TABLE search_text; DROP TABLE search_pending;"
          "DROP TABLE IF EXISTS search_version;",
          nullptr, nullptr, nullptr);
      sqlite3_close(db);
    }
    state.ResumeTiming();
    History h(file);
    benchmark::DoNotOptimize(h.count());
    state.PauseTiming();
    h.close();
    state.ResumeTiming();
  }
}
BENCHMARK(HistoryOpenIndexesOldFile)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
