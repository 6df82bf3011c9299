#include "wortfang/history/history.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "wortfang/base/logging_setup.h"
#include "wortfang/base/os.h"
#include "wortfang/base/text_helpers.h"
#include "wortfang/base/unicode_data.h"
#include "wortfang/base/utf8.h"
#include "wortfang/history/sqlite_texts.h"

namespace wortfang {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

constexpr const char* LOWER_FUNCTION = "lower_unicode";
constexpr int BUSY_MS = 2000;
constexpr const char* COLUMNS =
    "e.id, e.created_at, e.duration, e.text, e.language, e.model, e.compute_seconds, e.audio_path";

// The search index: a trigram index (FTS5, rows only, no positions) over every entry's text
// lower-cased by our function and padded with two U+0001, so that every character starts a
// trigram. It only finds candidates; LIKE on the entry's current text decides, exactly as a scan
// of lower_unicode(text) would, so a stale or missing index entry can never change a result.
// The index holds no copy of the text: removing a row's trigrams needs its text, which this store
// has when it deletes. The triggers use built-in SQL only, so any SQLite client can still read and
// write the file: a row written elsewhere waits in search_pending (and is scanned) until this store
// indexes it; a text removed or replaced elsewhere waits in search_stale until its trigrams are
// taken out. The index is derived data: when it is missing, damaged or of another layout it is
// dropped and built anew in the background while the search scans.
constexpr const char* SEARCH_LAYOUT = "trigram-rows-2";
constexpr const char* SEARCH_SCHEMA =
    "CREATE TABLE search_pending (id INTEGER PRIMARY KEY);"
    "CREATE TABLE search_stale (id INTEGER PRIMARY KEY, text TEXT);"
    "CREATE TABLE search_version (lowering TEXT NOT NULL);"
    "CREATE VIRTUAL TABLE search_index USING fts5(text, content='', columnsize=0, detail=none,"
    " tokenize='trigram case_sensitive 1');"
    // A replacing insert deletes the old row without the delete trigger.
    "CREATE TRIGGER entries_search_bi BEFORE INSERT ON entries BEGIN"
    " INSERT OR IGNORE INTO search_stale (id, text) SELECT id, text FROM entries"
    " WHERE id = new.id AND id NOT IN (SELECT id FROM search_pending); END;"
    "CREATE TRIGGER entries_search_ai AFTER INSERT ON entries BEGIN"
    " INSERT OR IGNORE INTO search_pending (id) VALUES (new.id); END;"
    "CREATE TRIGGER entries_search_au AFTER UPDATE OF id, text ON entries BEGIN"
    " INSERT OR IGNORE INTO search_stale (id, text) SELECT old.id, old.text"
    " WHERE old.id NOT IN (SELECT id FROM search_pending);"
    " DELETE FROM search_pending WHERE id = old.id;"
    " INSERT OR IGNORE INTO search_pending (id) VALUES (new.id); END;"
    "CREATE TRIGGER entries_search_ad AFTER DELETE ON entries BEGIN"
    " INSERT OR IGNORE INTO search_stale (id, text) SELECT old.id, old.text"
    " WHERE old.id NOT IN (SELECT id FROM search_pending);"
    " DELETE FROM search_pending WHERE id = old.id; END;";
// Every object of the current layout; the index's own tables are named after it.
constexpr const char* SEARCH_OBJECTS[] = {"search_index",        "search_index_data", "search_index_idx",
                                          "search_index_config", "search_pending",    "search_stale",
                                          "search_version",      "entries_search_bi", "entries_search_ai",
                                          "entries_search_au",   "entries_search_ad"};
constexpr const char* DROP_SEARCH_TRIGGERS =
    "DROP TRIGGER IF EXISTS entries_search_bi; DROP TRIGGER IF EXISTS entries_search_ai;"
    "DROP TRIGGER IF EXISTS entries_search_au; DROP TRIGGER IF EXISTS entries_search_ad;";
constexpr const char* DROP_SEARCH_TABLES =
    "DROP TABLE IF EXISTS temp.search_vocab; DROP TABLE IF EXISTS search_text;"
    "DROP TABLE IF EXISTS search_pending; DROP TABLE IF EXISTS search_stale;"
    "DROP TABLE IF EXISTS search_version;";
// A damaged index cannot be dropped (SQLite opens it first): its tables go one by one and its
// entry is taken out of the schema.
constexpr const char* FORCE_DROP_INDEX =
    "DROP TABLE IF EXISTS search_index_data; DROP TABLE IF EXISTS search_index_idx;"
    "DROP TABLE IF EXISTS search_index_config; DROP TABLE IF EXISTS search_index_docsize;"
    "DROP TABLE IF EXISTS search_index_content; PRAGMA writable_schema = ON;"
    "DELETE FROM sqlite_master WHERE type = 'table' AND name = 'search_index';"
    "PRAGMA writable_schema = RESET;";
// Rows not in the index yet, or trigrams of removed texts still in it.
constexpr const char* WORK_WAITING =
    "SELECT EXISTS (SELECT 1 FROM search_pending UNION ALL SELECT 1 FROM search_stale)";
constexpr const char* SEARCH_VOCAB =
    "CREATE VIRTUAL TABLE IF NOT EXISTS temp.search_vocab USING fts5vocab(main, search_index, row)";

// A query whose literal pieces are all shorter than a trigram first scans this many of the newest
// rows: a common character fills the result there. Only a rarer one goes to the index, whose cost
// grows with how often the character occurs.
constexpr long long SHORT_SCAN_ROWS = 4000;
// Past this many trigrams the index is no cheaper than a scan.
constexpr std::size_t MAX_TRIGRAMS = 2000;
// A long query asks the index for the rarest few of (at most) this many of its trigrams; LIKE
// decides the rest. Each count costs a look-up, each trigram in the query a walk of its rows.
constexpr std::size_t RARITY_SAMPLE = 12;
constexpr std::size_t QUERY_TRIGRAMS = 3;
// Short pieces are weighed by how many of this many newest rows hold them.
constexpr long long SHORT_SAMPLE_ROWS = 1000;
// Rows indexed per background transaction: a dictation waits for at most one.
constexpr long long INDEX_BATCH = 500;

const logging::Logger& log() {
  static const logging::Logger l = logging::get_logger("history");
  return l;
}

// Splits at runs of Unicode white space; the pieces keep their bytes (invalid ones included).
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  constexpr std::size_t NONE = std::string_view::npos;
  std::size_t i = 0, word_start = NONE;
  while (i < s.size()) {
    const std::size_t at = i;
    const char32_t c = ucd::next(s, i);
    if (c != ucd::MALFORMED && unicode::is_space(c)) {
      if (word_start != NONE) out.push_back(s.substr(word_start, at - word_start));
      word_start = NONE;
    } else if (word_start == NONE) {
      word_start = at;
    }
  }
  if (word_start != NONE) out.push_back(s.substr(word_start));
  return out;
}

}  // namespace

std::string lower_unicode(std::string_view s) {
  return unicode::lower(s);
}

namespace {

void sql_lower(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
    return;
  }
  const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const int n = sqlite3_value_bytes(argv[0]);
  const std::string r = lower_unicode(std::string_view(t ? t : "", t ? static_cast<std::size_t>(n) : 0));
  sqlite3_result_text64(ctx, r.data(), r.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

struct StmtFinalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

LocalTime from_tm(const std::tm& tm) {
  const auto day = local_days{year{tm.tm_year + 1900} / month{static_cast<unsigned>(tm.tm_mon + 1)} /
                              static_cast<unsigned>(tm.tm_mday)};
  return day + hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{tm.tm_sec};
}

long long floor_div(long long a, long long b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// A failed SQLite call, with its result code: a busy, full or unreadable file is a real failure,
// anything else in a statement that touches the search index is taken for damage to the index.
class SqlFailure : public HistoryError {
 public:
  SqlFailure(const std::string& message, int code) : HistoryError(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

[[noreturn]] void fail(sqlite3* db, const std::string& what) {
  throw SqlFailure(fmt::format("{}: {}", what, db ? sqlite_texts::reason(db) : "keine Verbindung"),
                   db ? sqlite3_extended_errcode(db) : SQLITE_MISUSE);
}

bool is_index_fault(const SqlFailure& e) {
  switch (e.code() & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_READONLY:
    case SQLITE_NOMEM:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_INTERRUPT:
    case SQLITE_NOTADB:
    case SQLITE_MISUSE:
      return false;
    default:
      return true;
  }
}

bool is_busy(const SqlFailure& e) {
  return (e.code() & 0xff) == SQLITE_BUSY || (e.code() & 0xff) == SQLITE_LOCKED;
}

constexpr const char* DB_ERROR = "Historie: Datenbankfehler";
}  // namespace

// Owns the connection: closing it is the only way it ends, whatever failed on the way.
struct History::Connection {
  sqlite3* db = nullptr;
  ~Connection() {
    if (db) sqlite3_close_v2(db);
  }
  void check(int rc, const std::string& what) const {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) fail(db, what);
  }
};

namespace {
// One prepared statement; parameters are always bound, never spliced into the SQL.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) fail(db_, DB_ERROR);
    stmt_.reset(s);
  }
  Statement& bind(int i, const std::string& v) {
    return check(sqlite3_bind_text64(stmt_.get(), i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  }
  Statement& bind(int i, double v) { return check(sqlite3_bind_double(stmt_.get(), i, v)); }
  Statement& bind(int i, long long v) { return check(sqlite3_bind_int64(stmt_.get(), i, v)); }
  // True while a row is there.
  bool step() {
    int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_, DB_ERROR);
  }
  // Runs a statement that returns nothing (or whose rows do not matter).
  void run() {
    while (step()) {
    }
    reset();
  }
  sqlite3_stmt* get() const { return stmt_.get(); }
  void reset() {
    sqlite3_reset(stmt_.get());
    sqlite3_clear_bindings(stmt_.get());
  }

 private:
  Statement& check(int rc) {
    if (rc != SQLITE_OK) fail(db_, DB_ERROR);
    return *this;
  }
  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, StmtFinalize> stmt_;
};

// BEGIN IMMEDIATE .. COMMIT; rolled back when left without commit.
class Transaction {
 public:
  explicit Transaction(sqlite3* db, const char* begin = "BEGIN IMMEDIATE") : db_(db) {
    Statement(db, begin).step();
  }
  ~Transaction() {
    if (db_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit() {
    Statement(db_, "COMMIT").step();
    db_ = nullptr;
  }

 private:
  sqlite3* db_;
};

void exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(db, DB_ERROR);
}

long long single_number(sqlite3* db, const char* sql) {
  Statement st(db, sql);
  return st.step() ? sqlite3_column_int64(st.get(), 0) : 0;
}

// Inside a transaction: no search index, whatever state it was in.
void drop_search_schema(sqlite3* db) {
  exec(db, DROP_SEARCH_TRIGGERS);
  exec(db, DROP_SEARCH_TABLES);
  if (sqlite3_exec(db, "DROP TABLE IF EXISTS search_index", nullptr, nullptr, nullptr) != SQLITE_OK)
    exec(db, FORCE_DROP_INDEX);
}

// Inside a transaction: an empty search index in place of any earlier one, every row waiting.
void create_search_schema(sqlite3* db) {
  drop_search_schema(db);
  exec(db, SEARCH_SCHEMA);
  Statement(db, "INSERT INTO search_version (lowering) VALUES (?)")
      .bind(1, fmt::format("{} {}", ucd::case_rules(), SEARCH_LAYOUT))
      .step();
  exec(db, "INSERT INTO search_pending (id) SELECT id FROM entries");
}

// A piece of a LIKE pattern without % and _, with its length in characters.
struct Literal {
  std::string text;
  int chars = 0;
};

std::vector<Literal> literals(std::string_view pattern) {
  std::vector<Literal> out;
  Literal cur;
  std::size_t i = 0;
  while (i < pattern.size()) {
    const std::size_t at = i;
    ucd::skip(pattern, i);
    if (pattern[at] == '%' || pattern[at] == '_') {
      if (cur.chars > 0) out.push_back(std::move(cur));
      cur = {};
    } else {
      cur.text.append(pattern.substr(at, i - at));
      ++cur.chars;
    }
  }
  if (cur.chars > 0) out.push_back(std::move(cur));
  return out;
}

// The text as SQLite's tokenizer reads and writes it: a lead byte takes every continuation byte
// after it, surrogates and U+FFFE/U+FFFF read as U+FFFD (as LIKE reads them), and each character
// is written back in its shortest form. Returns the characters, each as its written bytes.
std::vector<std::string> sqlite_chars(std::string_view s) {
  static constexpr unsigned char LEAD[] = {
      0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
      0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f,
      0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
      0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x00, 0x01, 0x02, 0x03, 0x00, 0x01, 0x00, 0x00};
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<std::uint32_t>(static_cast<unsigned char>(s[i++]));
    if (c >= 0xc0) {
      c = LEAD[c - 0xc0];
      while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80)
        c = (c << 6) + (0x3f & static_cast<unsigned char>(s[i++]));
      if (c < 0x80 || (c & 0xfffff800) == 0xd800 || (c & 0xfffffffe) == 0xfffe) c = 0xfffd;
    }
    std::string w;
    if (c < 0x80) {
      w += static_cast<char>(c);
    } else if (c < 0x800) {
      w += static_cast<char>(0xc0 + ((c >> 6) & 0x1f));
      w += static_cast<char>(0x80 + (c & 0x3f));
    } else if (c < 0x10000) {
      w += static_cast<char>(0xe0 + ((c >> 12) & 0x0f));
      w += static_cast<char>(0x80 + ((c >> 6) & 0x3f));
      w += static_cast<char>(0x80 + (c & 0x3f));
    } else {
      w += static_cast<char>(0xf0 + ((c >> 18) & 0x07));
      w += static_cast<char>(0x80 + ((c >> 12) & 0x3f));
      w += static_cast<char>(0x80 + ((c >> 6) & 0x3f));
      w += static_cast<char>(0x80 + (c & 0x3f));
    }
    out.push_back(std::move(w));
  }
  return out;
}

// A string for an FTS5 query: the trigram tokenizer sees it verbatim.
std::string fts_phrase(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

std::optional<std::string> column_text(sqlite3_stmt* s, int i) {
  if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
  const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  return std::string(t ? t : "", static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
}
std::optional<double> column_double(sqlite3_stmt* s, int i) {
  if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_double(s, i);
}
}  // namespace

// A row as fetched under the lock; turned into an Entry after the lock is released.
struct History::Row {
  std::int64_t id = 0;
  std::optional<std::string> created_at, text, language, model, audio_path;
  std::optional<double> duration, compute_seconds;

  Entry entry() const {
    Entry e;
    e.id = id;
    auto when = created_at ? parse_iso_local(*created_at) : std::nullopt;
    e.created_at = when ? *when : local_now();
    e.duration = duration.value_or(0.0);
    e.text = text.value_or("");
    e.language = language.value_or("");
    e.model = model.value_or("");
    e.compute_seconds = compute_seconds.value_or(0.0);
    e.audio_path = audio_path.value_or("");
    return e;
  }
};

LocalTime to_local(system_clock::time_point t) {
  const std::time_t tt = system_clock::to_time_t(floor<seconds>(t));
  return from_tm(os::local_time(tt));
}

LocalTime local_now() {
  return to_local(system_clock::now());
}

std::string iso_local(LocalTime t) {
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

std::optional<LocalTime> parse_iso_local(std::string_view s) {
  auto num = [&](std::size_t at, std::size_t len, int& out) {
    if (at + len > s.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int y, mo, d, h = 0, mi = 0, sec = 0;
  if (!num(0, 4, y) || s.size() < 10 || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' || !num(8, 2, d))
    return std::nullopt;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::nullopt;
  std::size_t pos = 10;
  if (pos < s.size()) {
    if ((s[pos] != 'T' && s[pos] != ' ') || !num(pos + 1, 2, h) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !num(pos + 4, 2, mi))
      return std::nullopt;
    pos += 6;
    if (pos < s.size()) {
      if (s[pos] != ':' || !num(pos + 1, 2, sec)) return std::nullopt;
      pos += 3;
      if (pos < s.size()) {
        if (s[pos] != '.' || pos + 1 >= s.size()) return std::nullopt;
        for (std::size_t i = pos + 1; i < s.size(); ++i)
          if (s[i] < '0' || s[i] > '9') return std::nullopt;
      }
    }
    if (h > 23 || mi > 59 || sec > 59) return std::nullopt;
  }
  return local_days{ymd} + hours{h} + minutes{mi} + seconds{sec};
}

std::string Entry::preview() const {
  return utf8::shorten_chars(join(words(text), " "), 90);
}

std::string Entry::timestamp_label() const {
  const std::string iso = iso_local(created_at);  // YYYY-MM-DDTHH:MM:SS
  return fmt::format("{}.{}.{} {}", iso.substr(8, 2), iso.substr(5, 2), iso.substr(0, 4), iso.substr(11));
}

std::string Entry::duration_label() const {
  const double rounded = std::isfinite(duration) ? std::nearbyint(duration) : 0.0;  // half to even
  const auto total = static_cast<long long>(rounded);
  const long long m = floor_div(total, 60);
  return fmt::format("{}:{:02d}", m, total - m * 60);
}

History::History(std::filesystem::path database) : database_(std::move(database)) {
  if (database_.has_parent_path()) fs::create_directories(database_.parent_path());
  auto conn = std::make_unique<Connection>();
  const int rc = sqlite3_open_v2(utf8_from_path(database_).c_str(), &conn->db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  const std::string what = fmt::format("Historie {} kann nicht geöffnet werden", database_.string());
  conn->check(rc, what);
  sqlite3_busy_timeout(conn->db, BUSY_MS);
  conn->check(sqlite3_create_function_v2(conn->db, LOWER_FUNCTION, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                         nullptr, sql_lower, nullptr, nullptr, nullptr),
              what);
  std::lock_guard lock(lock_);
  conn->check(sqlite3_exec(conn->db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), what);
  // A deleted dictation leaves no trace in the file, whatever the library was built with.
  conn->check(sqlite3_exec(conn->db, "PRAGMA secure_delete=ON", nullptr, nullptr, nullptr), what);
  conn->check(sqlite3_exec(conn->db,
                           "CREATE TABLE IF NOT EXISTS entries ("
                           " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                           " created_at TEXT NOT NULL,"
                           " duration REAL NOT NULL,"
                           " text TEXT NOT NULL,"
                           " language TEXT,"
                           " model TEXT,"
                           " compute_seconds REAL,"
                           " audio_path TEXT);"
                           "CREATE INDEX IF NOT EXISTS idx_entries_created ON entries (created_at DESC);",
                           nullptr, nullptr, nullptr),
              what);
  conn_ = std::move(conn);
  // Only reads: another program may hold the file for writing, and the index can wait.
  switch (index_state_()) {
    case IndexState::Intact:
      index_usable_ = true;
      work_waiting_();
      break;
    case IndexState::Missing:
      if (single_number(conn_->db, "SELECT EXISTS (SELECT 1 FROM entries)"))
        log().info("Suchindex der Historie wird im Hintergrund aufgebaut; bis dahin wird durchsucht.");
      start_indexing_();
      break;
    case IndexState::Damaged:
      log().warning(
          "Suchindex der Historie ist beschädigt und wird im Hintergrund neu aufgebaut; bis "
          "dahin wird durchsucht.");
      start_indexing_();
      break;
  }
}

History::IndexState History::index_state_() {
  sqlite3* db = db_();
  std::string names;
  for (const char* n : SEARCH_OBJECTS) names += fmt::format("{}'{}'", names.empty() ? "" : ",", n);
  const std::string objects = fmt::format("SELECT count(*) FROM sqlite_master WHERE name IN ({})", names);
  try {
    const long long present = single_number(db, objects.c_str());
    if (present == 0) return IndexState::Missing;
    if (single_number(db, "SELECT count(*) FROM sqlite_master WHERE name = 'search_text'") > 0)
      return IndexState::Missing;  // the earlier layout
    if (present != static_cast<long long>(std::size(SEARCH_OBJECTS))) return IndexState::Damaged;
    Statement version(db, "SELECT lowering FROM search_version");
    if (!version.step() ||
        column_text(version.get(), 0) != fmt::format("{} {}", ucd::case_rules(), SEARCH_LAYOUT))
      return IndexState::Missing;  // other lower-casing rules or another layout
    // Reads the index's structure and settings, and the tables the triggers write.
    single_number(db,
                  "SELECT count(*) FROM (SELECT rowid FROM search_index WHERE search_index MATCH '\"abc\"'"
                  " LIMIT 1)");
    single_number(db,
                  "SELECT count(*) FROM (SELECT id FROM search_pending LIMIT 1)"
                  " JOIN (SELECT id, text FROM search_stale LIMIT 1)");
    return IndexState::Intact;
  } catch (const SqlFailure& e) {
    if (!is_index_fault(e)) throw;
    return IndexState::Damaged;
  }
}

void History::index_broken_() {
  if (index_usable_) {
    index_usable_ = false;
    log().exception(logging::Level::Warning,
                    "Suchindex der Historie ist beschädigt und wird im Hintergrund neu aufgebaut; bis "
                    "dahin wird durchsucht");
  }
  start_indexing_();
}

void History::start_indexing_() {
  {
    std::lock_guard stop(stop_mutex_);
    if (stop_ || indexing_) return;
  }
  if (indexer_.valid()) indexer_.wait_for(60);  // it has given up the lock for good
  indexing_ = true;
  indexer_ = NamedThread::start("Historie-Suchindex", [this] { index_worker_(); });
}

void History::index_worker_() {
  constexpr int MAX_FAILURES = 5;
  int failures = 0;
  long long steps = 0;
  for (;;) {
    Step step = Step::Failed;
    {
      std::lock_guard lock(lock_);
      {
        std::lock_guard stop(stop_mutex_);
        if (stop_) {
          indexing_ = false;
          return;
        }
      }
      try {
        step = index_step_();
      } catch (const std::exception&) {
        log().exception(logging::Level::Warning, "Suchindex der Historie konnte nicht aufgebaut werden");
      }
      if (step == Step::Failed && ++failures >= MAX_FAILURES) {
        log().warning("Suchindex der Historie bleibt unvollständig; der nächste Start versucht es wieder.");
        indexing_ = false;
        return;
      }
      if (step == Step::Done) {
        if (steps > 0) log().info("Suchindex der Historie ist vollständig.");
        indexing_ = false;
        return;
      }
      ++steps;
    }
    // A short pause between batches lets a waiting dictation in; a held file is tried again later.
    std::unique_lock stop(stop_mutex_);
    stop_cv_.wait_for(stop, step == Step::More ? milliseconds(1) : seconds(1), [this] { return stop_; });
  }
}

// Under the lock; one transaction that does not wait for another program.
History::Step History::index_step_() {
  sqlite3* db = db_();
  struct Patience {
    sqlite3* db;
    ~Patience() { sqlite3_busy_timeout(db, BUSY_MS); }
  } patience{db};
  sqlite3_busy_timeout(db, 0);
  try {
    // Nothing left: no write lock taken, so another program is not kept waiting.
    if (index_usable_ && !single_number(db, WORK_WAITING)) return Step::Done;
    Transaction t(db);
    if (!index_usable_) {
      create_search_schema(db);
      t.commit();
      index_usable_ = true;
      return Step::More;
    }
    long long done = remove_stale_(INDEX_BATCH);
    if (done < INDEX_BATCH) done += index_pending_(INDEX_BATCH - done);
    t.commit();
    return done > 0 ? Step::More : Step::Done;
  } catch (const SqlFailure& e) {
    if (is_busy(e)) return Step::Busy;
    log().exception(logging::Level::Warning, "Suchindex der Historie konnte nicht aufgebaut werden");
    if (is_index_fault(e)) index_usable_ = false;
    return Step::Failed;
  }
}

// Inside a transaction of the caller: takes the trigrams of removed or replaced texts out.
long long History::remove_stale_(long long limit) {
  sqlite3* db = db_();
  Statement rows(db, "SELECT id, text FROM search_stale ORDER BY id LIMIT ?");
  std::vector<std::pair<long long, std::string>> batch;
  rows.bind(1, limit);
  while (rows.step())
    batch.emplace_back(sqlite3_column_int64(rows.get(), 0), column_text(rows.get(), 1).value_or(""));
  rows.reset();
  Statement unindex(
      db, "INSERT INTO search_index (search_index, rowid, text) VALUES ('delete', ?, ? || char(1, 1))");
  Statement drop(db, "DELETE FROM search_stale WHERE id = ?");
  for (const auto& [id, text] : batch) {
    unindex.bind(1, id).bind(2, lower_unicode(text)).run();
    drop.bind(1, id).run();
  }
  return static_cast<long long>(batch.size());
}

// Inside a transaction of the caller, after remove_stale_ found nothing more.
long long History::index_pending_(long long limit) {
  sqlite3* db = db_();
  Statement rows(db,
                 "SELECT p.id, e.text FROM search_pending p LEFT JOIN entries e ON e.id = p.id"
                 " ORDER BY p.id DESC LIMIT ?");
  // Straight into the index, with no other statement running: inside a trigger, or next to an
  // open query, every row would be written to the index on its own, several times slower.
  std::vector<std::pair<long long, std::optional<std::string>>> batch;
  rows.bind(1, limit);
  while (rows.step()) batch.emplace_back(sqlite3_column_int64(rows.get(), 0), column_text(rows.get(), 1));
  rows.reset();
  // The newest rows first, but each batch in rising order: a falling row id makes the index
  // write out what it holds, piece by piece, and the pieces take more room.
  std::reverse(batch.begin(), batch.end());
  Statement index(db, "INSERT INTO search_index (rowid, text) VALUES (?, ? || char(1, 1))");
  Statement drop(db, "DELETE FROM search_pending WHERE id = ?");
  for (const auto& [id, text] : batch) {
    if (text) index.bind(1, id).bind(2, lower_unicode(*text)).run();
    drop.bind(1, id).run();
  }
  return static_cast<long long>(batch.size());
}

History::~History() {
  close();
}

sqlite3* History::db_() {
  if (!conn_) throw HistoryError("Die Historie ist geschlossen.");
  return conn_->db;
}

bool History::search_index_ready() {
  std::lock_guard lock(lock_);
  try {
    return index_usable_ && !work_waiting_();
  } catch (const HistoryError&) {
    return false;
  }
}

// Rows another program wrote or removed, or the build has not reached yet; sets the build going.
bool History::work_waiting_() {
  const bool waiting = single_number(db_(), WORK_WAITING);
  if (waiting) start_indexing_();
  return waiting;
}

void History::write_(const std::function<void(bool indexed)>& body) {
  std::lock_guard lock(lock_);
  sqlite3* db = db_();
  if (index_usable_) {
    try {
      Transaction t(db);
      body(true);
      t.commit();
      return;
    } catch (const SqlFailure& e) {
      if (!is_index_fault(e)) throw;
      index_broken_();
    }
  }
  try {
    Transaction t(db);
    body(false);
    t.commit();
  } catch (const SqlFailure& e) {
    if (!is_index_fault(e)) throw;
    // The triggers of a damaged index: the store does without them until the index is built anew
    // (dropping a trigger cannot fail on the index's damage; the build clears the rest).
    Transaction t(db);
    exec(db, DROP_SEARCH_TRIGGERS);
    body(false);
    t.commit();
    index_broken_();
  }
}

std::int64_t History::add(LocalTime created_at, double duration, const std::string& text,
                          const std::string& language, const std::string& model, double compute_seconds,
                          const std::string& audio_path) {
  std::int64_t id = 0;
  write_([&](bool indexed) {
    Statement st(
        db_(),
        "INSERT INTO entries (created_at, duration, text, language, model, compute_seconds, audio_path)"
        " VALUES (?, ?, ?, ?, ?, ?, ?) RETURNING id");
    st.bind(1, iso_local(created_at)).bind(2, duration).bind(3, text).bind(4, language).bind(5, model);
    st.bind(6, compute_seconds).bind(7, audio_path);
    if (!st.step()) throw HistoryError("Historie: Eintrag wurde nicht angelegt.");
    id = sqlite3_column_int64(st.get(), 0);
    st.run();
    if (!indexed) return;
    Statement(db_(), "INSERT INTO search_index (rowid, text) VALUES (?, ? || char(1, 1))")
        .bind(1, static_cast<long long>(id))
        .bind(2, lower_unicode(text))
        .run();
    Statement(db_(), "DELETE FROM search_pending WHERE id = ?").bind(1, static_cast<long long>(id)).run();
  });
  return id;
}

std::int64_t History::add(system_clock::time_point created_at, double duration, const std::string& text,
                          const std::string& language, const std::string& model, double compute_seconds,
                          const std::string& audio_path) {
  return add(to_local(created_at), duration, text, language, model, compute_seconds, audio_path);
}

namespace {
// Inside the transaction that removed rows: the index is merged into one piece, which leaves out
// the removed rows' trigrams; the pages that held them are overwritten (secure_delete).
void erase_from_index(sqlite3* db, long long stale_removed) {
  if (stale_removed > 0) exec(db, "INSERT INTO search_index (search_index) VALUES ('optimize')");
}
}  // namespace

void History::remove(std::int64_t entry_id) {
  write_([&](bool indexed) {
    Statement(db_(), "DELETE FROM entries WHERE id = ?").bind(1, static_cast<long long>(entry_id)).run();
    if (indexed) erase_from_index(db_(), remove_stale_(std::numeric_limits<long long>::max()));
  });
}

void History::clear() {
  // Emptying the index row by row would take long; an empty one is built anew instead.
  // Without a usable index only its triggers go; the build replaces the rest.
  write_([&](bool indexed) {
    if (indexed) drop_search_schema(db_());
    exec(db_(), DROP_SEARCH_TRIGGERS);
    exec(db_(), "DELETE FROM entries");
    if (indexed) create_search_schema(db_());
  });
}

long long History::prune(long long max_entries) {
  if (max_entries <= 0) return 0;
  long long removed = 0;
  // Counting reads pages, not rows; the surplus is then taken from the oldest end, so the cost
  // follows the rows removed, not the rows kept.
  write_([&](bool indexed) {
    removed = 0;
    const long long surplus = single_number(db_(), "SELECT count(*) FROM entries") - max_entries;
    if (surplus <= 0) return;
    Statement st(db_(), "DELETE FROM entries WHERE id IN (SELECT id FROM entries ORDER BY id LIMIT ?)");
    st.bind(1, surplus).run();
    removed = sqlite3_changes64(db_());
    if (indexed) erase_from_index(db_(), remove_stale_(std::numeric_limits<long long>::max()));
  });
  if (removed > 0) log().info("{} alte Historieneinträge entfernt", removed);
  return removed;
}

long long History::count() {
  std::lock_guard lock(lock_);
  return single_number(db_(), "SELECT COUNT(*) FROM entries");
}

std::vector<History::Row> History::query_rows_(const std::string& tail,
                                               const std::vector<Binding>& bindings) {
  std::vector<Row> rows;
  std::lock_guard lock(lock_);
  const std::string sql = fmt::format("SELECT {} {}", COLUMNS, tail);
  Statement st(db_(), sql.c_str());
  int next = 1;
  for (const Binding& b : bindings) std::visit([&](const auto& v) { st.bind(next++, v); }, b);
  while (st.step()) {
    sqlite3_stmt* s = st.get();
    Row r;
    r.id = sqlite3_column_int64(s, 0);
    r.created_at = column_text(s, 1);
    r.duration = column_double(s, 2);
    r.text = column_text(s, 3);
    r.language = column_text(s, 4);
    r.model = column_text(s, 5);
    r.compute_seconds = column_double(s, 6);
    r.audio_path = column_text(s, 7);
    rows.push_back(std::move(r));
  }
  return rows;
}

std::optional<Entry> History::get(std::int64_t entry_id) {
  auto rows = query_rows_("FROM entries e WHERE e.id = ?", {static_cast<long long>(entry_id)});
  if (rows.empty()) return std::nullopt;
  return rows.front().entry();
}

std::vector<History::Row> History::scan_rows_(const std::string& pattern, long long limit) {
  return query_rows_("FROM entries e WHERE lower_unicode(e.text) LIKE ? ORDER BY e.id DESC LIMIT ?",
                     {pattern, limit});
}

// The rows whose lower-cased text matches the (lower-cased) LIKE pattern, newest first: the
// trigram index finds candidates, LIKE on the current text decides.
std::vector<History::Row> History::search_rows_(const std::string& pattern, long long limit) {
  constexpr long long NO_BOUND = std::numeric_limits<long long>::max();
  constexpr long long ALL = std::numeric_limits<long long>::min();
  std::lock_guard lock(lock_);
  sqlite3* db = db_();
  // Where no candidate reaches LIKE, the pattern is refused all the same, as a scan would.
  if (pattern.size() > static_cast<std::size_t>(sqlite3_limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1)))
    throw HistoryError(fmt::format("{}: LIKE or GLOB pattern too complex", DB_ERROR));
  exec(db, SEARCH_VOCAB);
  Transaction snapshot(db, "BEGIN");
  work_waiting_();
  // Rows not (yet) in the index: written by another program, or waiting for the build.
  auto rows = query_rows_(
      "FROM search_pending p JOIN entries e ON e.id = p.id WHERE lower_unicode(e.text) LIKE ?"
      " ORDER BY p.id DESC LIMIT ?",
      {pattern, limit});
  const auto indexed = [&](const std::string& match, long long below) {
    auto found = query_rows_(
        "FROM search_index f JOIN entries e ON e.id = f.rowid WHERE search_index MATCH ? AND f.rowid < ?"
        " AND lower_unicode(e.text) LIKE ? ORDER BY f.rowid DESC LIMIT ?",
        {match, below, pattern, limit});
    rows.insert(rows.end(), found.begin(), found.end());
  };
  const auto scanned = [&](long long from, long long below) {
    auto found = query_rows_(
        "FROM entries e WHERE e.id >= ? AND e.id < ? AND lower_unicode(e.text) LIKE ? ORDER BY e.id DESC"
        " LIMIT ?",
        {from, below, pattern, limit});
    rows.insert(rows.end(), found.begin(), found.end());
    return found.size();
  };
  // How many rows hold a trigram: a look-up of its row list's length.
  Statement rows_with(db, "SELECT doc FROM temp.search_vocab WHERE term = ?");
  const auto frequency = [&](const std::string& term) {
    const long long n = rows_with.bind(1, term).step() ? sqlite3_column_int64(rows_with.get(), 0) : 0;
    rows_with.reset();
    return n;
  };

  const std::vector<Literal> pieces = literals(pattern);
  std::vector<std::string> trigrams;  // of the long pieces, each once, as the index writes them
  std::unordered_set<std::string> seen;
  std::vector<const Literal*> short_pieces;
  for (const Literal& l : pieces) {
    if (l.chars < 3) {
      short_pieces.push_back(&l);
      continue;
    }
    const auto chars = sqlite_chars(l.text);
    for (std::size_t i = 0; i + 3 <= chars.size(); ++i) {
      std::string t = chars[i] + chars[i + 1] + chars[i + 2];
      if (seen.insert(t).second) trigrams.push_back(std::move(t));
    }
  }
  if (!trigrams.empty()) {
    // The rarest few of an even sample: LIKE decides whatever they let through.
    std::vector<std::pair<long long, std::string>> weighed;
    const std::size_t step = (trigrams.size() + RARITY_SAMPLE - 1) / RARITY_SAMPLE;
    for (std::size_t i = 0; i < trigrams.size(); i += step)
      weighed.emplace_back(frequency(trigrams[i]), trigrams[i]);
    std::stable_sort(weighed.begin(), weighed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string match;
    for (std::size_t i = 0; i < weighed.size() && i < QUERY_TRIGRAMS; ++i)
      match += (match.empty() ? "" : " AND ") + fts_phrase(weighed[i].second);
    indexed(match, NO_BOUND);
  } else if (short_pieces.empty()) {
    scanned(ALL, NO_BOUND);  // wildcards only
  } else {
    // The newest rows first; the older ones through the trigrams that begin with the rarest piece.
    Statement edge(db, "SELECT id FROM entries ORDER BY id DESC LIMIT 1 OFFSET ?");
    const long long boundary =
        edge.bind(1, SHORT_SCAN_ROWS).step() ? sqlite3_column_int64(edge.get(), 0) : ALL;
    const auto found = scanned(boundary + 1, NO_BOUND);
    if ((limit < 0 || static_cast<long long>(found) < limit) && boundary != ALL) {
      const Literal* rarest = short_pieces.front();
      if (short_pieces.size() > 1) {
        // Weighed by how many of the newest rows hold each; the longer piece wins a tie.
        long long fewest = NO_BOUND;
        Statement holding(db,
                          "SELECT count(*) FROM (SELECT text FROM entries ORDER BY id DESC LIMIT ?)"
                          " WHERE instr(lower_unicode(text), ?) > 0");
        for (const Literal* l : short_pieces) {
          const long long n = holding.bind(1, SHORT_SAMPLE_ROWS).bind(2, l->text).step()
                                  ? sqlite3_column_int64(holding.get(), 0)
                                  : 0;
          holding.reset();
          if (n < fewest || (n == fewest && l->chars > rarest->chars)) {
            fewest = n;
            rarest = l;
          }
        }
      }
      std::string prefix;
      for (const auto& c : sqlite_chars(rarest->text)) prefix += c;
      Statement terms(db, "SELECT term FROM temp.search_vocab WHERE term >= ? AND term < ?");
      terms.bind(1, prefix).bind(2, prefix + "\xff");
      std::string any;
      std::size_t count = 0;
      while (terms.step() && count <= MAX_TRIGRAMS) {
        any += (any.empty() ? "" : " OR ") + fts_phrase(column_text(terms.get(), 0).value_or(""));
        ++count;
      }
      if (count > MAX_TRIGRAMS)
        scanned(ALL, boundary + 1);
      else if (count > 0)
        indexed(any, boundary + 1);
    }
  }
  snapshot.commit();
  return rows;
}

std::vector<Entry> History::search(const std::string& query, long long limit) {
  const std::string q = unicode::trim(query);
  std::vector<Row> rows;
  if (q.empty()) {
    rows = query_rows_("FROM entries e ORDER BY e.id DESC LIMIT ?", {limit});
  } else {
    const std::string pattern = lower_unicode("%" + q + "%");
    {
      std::lock_guard lock(lock_);
      bool scan = !index_usable_;
      if (!scan) {
        try {
          rows = search_rows_(pattern, limit);
        } catch (const SqlFailure& e) {
          if (!is_index_fault(e)) throw;
          // The same pattern fails a scan as well (too long, say): then it is not the index.
          rows = scan_rows_(pattern, limit);
          index_broken_();
        }
      } else {
        rows = scan_rows_(pattern, limit);
      }
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.id > b.id; });
    rows.erase(std::unique(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.id == b.id; }),
               rows.end());
    if (limit >= 0 && static_cast<long long>(rows.size()) > limit)
      rows.resize(static_cast<std::size_t>(limit));
  }
  std::vector<Entry> out;
  out.reserve(rows.size());
  for (const Row& r : rows) out.push_back(r.entry());
  return out;
}

void History::close() noexcept {
  NamedThread indexer;
  {
    std::lock_guard lock(lock_);
    {
      std::lock_guard stop(stop_mutex_);
      stop_ = true;
    }
    stop_cv_.notify_all();
    indexer = std::move(indexer_);
  }
  try {
    // Outside the lock, which the build takes for each batch.
    while (indexer.valid() && !indexer.wait_for(10))
      log().warning("Historie: warte auf das Ende des Suchindex-Aufbaus");
    std::lock_guard lock(lock_);
    if (!conn_) return;
    std::unique_ptr<Connection> conn = std::move(conn_);
    const int rc = sqlite3_close(conn->db);
    if (rc != SQLITE_OK)
      fail(conn->db, "Historie kann nicht geschlossen werden");  // the owner closes it anyway
    conn->db = nullptr;
  } catch (...) {
    try {
      log().exception(logging::Level::Error, "Historie konnte nicht geschlossen werden");
    } catch (...) {
    }
  }
}

}  // namespace wortfang
