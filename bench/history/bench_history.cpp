// History search over 100 000 entries, with an empty and a non-empty query.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "wortfang/history/history.h"

namespace {

namespace fs = std::filesystem;

struct Store {
  fs::path dir;
  std::unique_ptr<wortfang::History> history;

  Store() {
    std::string templ = (fs::temp_directory_path() / "wortfang-bench-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    dir = templ;
    const fs::path file = dir / "history.sqlite3";
    wortfang::History(file).close();  // creates the schema
    fill(file, 100000);
    history = std::make_unique<wortfang::History>(file);
  }
  ~Store() {
    history.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // One transaction for all rows; through the store every add would be its own.
  static void fill(const fs::path& file, int rows) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open failed");
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO entries (created_at, duration, text, language, model, compute_seconds, audio_path)"
                       " VALUES ('2025-03-01T14:05:09', 12.5, ?, 'de', 'parakeet', 0.8, '')",
                       -1, &st, nullptr);
    std::mt19937 rng(3);
    const char* words[] = {"Diktat", "über", "Äpfel", "Straße", "heute", "Besprechung", "Termin", "50%", "Kunde",
                           "Angebot", "schreiben", "morgen", "Rechnung", "bitte", "danke"};
    for (int i = 0; i < rows; ++i) {
      std::string text;
      const int n = 8 + static_cast<int>(rng() % 20);
      for (int w = 0; w < n; ++w) text += std::string(words[rng() % 15]) + " ";
      sqlite3_bind_text(st, 1, text.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
};

Store& store() {
  static Store s;
  return s;
}

void HistorySearchEmptyQuery(benchmark::State& state) {
  auto& h = *store().history;
  for (auto _ : state) benchmark::DoNotOptimize(h.search("").size());
}
BENCHMARK(HistorySearchEmptyQuery)->Unit(benchmark::kMicrosecond);

void HistorySearchText(benchmark::State& state) {
  auto& h = *store().history;
  std::size_t found = 0;
  for (auto _ : state) {
    found = h.search("äpfel straße").size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(HistorySearchText)->Unit(benchmark::kMillisecond);

void HistorySearchRareText(benchmark::State& state) {
  auto& h = *store().history;
  for (auto _ : state) benchmark::DoNotOptimize(h.search("kein treffer").size());
}
BENCHMARK(HistorySearchRareText)->Unit(benchmark::kMillisecond);

}  // namespace
