#include "wortfang/history/history.h"

#include <sqlite3.h>
#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "wortfang/app/logging_setup.h"

namespace wortfang {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

constexpr const char* LOWER_FUNCTION = "lower_unicode";
constexpr const char* COLUMNS = "id, created_at, duration, text, language, model, compute_seconds, audio_path";

const logging::Logger& log() {
  static const logging::Logger l = logging::get_logger("history");
  return l;
}

bool is_space(UChar32 c) { return (c >= 0x1C && c <= 0x1F) || u_isUWhiteSpace(c); }

// Splits at runs of Unicode white space; the pieces keep their bytes (invalid ones included).
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  int32_t i = 0, word_start = -1;
  while (i < n) {
    int32_t at = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c >= 0 && is_space(c)) {
      if (word_start >= 0) out.push_back(s.substr(word_start, at - word_start));
      word_start = -1;
    } else if (word_start < 0) {
      word_start = at;
    }
  }
  if (word_start >= 0) out.push_back(s.substr(word_start));
  return out;
}

std::string trim(std::string_view s) {
  auto w = words(s);
  if (w.empty()) return {};
  const char* b = w.front().data();
  const char* e = w.back().data() + w.back().size();
  return std::string(b, static_cast<std::size_t>(e - b));
}

const UCaseMap* case_map() {
  static UCaseMap* map = [] {
    UErrorCode err = U_ZERO_ERROR;
    UCaseMap* m = ucasemap_open("", 0, &err);
    return U_SUCCESS(err) ? m : nullptr;
  }();
  return map;
}

// Full Unicode lower-casing; plain ASCII takes a short cut.
std::string lower(std::string_view s) {
  bool ascii = true;
  for (char ch : s) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  if (ascii || !case_map()) {
    std::string r(s);
    for (char& ch : r)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (ascii) return r;
  }
  std::string out(s.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8ToLower(case_map(), out.data(), static_cast<int32_t>(out.size()), s.data(),
                                     static_cast<int32_t>(s.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(err)) break;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::string(s);
}

void sql_lower(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
    return;
  }
  const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const int n = sqlite3_value_bytes(argv[0]);
  const std::string r = lower(std::string_view(t ? t : "", t ? static_cast<std::size_t>(n) : 0));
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

long long floor_div(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

// Owns the connection: closing it is the only way it ends, whatever failed on the way.
struct History::Connection {
  sqlite3* db = nullptr;
  ~Connection() {
    if (db) sqlite3_close_v2(db);
  }
  [[noreturn]] void fail(const std::string& what) const {
    throw HistoryError(fmt::format("{}: {}", what, db ? sqlite3_errmsg(db) : "keine Verbindung"));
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

 private:
  [[noreturn]] void fail() const { throw HistoryError(fmt::format("Historie: Datenbankfehler: {}", sqlite3_errmsg(db_))); }
  Statement& check(int rc) {
    if (rc != SQLITE_OK) fail();
    return *this;
  }
  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, StmtFinalize> stmt_;
};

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
  std::tm tm{};
  localtime_r(&tt, &tm);
  return from_tm(tm);
}

LocalTime local_now() { return to_local(system_clock::now()); }

std::string iso_local(LocalTime t) {
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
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
  if (!num(0, 4, y) || s.size() < 10 || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' || !num(8, 2, d)) return std::nullopt;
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
  const auto* p = reinterpret_cast<const uint8_t*>(joined.data());
  const auto n = static_cast<int32_t>(joined.size());
  int32_t i = 0, cut = 0, chars = 0;
  while (i < n) {
    U8_FWD_1(p, i, n);
    if (++chars == 87) cut = i;
  }
  if (chars <= 90) return joined;
  return joined.substr(0, static_cast<std::size_t>(cut)) + "...";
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
  const int rc = sqlite3_open_v2(database_.c_str(), &conn->db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  const std::string what = fmt::format("Historie {} kann nicht geöffnet werden", database_.string());
  conn->check(rc, what);
  sqlite3_busy_timeout(conn->db, 2000);
  conn->check(sqlite3_create_function_v2(conn->db, LOWER_FUNCTION, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                         sql_lower, nullptr, nullptr, nullptr),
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
}

History::~History() { close(); }

sqlite3* History::db_() {
  if (!conn_) throw HistoryError("Die Historie ist geschlossen.");
  return conn_->db;
}

std::int64_t History::add(LocalTime created_at, double duration, const std::string& text, const std::string& language,
                          const std::string& model, double compute_seconds, const std::string& audio_path) {
  std::lock_guard lock(lock_);
  Statement st(db_(),
               "INSERT INTO entries (created_at, duration, text, language, model, compute_seconds, audio_path)"
               " VALUES (?, ?, ?, ?, ?, ?, ?) RETURNING id");
  st.bind(1, iso_local(created_at)).bind(2, duration).bind(3, text).bind(4, language).bind(5, model);
  st.bind(6, compute_seconds).bind(7, audio_path);
  if (!st.step()) throw HistoryError("Historie: Eintrag wurde nicht angelegt.");
  const std::int64_t id = sqlite3_column_int64(st.get(), 0);
  while (st.step()) {
  }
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
  Statement(db_(), "DELETE FROM entries").step();
}

long long History::prune(long long max_entries) {
  if (max_entries <= 0) return 0;
  long long removed = 0;
  {
    std::lock_guard lock(lock_);
    Statement st(db_(), "DELETE FROM entries WHERE id NOT IN (SELECT id FROM entries ORDER BY id DESC LIMIT ?)");
    st.bind(1, max_entries).step();
    removed = sqlite3_changes64(db_());
  }
  if (removed > 0) log().info("{} alte Historieneintraege entfernt", removed);
  return removed;
}

long long History::count() {
  std::lock_guard lock(lock_);
  Statement st(db_(), "SELECT COUNT(*) FROM entries");
  return st.step() ? sqlite3_column_int64(st.get(), 0) : 0;
}

std::vector<History::Row> History::query_rows_(const char* where, const std::string* text_arg, long long int_arg) {
  std::vector<Row> rows;
  std::lock_guard lock(lock_);
  const std::string sql = fmt::format("SELECT {} FROM entries {}", COLUMNS, where);
  Statement st(db_(), sql.c_str());
  int next = 1;
  if (text_arg) st.bind(next++, *text_arg);
  st.bind(next, int_arg);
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
  auto rows = query_rows_("WHERE id = ?", nullptr, static_cast<long long>(entry_id));
  if (rows.empty()) return std::nullopt;
  return rows.front().entry();
}

std::vector<Entry> History::search(const std::string& query, long long limit) {
  const std::string q = trim(query);
  std::vector<Row> rows;
  if (q.empty()) {
    rows = query_rows_("ORDER BY id DESC LIMIT ?", nullptr, limit);
  } else {
    const std::string pattern = "%" + q + "%";
    rows = query_rows_("WHERE lower_unicode(text) LIKE lower_unicode(?) ORDER BY id DESC LIMIT ?", &pattern, limit);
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
