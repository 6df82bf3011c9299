// History store at 1 000, 10 000 and 100 000 entries: add, prune (one row over the limit, as after
// each dictation), remove, search with the window's limit for queries of every kind (long ones up to
// 1 000 characters included), the open of a file without the search index and the build of the
// index behind it, and the file's size with and without the index.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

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

void wait_for_index(History& h) {
  while (!h.search_index_ready()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

struct Store {
  TempFolder dir;
  std::unique_ptr<History> history;
  explicit Store(int rows) {
    const fs::path file = dir.path / "history.sqlite3";
    History(file).close();  // the schema
    wortfang::bench::fill_history(file, rows, 3);
    history = std::make_unique<History>(file);  // indexes the rows
    wait_for_index(*history);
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
BENCHMARK_CAPTURE(HistorySearch, e_x, "e_x") SIZES;

// A sentence of the corpus's words in an order no dictation has, cut to `chars` characters: one
// keystroke in the search field of a long pasted query.
std::string sentence_nowhere(std::size_t chars) {
  static const std::vector<std::string> words = wortfang::bench::vocabulary();
  std::mt19937 rng(7);
  std::string s;
  while (s.size() < chars * 2) s += words[rng() % 200] + " ";
  std::size_t i = 0, n = 0;
  while (i < s.size() && n < chars) {
    i += 1;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80) ++i;
    ++n;
  }
  s.resize(i);
  if (s.back() == ' ') s.back() = 'x';
  return s;
}

void HistorySearchLong(benchmark::State& state) {
  auto& h = store(static_cast<int>(state.range(0)));
  const std::string query = sentence_nowhere(static_cast<std::size_t>(state.range(1)));
  std::size_t found = 0;
  for (auto _ : state) {
    found = h.search(query).size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(HistorySearchLong)
    ->ArgsProduct({{1000, 100000}, {160, 240, 400, 1000}})
    ->ArgNames({"rows", "chars"})
    ->Unit(benchmark::kMillisecond);

// Removing one indexed row (each round adds one untimed): the index is merged at once.
void HistoryRemove(benchmark::State& state) {
  auto& h = store(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    const auto id = h.add(wortfang::local_now(), 3.0, "Noch ein Diktat, gleich wieder gelöscht.");
    state.ResumeTiming();
    h.remove(id);
  }
}
BENCHMARK(HistoryRemove)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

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

// Opening a file of the earlier layout (no search index): the open itself, and the index built
// behind it in the background until every row is in.
void HistoryOpenOldFile(benchmark::State& state, bool until_indexed) {
  for (auto _ : state) {
    state.PauseTiming();
    TempFolder dir;
    const fs::path file = dir.path / "history.sqlite3";
    wortfang::bench::write_old_history(file, static_cast<int>(state.range(0)), 5);
    state.ResumeTiming();
    History h(file);
    if (until_indexed) wait_for_index(h);
    state.PauseTiming();
    h.close();
    state.ResumeTiming();
  }
}
BENCHMARK_CAPTURE(HistoryOpenOldFile, open, false)
    ->Arg(1000)
    ->Arg(100000)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HistoryOpenOldFile, until_indexed, true)
    ->Arg(1000)
    ->Arg(100000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// A dictation stored while the index of a 100 000-row old file is built: it waits for at most the
// batch the build is writing. Reports the slowest add beside the mean; "indexing" says whether the
// build was still running at the end (otherwise the figures are not the ones meant).
void HistoryAddWhileIndexing(benchmark::State& state) {
  TempFolder dir;
  const fs::path file = dir.path / "history.sqlite3";
  wortfang::bench::write_old_history(file, 100000, 5);
  History h(file);
  double slowest = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    h.add(wortfang::local_now(), 3.0, "Ein Diktat während des Aufbaus.", "de", "parakeet", 0.4);
    slowest = std::max(
        slowest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    state.ResumeTiming();
  }
  state.counters["slowest_ms"] = slowest;
  state.counters["indexing"] = h.search_index_ready() ? 0 : 1;
}
BENCHMARK(HistoryAddWhileIndexing)->Iterations(40)->Unit(benchmark::kMillisecond);

// The file's size in bytes (after the close has folded the write-ahead log in) without the index
// and with it, and their ratio.
void HistoryFileSize(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  double plain = 0, indexed = 0;
  for (auto _ : state) {
    TempFolder dir;
    const fs::path file = dir.path / "history.sqlite3";
    wortfang::bench::write_old_history(file, rows, 9);
    plain = static_cast<double>(fs::file_size(file));
    {
      History h(file);
      wait_for_index(h);
    }
    indexed = static_cast<double>(fs::file_size(file));
  }
  state.counters["bytes_without_index"] = plain;
  state.counters["bytes_with_index"] = indexed;
  state.counters["ratio"] = indexed / plain;
}
BENCHMARK(HistoryFileSize)->Arg(1000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
