// The dictation history: one SQLite database behind one connection. History: any thread (one
// re-entrant lock serialises the connection; its search index is built on a thread of its own);
// Entry: a plain value.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "wortfang/base/error.h"
#include "wortfang/base/threads.h"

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

  // Opens or creates the database (and its folder). Throws HistoryError or filesystem_error. Never
  // waits for the search index: a missing, damaged or unfinished one is built in the background
  // while the search scans.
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
  // Never throws; a failure is logged. Later calls throw HistoryError. Stops the index build.
  void close() noexcept;
  // True when every row is in the search index (searches no longer scan). For tests and benchmarks.
  bool search_index_ready();

  const std::filesystem::path& database() const { return database_; }

 private:
  struct Connection;
  struct Row;
  using Binding = std::variant<std::string, long long>;
  // Runs "SELECT <entry columns> <tail>"; the entries table is "e".
  std::vector<Row> query_rows_(const std::string& tail, const std::vector<Binding>& bindings);
  std::vector<Row> search_rows_(const std::string& pattern, long long limit);
  std::vector<Row> scan_rows_(const std::string& pattern, long long limit);
  // Runs body(indexed) in one transaction; when the index fails it, marks the index broken and
  // runs body(false) again without the index's triggers. Real failures are thrown.
  void write_(const std::function<void(bool indexed)>& body);
  enum class IndexState { Intact, Missing, Damaged };
  IndexState index_state_();
  void index_broken_();
  bool work_waiting_();
  void start_indexing_();
  void index_worker_();
  enum class Step { Done, More, Busy, Failed };
  Step index_step_();
  long long remove_stale_(long long limit);
  long long index_pending_(long long limit);
  sqlite3* db_();

  std::filesystem::path database_;
  std::recursive_mutex lock_;
  std::unique_ptr<Connection> conn_;
  // Under lock_: searches and writes may use the index (it exists in this layout and is not known
  // to be damaged; rows may still wait in it), and the build thread runs.
  bool index_usable_ = false;
  bool indexing_ = false;
  NamedThread indexer_;
  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  bool stop_ = false;
};

}  // namespace wortfang
