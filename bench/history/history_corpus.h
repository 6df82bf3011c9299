// Dictations over a realistic vocabulary for the history benchmarks: everyday German words at the
// head of a Zipf distribution, thousands of generated German-like words behind them, a few rare
// words with x, y and qu at its tail. "Äpfel" is common (a few percent of the texts).
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace wortfang::bench {

inline std::vector<std::string> vocabulary() {
  std::vector<std::string> words{
      "die",         "der",    "und",     "ich",      "das",    "ist",       "nicht",   "wir",   "ein",
      "zu",          "es",     "mit",     "den",      "bitte",  "für",       "auf",     "heute", "morgen",
      "Termin",      "Kunde",  "Angebot", "Rechnung", "danke",  "schreiben", "Projekt", "über",  "noch",
      "Besprechung", "Straße", "Größe",   "können",   "müssen", "Woche",     "Bericht", "Mail",  "Frau",
      "Herr",        "Punkt",  "Komma",   "gestern",  "Uhr",    "Zahlen",    "Liste",   "Büro",  "später"};
  static const char* onsets[] = {"b", "d", "f",   "g",  "h",  "k",  "l",  "m",  "n",  "p",  "r",   "s", "t",
                                 "w", "z", "sch", "st", "br", "kr", "tr", "pf", "gl", "fl", "spr", "ch"};
  static const char* nuclei[] = {"a", "e", "i", "o", "u", "ä", "ö", "ü", "ei", "au", "ie", "eu"};
  static const char* codas[] = {"", "n", "r", "s", "t", "l", "ch", "ng", "ck", "nd", "st", "ß", "rt", "m"};
  std::mt19937 rng(11);
  auto pick = [&](const auto& list) { return std::string(list[rng() % std::size(list)]); };
  std::vector<std::string> generated;
  while (generated.size() < 6000) {
    std::string w;
    const int syllables = 1 + static_cast<int>(rng() % 4);
    for (int s = 0; s < syllables; ++s) w += pick(onsets) + pick(nuclei) + pick(codas);
    if (rng() % 3 == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
    if (std::find(generated.begin(), generated.end(), w) == generated.end()) generated.push_back(w);
  }
  words.insert(words.end(), generated.begin(), generated.end());
  words.insert(words.begin() + 90, "Äpfel");
  for (const char* rare : {"Taxi", "Qualität", "System", "Quittung", "Export", "Yacht"})
    words.insert(words.begin() + 3000, rare);
  return words;
}

// Writes `rows` dictations into the history file through a plain connection in one transaction
// (through the store every add would be a transaction of its own). The store indexes them when it
// next opens the file.
inline void fill_history(const std::filesystem::path& file, int rows, unsigned seed) {
  struct Close {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
    void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
  };
  sqlite3* raw = nullptr;
  if (sqlite3_open(file.c_str(), &raw) != SQLITE_OK) throw std::runtime_error("open failed");
  std::unique_ptr<sqlite3, Close> db(raw);
  sqlite3_exec(db.get(), "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* raw_st = nullptr;
  if (sqlite3_prepare_v2(db.get(),
                         "INSERT INTO entries (created_at, duration, text, language, model, compute_seconds, "
                         "audio_path) VALUES ('2026-03-05T14:07:09', 12.5, ?, 'de', 'parakeet', 0.8, '')",
                         -1, &raw_st, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(db.get()));
  std::unique_ptr<sqlite3_stmt, Close> st(raw_st);
  static const std::vector<std::string> words = vocabulary();
  std::vector<double> weights;
  for (std::size_t r = 0; r < words.size(); ++r) weights.push_back(1.0 / static_cast<double>(r + 1));
  std::discrete_distribution<std::size_t> zipf(weights.begin(), weights.end());
  std::mt19937 rng(seed);
  for (int i = 0; i < rows; ++i) {
    std::string text;
    const int n = 8 + static_cast<int>(rng() % 20);
    for (int w = 0; w < n; ++w) text += (w ? " " : "") + words[zipf(rng)];
    text += '.';
    sqlite3_bind_text(st.get(), 1, text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(st.get());
    sqlite3_reset(st.get());
  }
  sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr);
}

// A file of the layout before the search index (no index tables), with `rows` dictations.
inline void write_old_history(const std::filesystem::path& file, int rows, unsigned seed) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open failed");
  sqlite3_exec(db,
               "PRAGMA journal_mode=WAL;"
               "CREATE TABLE entries (id INTEGER PRIMARY KEY AUTOINCREMENT, created_at TEXT NOT NULL,"
               " duration REAL NOT NULL, text TEXT NOT NULL, language TEXT, model TEXT, compute_seconds REAL,"
               " audio_path TEXT);"
               "CREATE INDEX idx_entries_created ON entries (created_at DESC);",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
  fill_history(file, rows, seed);
}

}  // namespace wortfang::bench
