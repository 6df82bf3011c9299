#include "wortfang/history/history.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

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
constexpr const char* COLUMNS =
    "e.id, e.created_at, e.duration, e.text, e.language, e.model, e.compute_seconds, e.audio_path";

// The search index. search_text holds every entry's text lower-cased by our function; a trigram
// index over it (padded with two U+0001, so that every character starts a trigram) finds the
// candidates, and LIKE on search_text decides, exactly as a scan of lower_unicode(text) would.
// This store fills both; deletions reach them through the triggers.
// The triggers use built-in SQL only, so any SQLite client can still read and write the file: a
// row written elsewhere waits in search_pending until this store indexes it, and is searched by a
// plain scan until then.
constexpr const char* SEARCH_SCHEMA =
    "CREATE TABLE search_text (id INTEGER PRIMARY KEY, text TEXT NOT NULL);"
    "CREATE TABLE search_pending (id INTEGER PRIMARY KEY);"
    "CREATE TABLE search_version (lowering TEXT NOT NULL);"
    "CREATE VIRTUAL TABLE search_index USING fts5(text, content='', tokenize='trigram case_sensitive 1');"
    "CREATE TRIGGER search_text_ad AFTER DELETE ON search_text BEGIN"
    " INSERT INTO search_index (search_index, rowid, text)"
    " VALUES ('delete', old.id, old.text || char(1, 1)); END;"
    "CREATE TRIGGER search_text_au AFTER UPDATE ON search_text BEGIN"
    " INSERT INTO search_index (search_index, rowid, text)"
    " VALUES ('delete', old.id, old.text || char(1, 1));"
    " INSERT INTO search_index (rowid, text) VALUES (new.id, new.text || char(1, 1)); END;"
    "CREATE TRIGGER entries_search_ai AFTER INSERT ON entries BEGIN"
    " INSERT OR IGNORE INTO search_pending (id) VALUES (new.id); END;"
    "CREATE TRIGGER entries_search_au AFTER UPDATE OF id, text ON entries BEGIN"
    " DELETE FROM search_text WHERE id = old.id; DELETE FROM search_pending WHERE id = old.id;"
    " INSERT OR IGNORE INTO search_pending (id) VALUES (new.id); END;"
    "CREATE TRIGGER entries_search_ad AFTER DELETE ON entries BEGIN"
    " DELETE FROM search_text WHERE id = old.id; DELETE FROM search_pending WHERE id = old.id; END;";
constexpr const char* DROP_SEARCH_SCHEMA =
    "DROP TRIGGER IF EXISTS entries_search_ai; DROP TRIGGER IF EXISTS entries_search_au;"
    "DROP TRIGGER IF EXISTS entries_search_ad; DROP TABLE IF EXISTS search_index;"
    "DROP TABLE IF EXISTS search_text; DROP TABLE IF EXISTS search_pending; DROP TABLE IF EXISTS "
    "search_version;";
constexpr const char* SEARCH_VOCAB =
    "CREATE VIRTUAL TABLE IF NOT EXISTS temp.search_vocab USING fts5vocab(main, search_index, row)";

// A query whose literal pieces are all shorter than a trigram first scans this many of the newest
// rows: a common character fills the result there. Only a rarer one goes to the index, whose cost
// grows with how often the character occurs.
constexpr long long SHORT_SCAN_ROWS = 4000;
// Past this many trigrams the index is no cheaper than a scan.
constexpr std::size_t MAX_TRIGRAMS = 2000;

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

}  // namespace

// Owns the connection: closing it is the only way it ends, whatever failed on the way.
struct History::Connection {
  sqlite3* db = nullptr;
  ~Connection() {
    if (db) sqlite3_close_v2(db);
  }
  [[noreturn]] void fail(const std::string& what) const {
    throw HistoryError(fmt::format("{}: {}", what, sqlite_texts::reason(db)));
  }
  void check(int rc, const std::string& what) const {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) fail(what);
  }
};

namespace {
// One prepared statement; parameters are always bound, never spliced into the SQL.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) fail();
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
    fail();
  }
  sqlite3_stmt* get() const { return stmt_.get(); }
  void reset() {
    sqlite3_reset(stmt_.get());
    sqlite3_clear_bindings(stmt_.get());
  }

 private:
  [[noreturn]] void fail() const {
    throw HistoryError(fmt::format("Historie: Datenbankfehler: {}", sqlite_texts::reason(db_)));
  }
  Statement& check(int rc) {
    if (rc != SQLITE_OK) fail();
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
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
    throw HistoryError(fmt::format("Historie: Datenbankfehler: {}", sqlite_texts::reason(db)));
}

// An empty search index in place of any earlier one.
void create_search_schema(sqlite3* db) {
  exec(db, DROP_SEARCH_SCHEMA);
  exec(db, SEARCH_SCHEMA);
  Statement(db, "INSERT INTO search_version (lowering) VALUES (?)").bind(1, ucd::case_rules()).step();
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
  std::string joined;
  for (auto w : words(text)) {
    if (!joined.empty()) joined += ' ';
    joined += w;
  }
  return utf8::shorten_chars(joined, 90);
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
  sqlite3_busy_timeout(conn->db, 2000);
  conn->check(sqlite3_create_function_v2(conn->db, LOWER_FUNCTION, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                         nullptr, sql_lower, nullptr, nullptr, nullptr),
              what);
  std::lock_guard lock(lock_);
  conn->check(sqlite3_exec(conn->db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), what);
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
  create_search_index_();
  Statement pending(conn_->db, "SELECT EXISTS (SELECT 1 FROM search_pending)");
  if (pending.step() && sqlite3_column_int(pending.get(), 0)) {
    // Rows written by another program; the search scans them until they are indexed.
    try {
      Transaction t(conn_->db);
      index_pending_();
      t.commit();
    } catch (const std::exception&) {
      log().exception(logging::Level::Warning, "Suchindex der Historie konnte nicht ergaenzt werden");
    }
  }
}

void History::create_search_index_() {
  sqlite3* db = db_();
  const auto current = [db] {
    Statement has(db, "SELECT 1 FROM sqlite_master WHERE name = 'search_version'");
    if (!has.step()) return false;
    Statement st(db, "SELECT 1 FROM search_version WHERE lowering = ?");
    return st.bind(1, ucd::case_rules()).step();
  };
  // Missing (a file from before the index) or lower-cased by other Unicode rules: built anew.
  if (!current()) {
    Transaction t(db);
    if (!current()) {  // another program may have been first
      create_search_schema(db);
      exec(db, "INSERT INTO search_pending (id) SELECT id FROM entries");
      index_pending_();
    }
    t.commit();
  }
  exec(db, SEARCH_VOCAB);
}

// Inside a transaction of the caller.
void History::index_pending_() {
  sqlite3* db = db_();
  Statement rows(db,
                 "SELECT p.id, e.text FROM search_pending p JOIN entries e ON e.id = p.id WHERE p.id > ?"
                 " ORDER BY p.id LIMIT 1000");
  // Straight into the index, with no other statement running: inside a trigger, or next to an
  // open query, every row would be written to the index on its own, several times slower.
  Statement drop(db, "DELETE FROM search_text WHERE id = ?");
  Statement put(db, "INSERT INTO search_text (id, text) VALUES (?, ?)");
  Statement index(db, "INSERT INTO search_index (rowid, text) VALUES (?1, ?2 || char(1, 1))");
  std::vector<std::pair<long long, std::string>> batch;
  long long after = std::numeric_limits<long long>::min();
  do {
    batch.clear();
    rows.bind(1, after);
    while (rows.step())
      batch.emplace_back(sqlite3_column_int64(rows.get(), 0), column_text(rows.get(), 1).value_or(""));
    rows.reset();
    for (const auto& [id, text] : batch) {
      const std::string lowered = lower_unicode(text);
      for (Statement* st : {&drop, &put, &index}) {
        st->bind(1, id);
        if (st != &drop) st->bind(2, lowered);
        st->step();
        st->reset();
      }
      after = id;
    }
  } while (!batch.empty());
  exec(db, "DELETE FROM search_pending");
}

History::~History() {
  close();
}

sqlite3* History::db_() {
  if (!conn_) throw HistoryError("Die Historie ist geschlossen.");
  return conn_->db;
}

std::int64_t History::add(LocalTime created_at, double duration, const std::string& text,
                          const std::string& language, const std::string& model, double compute_seconds,
                          const std::string& audio_path) {
  std::lock_guard lock(lock_);
  Transaction t(db_());
  Statement st(
      db_(),
      "INSERT INTO entries (created_at, duration, text, language, model, compute_seconds, audio_path)"
      " VALUES (?, ?, ?, ?, ?, ?, ?) RETURNING id");
  st.bind(1, iso_local(created_at)).bind(2, duration).bind(3, text).bind(4, language).bind(5, model);
  st.bind(6, compute_seconds).bind(7, audio_path);
  if (!st.step()) throw HistoryError("Historie: Eintrag wurde nicht angelegt.");
  const std::int64_t id = sqlite3_column_int64(st.get(), 0);
  while (st.step()) {
  }
  index_pending_();
  t.commit();
  return id;
}

std::int64_t History::add(system_clock::time_point created_at, double duration, const std::string& text,
                          const std::string& language, const std::string& model, double compute_seconds,
                          const std::string& audio_path) {
  return add(to_local(created_at), duration, text, language, model, compute_seconds, audio_path);
}

void History::remove(std::int64_t entry_id) {
  std::lock_guard lock(lock_);
  Statement st(db_(), "DELETE FROM entries WHERE id = ?");
  st.bind(1, static_cast<long long>(entry_id)).step();
}

void History::clear() {
  std::lock_guard lock(lock_);
  sqlite3* db = db_();
  // Emptying the index row by row would take long; an empty one is built anew instead.
  Transaction t(db);
  exec(db, "DROP TABLE IF EXISTS temp.search_vocab");
  exec(db, DROP_SEARCH_SCHEMA);
  exec(db, "DELETE FROM entries");
  create_search_schema(db);
  exec(db, SEARCH_VOCAB);
  t.commit();
}

long long History::prune(long long max_entries) {
  if (max_entries <= 0) return 0;
  long long removed = 0;
  {
    std::lock_guard lock(lock_);
    // Counting reads pages, not rows; the surplus is then taken from the oldest end, so the
    // cost follows the rows removed, not the rows kept.
    Transaction t(db_());
    Statement total(db_(), "SELECT count(*) FROM entries");
    const long long surplus = total.step() ? sqlite3_column_int64(total.get(), 0) - max_entries : 0;
    if (surplus > 0) {
      Statement st(db_(), "DELETE FROM entries WHERE id IN (SELECT id FROM entries ORDER BY id LIMIT ?)");
      st.bind(1, surplus).step();
      removed = sqlite3_changes64(db_());
    }
    t.commit();
  }
  if (removed > 0) log().info("{} alte Historieneintraege entfernt", removed);
  return removed;
}

long long History::count() {
  std::lock_guard lock(lock_);
  Statement st(db_(), "SELECT COUNT(*) FROM entries");
  return st.step() ? sqlite3_column_int64(st.get(), 0) : 0;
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

// The rows whose lower-cased text matches the (lower-cased) LIKE pattern, newest first: the
// trigram index finds candidates, search_text's LIKE decides.
std::vector<History::Row> History::search_rows_(const std::string& pattern, long long limit) {
  constexpr long long NO_BOUND = std::numeric_limits<long long>::max();
  std::lock_guard lock(lock_);
  sqlite3* db = db_();
  Transaction snapshot(db, "BEGIN");
  // Rows another program wrote since the last indexing.
  auto rows = query_rows_(
      "FROM entries e WHERE e.id IN (SELECT id FROM search_pending) AND lower_unicode(e.text) LIKE ?"
      " ORDER BY e.id DESC LIMIT ?",
      {pattern, limit});
  const auto indexed = [&](const std::string& match, long long below) {
    auto found = query_rows_(
        "FROM search_index f JOIN search_text s ON s.id = f.rowid JOIN entries e ON e.id = f.rowid"
        " WHERE search_index MATCH ? AND f.rowid < ? AND s.text LIKE ? ORDER BY f.rowid DESC LIMIT ?",
        {match, below, pattern, limit});
    rows.insert(rows.end(), found.begin(), found.end());
  };
  const auto scanned = [&](long long from, long long below) {
    auto found = query_rows_(
        "FROM search_text s JOIN entries e ON e.id = s.id WHERE s.id >= ? AND s.id < ? AND s.text LIKE ?"
        " ORDER BY s.id DESC LIMIT ?",
        {from, below, pattern, limit});
    rows.insert(rows.end(), found.begin(), found.end());
    return found.size();
  };

  const std::vector<Literal> pieces = literals(pattern);
  std::string phrases;
  const Literal* short_piece = nullptr;  // the longest piece below three characters
  for (const Literal& l : pieces) {
    if (l.chars >= 3) {
      phrases += (phrases.empty() ? "" : " AND ") + fts_phrase(l.text);
    } else if (!short_piece || l.chars > short_piece->chars) {
      short_piece = &l;
    }
  }
  if (!phrases.empty()) {
    indexed(phrases, NO_BOUND);
  } else if (!short_piece) {
    scanned(std::numeric_limits<long long>::min(), NO_BOUND);  // wildcards only
  } else {
    // The newest rows first; the older ones through the trigrams that begin with the piece.
    Statement edge(db, "SELECT id FROM search_text ORDER BY id DESC LIMIT 1 OFFSET ?");
    const long long boundary = edge.bind(1, SHORT_SCAN_ROWS).step() ? sqlite3_column_int64(edge.get(), 0)
                                                                    : std::numeric_limits<long long>::min();
    const auto found = scanned(boundary + 1, NO_BOUND);
    if ((limit < 0 || static_cast<long long>(found) < limit) &&
        boundary != std::numeric_limits<long long>::min()) {
      Statement terms(db, "SELECT term FROM temp.search_vocab WHERE term >= ? AND term < ?");
      terms.bind(1, short_piece->text).bind(2, short_piece->text + "\xff");
      std::string any;
      std::size_t count = 0;
      while (terms.step() && count <= MAX_TRIGRAMS) {
        any += (any.empty() ? "" : " OR ") + fts_phrase(column_text(terms.get(), 0).value_or(""));
        ++count;
      }
      if (count > MAX_TRIGRAMS)
        scanned(std::numeric_limits<long long>::min(), boundary + 1);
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
    rows = search_rows_(lower_unicode("%" + q + "%"), limit);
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
  try {
    std::lock_guard lock(lock_);
    if (!conn_) return;
    std::unique_ptr<Connection> conn = std::move(conn_);
    const int rc = sqlite3_close(conn->db);
    if (rc != SQLITE_OK) conn->fail("Historie kann nicht geschlossen werden");  // the owner closes it anyway
    conn->db = nullptr;
  } catch (...) {
    try {
      log().exception(logging::Level::Error, "Historie konnte nicht geschlossen werden");
    } catch (...) {
    }
  }
}

}  // namespace wortfang
