// The dictation history: one SQLite database behind one connection. History: any thread (one
// re-entrant lock serialises the connection); Entry: a plain value.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "wortfang/base/error.h"

struct sqlite3;

namespace wortfang {

// A database failure (cannot open or create the file, not a database, disk full, closed store).
WORTFANG_ERROR_KIND(HistoryError);

using LocalTime = std::chrono::local_seconds;

// The current local time, to the second.
LocalTime local_now();
// A point in time as the local wall-clock time, to the second.
LocalTime to_local(std::chrono::system_clock::time_point t);
// "YYYY-MM-DDTHH:MM:SS"
std::string iso_local(LocalTime t);
// Reads "YYYY-MM-DD", optionally followed by "T" or a blank and "HH:MM[:SS[.fraction]]".
std::optional<LocalTime> parse_iso_local(std::string_view text);
// Full Unicode lower-casing, the one the search compares texts with (SQL function "lower_unicode").
std::string lower_unicode(std::string_view text);

struct Entry {
  std::int64_t id = 0;
  LocalTime created_at{};
  double duration = 0.0;
  std::string text;
  std::string language;
  std::string model;
  double compute_seconds = 0.0;
  std::string audio_path;

  // The text on one line, white space runs as one blank; past 90 characters 87 and "...".
  std::string preview() const;
  // "DD.MM.YYYY HH:MM:SS"
  std::string timestamp_label() const;
  // Whole seconds (half to even) as "{minutes}:{seconds:02d}".
  std::string duration_label() const;
};

class History {
 public:
  static constexpr int DEFAULT_SEARCH_LIMIT = 200;

  // Opens or creates the database (and its folder). Throws HistoryError or filesystem_error.
  explicit History(std::filesystem::path database);
  ~History();
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  std::int64_t add(LocalTime created_at, double duration, const std::string& text,
                   const std::string& language = {}, const std::string& model = {},
                   double compute_seconds = 0.0, const std::string& audio_path = {});
  std::int64_t add(std::chrono::system_clock::time_point created_at, double duration, const std::string& text,
                   const std::string& language = {}, const std::string& model = {},
                   double compute_seconds = 0.0, const std::string& audio_path = {});
  // Removes that row; an unknown id is no error. ("delete" is a reserved word here.)
  void remove(std::int64_t entry_id);
  void clear();
  // Keeps the max_entries newest rows; 0 or less keeps all. Returns how many were removed.
  long long prune(long long max_entries);
  long long count();
  std::optional<Entry> get(std::int64_t entry_id);
  // Newest first; an empty (or blank) query lists the newest rows. % and _ keep their LIKE meaning.
  std::vector<Entry> search(const std::string& query = {}, long long limit = DEFAULT_SEARCH_LIMIT);
  // Never throws; a failure is logged. Later calls throw HistoryError.
  void close() noexcept;

  const std::filesystem::path& database() const { return database_; }

 private:
  struct Connection;
  struct Row;
  using Binding = std::variant<std::string, long long>;
  // Runs "SELECT <entry columns> <tail>"; the entries table is "e".
  std::vector<Row> query_rows_(const std::string& tail, const std::vector<Binding>& bindings);
  std::vector<Row> search_rows_(const std::string& pattern, long long limit);
  void create_search_index_();
  void index_pending_();
  sqlite3* db_();

  std::filesystem::path database_;
  std::recursive_mutex lock_;
  std::unique_ptr<Connection> conn_;
};

}  // namespace wortfang
