#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <thread>

#include "support/test_support.h"
#include "wortfang/base/logging_setup.h"
#include "wortfang/history/history.h"

using namespace wortfang;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

LocalTime at(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return local_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

std::vector<std::int64_t> ids(const std::vector<Entry>& entries) {
  std::vector<std::int64_t> out;
  for (const auto& e : entries) out.push_back(e.id);
  return out;
}

// The index is built in the background; tests that pin the index's own path wait for it.
void wait_for_index(History& h) {
  const auto until = steady_clock::now() + seconds(120);
  while (!h.search_index_ready()) {
    ASSERT_LT(steady_clock::now(), until) << "search index never completed";
    std::this_thread::sleep_for(milliseconds(20));
  }
}

struct HistoryTest : ::testing::Test {
  test::TempDir dir;
  fs::path db_file = dir / "daten" / "history.sqlite3";
  fs::path log_file = dir / "protokoll.log";
  std::unique_ptr<History> h;
  void SetUp() override {
    logging::setup_logging(log_file, "DEBUG");
    h = std::make_unique<History>(db_file);
  }
  void TearDown() override {
    h.reset();
    logging::shutdown_logging();
  }
  std::int64_t add(const std::string& text) { return h->add(at(2025, 3, 1, 14, 5, 9), 1.0, text); }

  // Runs SQL on the file through a second connection, as another tool would.
  void raw_sql(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_file.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);  // the store may be writing a batch of its index
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    std::string message = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message;
  }
};

TEST_F(HistoryTest, StoresAllColumnsAndReadsThemBack) {
  const auto id = h->add(at(2025, 3, 1, 14, 5, 9), 12.5, "Hallo Welt", "de", "parakeet", 0.75, "/tmp/a.wav");
  auto e = h->get(id);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->id, id);
  EXPECT_EQ(iso_local(e->created_at), "2025-03-01T14:05:09");
  EXPECT_EQ(e->timestamp_label(), "01.03.2025 14:05:09");
  EXPECT_DOUBLE_EQ(e->duration, 12.5);
  EXPECT_EQ(e->text, "Hallo Welt");
  EXPECT_EQ(e->language, "de");
  EXPECT_EQ(e->model, "parakeet");
  EXPECT_DOUBLE_EQ(e->compute_seconds, 0.75);
  EXPECT_EQ(e->audio_path, "/tmp/a.wav");
  EXPECT_FALSE(h->get(id + 100));
  EXPECT_EQ(h->count(), 1);
  EXPECT_EQ(h->database(), db_file);
}

TEST_F(HistoryTest, StoresTheStartToTheSecondAsText) {
  raw_sql("SELECT 1");  // the file exists already
  const auto when = system_clock::now();
  const auto id = h->add(when, 1.0, "jetzt");
  EXPECT_EQ(h->get(id)->created_at, to_local(when));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_file.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT created_at, typeof(duration) FROM entries", -1, &st, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  const std::string stored = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  const std::string type = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
  sqlite3_finalize(st);
  sqlite3_close(db);
  EXPECT_EQ(stored, iso_local(to_local(when)));
  EXPECT_EQ(stored.size(), 19u);
  EXPECT_EQ(type, "real");
}

TEST_F(HistoryTest, NullsAndUnreadableDatesGetTheirDefaults) {
  raw_sql("INSERT INTO entries (created_at, duration, text) VALUES ('gestern', 2, 'x')");
  const auto before = local_now();
  auto e = h->search().front();
  EXPECT_GE(e.created_at, before);
  EXPECT_LE(e.created_at, local_now());
  EXPECT_EQ(e.language, "");
  EXPECT_EQ(e.model, "");
  EXPECT_EQ(e.audio_path, "");
  EXPECT_DOUBLE_EQ(e.compute_seconds, 0.0);
}

TEST_F(HistoryTest, PruneKeepsTheNewestAndLogsOnlyRemovals) {
  for (int i = 1; i <= 5; ++i) add("t" + std::to_string(i));
  EXPECT_EQ(h->prune(0), 0);
  EXPECT_EQ(h->prune(-1), 0);
  EXPECT_EQ(h->prune(10), 0);
  EXPECT_EQ(test::read_file(log_file).find("Historieneinträge"), std::string::npos);
  EXPECT_EQ(h->prune(3), 2);
  EXPECT_EQ(ids(h->search()), (std::vector<std::int64_t>{5, 4, 3}));
  EXPECT_NE(test::read_file(log_file).find(
                "INFO     [MainThread] wortfang.history: 2 alte Historieneinträge entfernt"),
            std::string::npos);
}

TEST_F(HistoryTest, IdsAreNeverReusedAfterDeleteOrClear) {
  for (int i = 0; i < 3; ++i) add("x");
  h->remove(3);
  h->remove(999);  // unknown: no error
  EXPECT_EQ(add("y"), 4);
  h->clear();
  EXPECT_EQ(h->count(), 0);
  EXPECT_EQ(add("z"), 5);
  h.reset();
  h = std::make_unique<History>(db_file);  // also across a reopen
  EXPECT_EQ(add("w"), 6);
}

TEST_F(HistoryTest, SearchIsCaseInsensitiveOverUnicodeAndKeepsLikeWildcards) {
  const auto apfel = add("Drei Äpfel und eine STRASSE");
  const auto fifty = add("Rabatt 50 Prozent");
  const auto sigma = add("ΣΊΣΥΦΟΣ kam");
  add("nichts davon");
  const auto under = add("a_b");
  EXPECT_EQ(ids(h->search("ä")), (std::vector<std::int64_t>{apfel}));
  EXPECT_EQ(ids(h->search("  ÄPFEL ")), (std::vector<std::int64_t>{apfel}));
  EXPECT_EQ(ids(h->search("straße")), (std::vector<std::int64_t>{}));  // lower-casing does not fold ß
  EXPECT_EQ(ids(h->search("σίσυφος")), (std::vector<std::int64_t>{sigma}));
  EXPECT_EQ(ids(h->search("50%")), (std::vector<std::int64_t>{fifty}));
  EXPECT_EQ(ids(h->search("a_b")), (std::vector<std::int64_t>{under}));
  EXPECT_EQ(ids(h->search("d_ei")), (std::vector<std::int64_t>{apfel}));
  EXPECT_EQ(ids(h->search("'; DROP TABLE entries; --")), (std::vector<std::int64_t>{}));
  EXPECT_EQ(h->count(), 5);
}

TEST_F(HistoryTest, BlankQueryListsTheNewestUpToTheLimit) {
  for (int i = 0; i < 205; ++i) add("eintrag");
  auto all = h->search("   ");
  ASSERT_EQ(all.size(), 200u);
  EXPECT_EQ(all.front().id, 205);
  EXPECT_EQ(all.back().id, 6);
  EXPECT_EQ(ids(h->search("", 2)), (std::vector<std::int64_t>{205, 204}));
  EXPECT_EQ(h->search("eintrag", 3).size(), 3u);
}

TEST_F(HistoryTest, SafeFromManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        add("thread " + std::to_string(t));
        h->search("thread");
        h->prune(1000);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(h->count(), 200);
  auto all = h->search("", 1000);
  EXPECT_TRUE(
      std::is_sorted(all.begin(), all.end(), [](const Entry& a, const Entry& b) { return a.id > b.id; }));
}

TEST_F(HistoryTest, ClosedStoreRefusesWorkAndCloseTwiceIsHarmless) {
  h->close();
  h->close();
  EXPECT_THROW(h->count(), HistoryError);
  EXPECT_THROW(add("x"), HistoryError);
  EXPECT_EQ(test::read_file(log_file).find("nicht geschlossen"), std::string::npos);
}

// A second connection as another program would open the file; with_lower also gives it the store's
// lower-case function, so that it can run the search as the store did before it had an index.
class Raw {
 public:
  explicit Raw(const fs::path& file, bool with_lower = false) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open failed");
    sqlite3_busy_timeout(db_, 5000);  // the store may be writing a batch of its index
    if (with_lower)
      sqlite3_create_function_v2(db_, "lower_unicode", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                 &lower_sql, nullptr, nullptr, nullptr);
  }
  ~Raw() { sqlite3_close(db_); }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  std::string exec(const std::string& sql) {
    char* err = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
    std::string message = rc == SQLITE_OK ? "" : (err ? err : "error");
    sqlite3_free(err);
    return message;
  }
  // Every row of a query, its columns joined by "|".
  std::vector<std::string> rows(const std::string& sql, const std::vector<std::string>& texts = {},
                                long long number = 0) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db_));
    int i = 1;
    for (const auto& t : texts)
      sqlite3_bind_text(st, i++, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
    if (sqlite3_bind_parameter_count(st) >= i) sqlite3_bind_int64(st, i, number);
    std::vector<std::string> out;
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const auto* v = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
        row += (c ? "|" : "") +
               (v ? std::string(v, static_cast<std::size_t>(sqlite3_column_bytes(st, c))) : "NULL");
      }
      out.push_back(row);
    }
    sqlite3_finalize(st);
    return out;
  }
  // The search as it was: every row's text lower-cased and compared with LIKE.
  std::vector<std::int64_t> scan_search(const std::string& trimmed_query, long long limit) {
    std::vector<std::int64_t> out;
    for (const auto& r : rows("SELECT id FROM entries WHERE lower_unicode(text) LIKE lower_unicode(?)"
                              " ORDER BY id DESC LIMIT ?",
                              {"%" + trimmed_query + "%"}, limit))
      out.push_back(std::stoll(r));
    return out;
  }

 private:
  static void lower_sql(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const std::string r = lower_unicode(
        t ? std::string_view(t, static_cast<std::size_t>(sqlite3_value_bytes(argv[0]))) : std::string_view());
    sqlite3_result_text64(ctx, r.data(), r.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  sqlite3* db_ = nullptr;
};

const std::vector<std::string> TRICKY_TEXTS{
    "Drei Äpfel und eine STRASSE",
    "Große STRAẞE in der Stadt",
    "straße",
    "Rabatt 50 Prozent",
    "50% mehr",
    "a_b",
    "axb",
    "ΣΊΣΥΦΟΣ kam",
    "ΣΟΦΟΣ",
    "σοφος und σοφός",
    "Emoji 😀 hier",
    "😀",
    "😀😀",
    "x",
    "ab",
    "Qu",
    "İstanbul",
    "Zitat \"x\" Ende",
    "AND OR NEAR * ^",
    "Zeile\nZweite Zeile",
    "a\x01"
    "b",
    "x\uFFFEy",
    "\uFFFF",
    "ein \uFFFD ersatz",
    "",
};

struct SearchCase {
  std::string query;  // trimmed
  long long limit = History::DEFAULT_SEARCH_LIMIT;
};

// The search with the index finds exactly the rows the former scan found: queries of one, two,
// three and more characters, wildcards, case pairs, ß/ẞ, Greek final sigma, emoji, FTS syntax; on
// rows old (behind the newest few thousand) and new, indexed and written by another program.
TEST_F(HistoryTest, SearchFindsExactlyWhatTheFullScanFound) {
  h.reset();
  {
    Raw raw(db_file);
    std::string sql = "BEGIN;";
    const auto insert = [&](const std::string& text) {
      std::string quoted;
      for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
      sql += "INSERT INTO entries (created_at, duration, text) VALUES ('2025-03-01T14:05:09', 1, '" + quoted +
             "');";
    };
    for (const auto& t : TRICKY_TEXTS) insert(t);
    // Enough plain rows that the tricky ones above are far behind the newest.
    for (int i = 0; i < 4500; ++i) insert("Eintrag Nummer " + std::to_string(i) + " ohne Besonderheiten");
    for (const auto& t : TRICKY_TEXTS) insert(t);
    ASSERT_EQ(raw.exec(sql + "COMMIT;"), "");
  }
  h = std::make_unique<History>(db_file);
  // Written by another program while the store is open: not yet indexed.
  for (const auto& t : {"Nachzügler 😀 Äpfel", "x", "ΣΟΦΟΣ spät"})
    Raw(db_file).exec(
        std::string("INSERT INTO entries (created_at, duration, text) VALUES ('2025-03-01T14:05:09', 1, '") +
        t + "')");

  // One, two, three and more characters; wildcards; case pairs; ß/ẞ; final sigma; emoji; FTS syntax.
  // clang-format off
  const std::vector<std::string> queries{
      "e", "E", "x", "X", "ä", "Ä", "ß", "ẞ", "ss", "qu", "QU", "50", "50%", "%", "_", "__", "%%",
      "a_b", "a%b", "_b", "straße", "STRAẞE", "strasse", "σοφος", "ΣΟΦΟΣ", "σίσυφος", "ς", "σ", "Σ",
      "😀", "😀😀", "😀😀😀", "i😀", "\"", "\"x\"", "AND", "OR x", "NEAR", "*", "^", "İ", "i̇", "\x01",
      "kommt nicht vor", "Äpfel", "äpfel straße", "d_ei", "'; DROP TABLE entries; --",
      "Nummer 4499", "nummer 44__ ohne", "\nzweite", "\uFFFE", "\uFFFF", "\uFFFD", "x\uFFFF", "\uFFFEy",
      "e_x", "x_e", "ä%ö", "q%u", "e%😀", "Eintrag Nummer 12 ohne Besonderheiten",
      "Drei Äpfel und eine STRASSE"};
  // clang-format on
  std::vector<SearchCase> cases;
  for (const auto& q : queries) cases.push_back({q});
  // Longer than any text, up to 1 000 characters; with and without wildcards.
  cases.push_back({"Eintrag Nummer 1 ohne Besonderheiten und noch viel mehr Text als je ein Eintrag hatte"});
  std::string repeated;
  while (repeated.size() < 1000) repeated += "Eintrag Nummer 7 ohne Besonderheiten ";
  repeated.resize(1000);
  while (repeated.back() == ' ') repeated.pop_back();
  cases.push_back({repeated});
  cases.push_back({"Eintrag Nummer 4321 ohne Besonderheiten"});
  cases.push_back({"eintrag_nummer%ohne%heiten"});
  for (long long limit : {0LL, 10LL, -1LL, std::numeric_limits<long long>::max()})
    for (const char* q : {"e", "x", "ä", "%"}) cases.push_back({q, limit});

  Raw reference(db_file, true);
  // While the index is built (rows scanned) and once it is complete.
  for (bool ready : {false, true}) {
    if (ready) wait_for_index(*h);
    for (const auto& c : cases) {
      const auto expected = reference.scan_search(c.query, c.limit);
      EXPECT_EQ(ids(h->search(c.query, c.limit)), expected)
          << "query " << c.query << " limit " << c.limit << " ready " << ready;
      EXPECT_EQ(ids(h->search("  " + c.query + "\t", c.limit)), expected) << c.query;
    }
  }
  // Past SQLite's LIKE pattern length both refuse, as before.
  EXPECT_THROW(h->search(std::string(50001, 'e')), HistoryError);
  // Hits in old and new rows, so both ways were taken.
  EXPECT_EQ(reference.scan_search("x", -1).size(), 2 * 4 + 1u);
  EXPECT_EQ(reference.scan_search("\uFFFE", -1).size(), 2 * 3u);  // U+FFFE, U+FFFF and U+FFFD alike
  EXPECT_EQ(reference.scan_search("😀", -1).size(), 2 * 3 + 1u);

  // The same after the other program's rows were indexed, some rows removed and one changed.
  h->add(at(2025, 3, 2, 8, 0, 0), 1.0, "Neu: Äpfel 😀 x");
  h->remove(3);
  h->prune(4000);
  Raw(db_file).exec("UPDATE entries SET text = 'jetzt ohne Frucht' WHERE text = 'Nachzügler 😀 Äpfel'");
  wait_for_index(*h);
  for (const auto& c : cases)
    EXPECT_EQ(ids(h->search(c.query, c.limit)), reference.scan_search(c.query, c.limit)) << c.query;
  EXPECT_EQ(reference.exec("INSERT INTO search_index (search_index) VALUES ('integrity-check')"), "");
}

// A history file of the layout before the search index: opening it builds the index in place,
// keeps every row as it was, finds each, and leaves a file other SQLite programs can still read
// and write.
TEST(HistoryOpen, OldFileGetsItsIndexAndKeepsEveryRow) {
  test::TempDir dir;
  const fs::path file = dir / "history.sqlite3";
  {
    Raw raw(file);
    std::string sql =
        "PRAGMA journal_mode=WAL;"
        "CREATE TABLE IF NOT EXISTS entries ("
        " id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " created_at TEXT NOT NULL,"
        " duration REAL NOT NULL,"
        " text TEXT NOT NULL,"
        " language TEXT,"
        " model TEXT,"
        " compute_seconds REAL,"
        " audio_path TEXT);"
        "CREATE INDEX IF NOT EXISTS idx_entries_created ON entries (created_at DESC);"
        "BEGIN;";
    for (int i = 1; i <= 300; ++i)
      sql +=
          "INSERT INTO entries (created_at, duration, text, language, model, compute_seconds, audio_path) "
          "VALUES ("
          "'2025-03-01T14:05:09', " +
          std::to_string(i) + ".5, 'Diktat Nr" + std::to_string(i) + "x über ÄPFEL', " +
          (i % 2 ? "'de', 'parakeet', 0.25, '/a.wav'" : "NULL, NULL, NULL, NULL") + ");";
    sql += "DELETE FROM entries WHERE id % 7 = 0; COMMIT;";
    ASSERT_EQ(raw.exec(sql), "");
  }
  const auto before = Raw(file).rows("SELECT * FROM entries ORDER BY id");
  ASSERT_EQ(before.size(), 258u);
  {
    History h(file);
    EXPECT_EQ(h.count(), 258);
    wait_for_index(h);
    for (int i = 1; i <= 300; ++i) {
      const auto found = ids(h.search("nr" + std::to_string(i) + "X", -1));
      EXPECT_EQ(found, i % 7 ? std::vector<std::int64_t>{i} : std::vector<std::int64_t>{}) << i;
    }
    EXPECT_EQ(h.search("äpfel", -1).size(), 258u);
    EXPECT_EQ(h.add(local_now(), 1.0, "neu"), 301);
  }
  Raw plain(file);  // no lower-case function, as the sqlite3 tool
  auto after = plain.rows("SELECT * FROM entries ORDER BY id");
  after.pop_back();
  EXPECT_EQ(after, before);
  EXPECT_EQ(plain.rows("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_EQ(
      plain.exec("INSERT INTO entries (created_at, duration, text) VALUES ('2025-03-01T14:05:09', 1, 'Von "
                 "außen')"),
      "");
  EXPECT_EQ(plain.exec("DELETE FROM entries WHERE id = 1"), "");
  History h(file);  // a second open changes nothing and takes the outside row in
  wait_for_index(h);
  EXPECT_EQ(h.count(), 259);
  EXPECT_EQ(ids(h.search("AUSSEN")), std::vector<std::int64_t>{});
  EXPECT_EQ(ids(h.search("außen")), std::vector<std::int64_t>{302});
  EXPECT_EQ(ids(h.search("nr1x")), std::vector<std::int64_t>{});
  EXPECT_EQ(plain.rows("SELECT count(*) FROM search_pending"), std::vector<std::string>{"0"});
}

// The lower-cased copies were made with other Unicode rules (an older library): they are made anew.
TEST_F(HistoryTest, IndexOfOtherLowerCasingRulesIsBuiltAnew) {
  wait_for_index(*h);
  const auto id = add("Äpfel");
  h.reset();
  Raw raw(db_file);
  // Trigrams of other rules: the row's own ones are missing from the index.
  ASSERT_EQ(raw.exec("INSERT INTO search_index (search_index, rowid, text) VALUES ('delete', " +
                     std::to_string(id) +
                     ", 'äpfel' || char(1, 1)); UPDATE search_version SET lowering = 'unicode 1.1'"),
            "");
  h = std::make_unique<History>(db_file);
  wait_for_index(*h);
  EXPECT_EQ(ids(h->search("äpfel")), (std::vector<std::int64_t>{id}));
  EXPECT_EQ(ids(h->search("veraltet")), (std::vector<std::int64_t>{}));
  EXPECT_NE(raw.rows("SELECT lowering FROM search_version"), std::vector<std::string>{"unicode 1.1"});
}

TEST_F(HistoryTest, PruneAndClearLeaveTheIndexInStep) {
  for (int i = 1; i <= 6; ++i) add("Zeile " + std::to_string(i) + " 😀");
  EXPECT_EQ(h->prune(std::numeric_limits<long long>::max()), 0);
  EXPECT_EQ(h->prune(6), 0);
  EXPECT_EQ(h->prune(5), 1);
  EXPECT_EQ(ids(h->search("zeile")), (std::vector<std::int64_t>{6, 5, 4, 3, 2}));
  EXPECT_EQ(h->prune(1), 4);
  EXPECT_EQ(ids(h->search("😀")), (std::vector<std::int64_t>{6}));
  h->clear();
  EXPECT_EQ(ids(h->search("zeile")), (std::vector<std::int64_t>{}));
  EXPECT_EQ(add("Zeile danach"), 7);
  EXPECT_EQ(ids(h->search("ZEILE")), (std::vector<std::int64_t>{7}));
  EXPECT_EQ(ids(h->search("e")), (std::vector<std::int64_t>{7}));
  // A new file's index is built in the background; only then is there one to check.
  wait_for_index(*h);
  Raw raw(db_file);
  EXPECT_EQ(raw.exec("INSERT INTO search_index (search_index) VALUES ('integrity-check')"), "");
  EXPECT_EQ(raw.rows("SELECT count(*) FROM search_stale"), std::vector<std::string>{"0"});
}

TEST(HistoryOpen, FileThatIsNoDatabaseIsReportedAndLeftAlone) {
  test::TempDir dir;
  const std::string junk(8192, 'j');
  test::write_file(dir / "history.sqlite3", junk);
  try {
    History h(dir / "history.sqlite3");
    FAIL() << "opened a file that is no database";
  } catch (const HistoryError& e) {
    EXPECT_NE(std::string(e.what()).find("kann nicht geöffnet werden"), std::string::npos) << e.what();
  }
  EXPECT_EQ(test::read_file(dir / "history.sqlite3"), junk);
}

TEST(HistoryOpen, FolderThatCannotBeCreatedFails) {
  test::TempDir dir;
  test::write_file(dir / "datei", "x");
  EXPECT_ANY_THROW(History(dir / "datei" / "history.sqlite3"));
}

TEST(HistoryOpen, UsesTheWriteAheadLog) {
  test::TempDir dir;
  History h(dir / "h.sqlite3");
  h.add(local_now(), 1.0, "x");
  EXPECT_TRUE(fs::exists(dir / "h.sqlite3-wal"));
}

struct PreviewCase {
  std::string text;
  std::string expected;
};

TEST(EntryLabels, PreviewCollapsesWhiteSpaceAndCutsAt90Characters) {
  const std::string ninety_umlauts = [] {
    std::string s;
    for (int i = 0; i < 90; ++i) s += "ä";
    return s;
  }();
  const std::vector<PreviewCase> cases{
      {"  ein\t\tText\r\nmit  Lücken \u00a0 ", "ein Text mit Lücken"},
      {ninety_umlauts, ninety_umlauts},
      {ninety_umlauts + "x", ninety_umlauts.substr(0, 87 * 2) + "..."},
      {std::string(91, 'a'), std::string(87, 'a') + "..."},
      {"", ""},
  };
  for (const auto& c : cases) {
    Entry e;
    e.text = c.text;
    EXPECT_EQ(e.preview(), c.expected) << c.text;
  }
}

TEST(EntryLabels, DurationRoundsHalfToEvenAndDoesNotCapMinutes) {
  const std::vector<std::pair<double, std::string>> cases{{0.5, "0:00"},  {2.5, "0:02"},  {3.5, "0:04"},
                                                          {59.5, "1:00"}, {900, "15:00"}, {3725, "62:05"},
                                                          {0.49, "0:00"}};
  for (const auto& [seconds, label] : cases) {
    Entry e;
    e.duration = seconds;
    EXPECT_EQ(e.duration_label(), label) << seconds;
  }
}

TEST(EntryLabels, IsoDatesParseStrictly) {
  EXPECT_EQ(parse_iso_local("2025-03-01T14:05:09"), at(2025, 3, 1, 14, 5, 9));
  EXPECT_EQ(parse_iso_local("2025-03-01 14:05"), at(2025, 3, 1, 14, 5, 0));
  EXPECT_EQ(parse_iso_local("2025-03-01T14:05:09.123456"), at(2025, 3, 1, 14, 5, 9));
  EXPECT_EQ(parse_iso_local("2025-03-01"), at(2025, 3, 1, 0, 0, 0));
  for (const char* bad :
       {"", "2025-02-30", "2025-3-1", "2025-03-01T25:00", "2025-03-01X14:05", "2025-03-01T14:05:09Z"})
    EXPECT_FALSE(parse_iso_local(bad)) << bad;
}

}  // namespace

namespace {

const char* OLD_LAYOUT =
    "PRAGMA journal_mode=WAL;"
    "CREATE TABLE entries (id INTEGER PRIMARY KEY AUTOINCREMENT, created_at TEXT NOT NULL,"
    " duration REAL NOT NULL, text TEXT NOT NULL, language TEXT, model TEXT, compute_seconds REAL,"
    " audio_path TEXT);"
    "CREATE INDEX idx_entries_created ON entries (created_at DESC);";

std::string insert_rows(int from, int to) {
  std::string sql = "BEGIN;";
  for (int i = from; i <= to; ++i)
    sql += "INSERT INTO entries (created_at, duration, text) VALUES ('2025-03-01T14:05:09', 1, 'Diktat Nr" +
           std::to_string(i) + "x über Äpfel');";
  return sql + "COMMIT;";
}

const std::vector<std::string> PROBES{"nr1x", "nr17x", "äpfel", "x", "nach dem schaden", "e_x", "%"};

// Every probe finds exactly what a scan of the file finds.
void expect_search_as_scan(History& h, const fs::path& file, const std::string& context) {
  Raw reference(file, true);
  for (const auto& q : PROBES)
    EXPECT_EQ(ids(h.search(q, -1)), reference.scan_search(q, -1)) << context << ": " << q;
}

}  // namespace

// Another tool damaged or dropped parts of the index, before the store opened the file or while it
// was open: every dictation is still stored and found, deleting works, and the index is built anew.
TEST_F(HistoryTest, DamagedIndexNeverStopsStoringOrSearching) {
  const std::vector<std::string> damages{
      "DROP TABLE search_index_data",
      "DROP TABLE search_index_idx",
      "DROP TABLE search_index_config",
      "DROP TABLE search_index",
      "DROP TABLE search_pending",
      "DROP TABLE search_stale",
      "DROP TABLE search_version",
      "DROP TRIGGER entries_search_ad",
      "DELETE FROM search_index_data",
      "UPDATE search_index_data SET block = x'00ff00ff'",
      "UPDATE search_index_data SET block = substr(block, 1, length(block) / 2) WHERE id > 10",
      "UPDATE search_index_config SET v = 9 WHERE k = 'version'",
  };
  h.reset();
  for (const auto& damage : damages) {
    for (bool while_open : {false, true}) {
      const std::string context = damage + (while_open ? " (while open)" : " (before open)");
      fs::remove(db_file);
      fs::remove(fs::path(db_file).concat("-wal"));
      fs::remove(fs::path(db_file).concat("-shm"));
      h = std::make_unique<History>(db_file);
      for (int i = 1; i <= 20; ++i) add("Diktat Nr" + std::to_string(i) + "x über Äpfel");
      wait_for_index(*h);
      if (!while_open) h.reset();
      ASSERT_EQ(Raw(db_file).exec(damage), "") << context;
      if (!while_open) h = std::make_unique<History>(db_file);

      const auto added = add("Nach dem Schaden");
      EXPECT_EQ(ids(h->search("nach dem schaden")), std::vector<std::int64_t>{added}) << context;
      h->remove(2);
      EXPECT_EQ(h->prune(15), 5) << context;
      expect_search_as_scan(*h, db_file, context);
      wait_for_index(*h);
      const auto later = add("Und danach");
      EXPECT_EQ(ids(h->search("danach")), std::vector<std::int64_t>{later}) << context;
      expect_search_as_scan(*h, db_file, context + ", rebuilt");
      // Damage the store's connection never stumbles on is repaired at the next start.
      h = std::make_unique<History>(db_file);
      wait_for_index(*h);
      expect_search_as_scan(*h, db_file, context + ", reopened");
      Raw raw(db_file);
      EXPECT_EQ(raw.exec("INSERT INTO search_index (search_index) VALUES ('integrity-check')"), "")
          << context;
      EXPECT_EQ(raw.rows("PRAGMA integrity_check"), std::vector<std::string>{"ok"}) << context;
      // Clearing over the same damage.
      ASSERT_EQ(raw.exec(damage), "") << context;
      h->clear();
      EXPECT_EQ(h->count(), 0) << context;
      const auto after_clear = add("Nach dem Leeren");
      EXPECT_EQ(ids(h->search("leeren")), std::vector<std::int64_t>{after_clear}) << context;
    }
  }
}

// Another program holds the file with a write transaction: the store opens all the same, searches
// by scan, and builds (or completes) its index once the file is free.
TEST_F(HistoryTest, OpensWhileAnotherProgramHoldsTheFile) {
  h.reset();
  for (bool old_layout : {true, false}) {
    const std::string context = old_layout ? "old layout" : "rows waiting";
    fs::remove(db_file);
    fs::remove(fs::path(db_file).concat("-wal"));
    fs::remove(fs::path(db_file).concat("-shm"));
    if (old_layout) {
      ASSERT_EQ(Raw(db_file).exec(OLD_LAYOUT), "");
    } else {
      History(db_file).close();
    }
    ASSERT_EQ(Raw(db_file).exec(insert_rows(1, 30)), "");
    Raw other(db_file);
    ASSERT_EQ(other.exec("BEGIN IMMEDIATE; INSERT INTO entries (created_at, duration, text)"
                         " VALUES ('2025-03-01T14:05:09', 1, 'ungesichert')"),
              "");
    h = std::make_unique<History>(db_file);
    EXPECT_FALSE(h->search_index_ready()) << context;
    EXPECT_EQ(h->count(), 30) << context;
    expect_search_as_scan(*h, db_file, context);
    EXPECT_THROW(add("gesperrt"), HistoryError) << context;  // a real failure: reported, not hidden
    ASSERT_EQ(other.exec("COMMIT"), "");
    wait_for_index(*h);
    EXPECT_EQ(ids(h->search("ungesichert")), std::vector<std::int64_t>{31}) << context;
    expect_search_as_scan(*h, db_file, context + ", indexed");
    h.reset();
  }
  EXPECT_NE(test::read_file(log_file).find("Suchindex der Historie wird im Hintergrund aufgebaut"),
            std::string::npos);
}

// A large history of the layout before the index: the open does not wait for the index, search
// and dictations work while it is built, and the finished index finds the same.
TEST(HistoryOpen, LargeOldFileOpensBeforeItsIndexIsBuilt) {
  test::TempDir dir;
  const fs::path file = dir / "history.sqlite3";
  ASSERT_EQ(Raw(file).exec(std::string(OLD_LAYOUT) + insert_rows(1, 100000)), "");
  History h(file);
  EXPECT_FALSE(h.search_index_ready());
  EXPECT_EQ(h.count(), 100000);
  EXPECT_EQ(ids(h.search("nr99999x", -1)), std::vector<std::int64_t>{99999});
  EXPECT_EQ(h.add(local_now(), 1.0, "während des Aufbaus"), 100001);
  EXPECT_EQ(ids(h.search("während")), std::vector<std::int64_t>{100001});
  wait_for_index(h);
  EXPECT_EQ(ids(h.search("nr99999x", -1)), std::vector<std::int64_t>{99999});
  EXPECT_EQ(ids(h.search("nr1x", -1)), std::vector<std::int64_t>{1});
  EXPECT_EQ(ids(h.search("während")), std::vector<std::int64_t>{100001});
}

// Closing while the index is built stops the build; the next open completes it.
TEST(HistoryOpen, CloseStopsTheBuildAndTheNextOpenCompletesIt) {
  test::TempDir dir;
  const fs::path file = dir / "history.sqlite3";
  ASSERT_EQ(Raw(file).exec(std::string(OLD_LAYOUT) + insert_rows(1, 20000)), "");
  {
    History h(file);
    h.close();
  }
  History h(file);
  wait_for_index(h);
  EXPECT_EQ(ids(h.search("nr12345x", -1)), std::vector<std::int64_t>{12345});
}

// Deleting and pruning leave no piece of the text in the file (index pages included).
TEST_F(HistoryTest, DeletedTextLeavesNoTraceInTheFile) {
  // Characters no other row has: every trigram of the secret is its own.
  const std::string secret = "Жщюэ Ђћџѯ ѱѳѵѷ ӁӃӅ";
  for (bool prune : {false, true}) {
    h.reset();
    fs::remove(db_file);
    h = std::make_unique<History>(db_file);
    if (prune) add(secret);
    for (int i = 0; i < 60; ++i) add("Gewöhnliches Diktat Nummer " + std::to_string(i));
    const auto id = prune ? 0 : add(secret);
    for (int i = 0; i < 20; ++i) add("Noch ein Diktat " + std::to_string(i));
    wait_for_index(*h);
    ASSERT_EQ(ids(h->search("ѱѳѵ")).size(), 1u);
    if (prune) {
      EXPECT_EQ(h->prune(80), 1);
    } else {
      h->remove(id);
    }
    EXPECT_EQ(ids(h->search("ѱѳѵ")), std::vector<std::int64_t>{});
    h->close();
    std::string bytes = test::read_file(db_file);
    if (fs::exists(fs::path(db_file).concat("-wal")))
      bytes += test::read_file(fs::path(db_file).concat("-wal"));
    for (const std::string& form : {secret, lower_unicode(secret)}) {
      std::vector<std::size_t> starts;  // of each character
      for (std::size_t i = 0; i < form.size(); ++i)
        if ((static_cast<unsigned char>(form[i]) & 0xc0) != 0x80) starts.push_back(i);
      starts.push_back(form.size());
      for (std::size_t c = 0; c + 3 < starts.size(); ++c) {
        const std::string piece = form.substr(starts[c], starts[c + 3] - starts[c]);
        EXPECT_EQ(bytes.find(piece), std::string::npos) << (prune ? "prune: " : "remove: ") << piece;
      }
    }
  }
}

// Another program replaces rows under their id (REPLACE INTO / INSERT OR REPLACE, which delete
// the old row without its delete trigger): the search decides on the current text at once.
TEST_F(HistoryTest, OutsideReplaceIsSearchedByTheCurrentText) {
  for (int i = 1; i <= 40; ++i) add("Alter Text " + std::to_string(i) + " mit Birnen");
  wait_for_index(*h);
  for (bool recursive : {false, true}) {
    Raw other(db_file, true);
    if (recursive) {
      ASSERT_EQ(other.exec("PRAGMA recursive_triggers = ON"), "");
    }
    const std::string verb = recursive ? "INSERT OR REPLACE INTO" : "REPLACE INTO";
    for (int id = recursive ? 2 : 1; id <= 40; id += 2)
      ASSERT_EQ(
          other.exec(verb + " entries (id, created_at, duration, text) VALUES (" + std::to_string(id) +
                     ", '2025-03-01T14:05:09', 1, 'Neuer Inhalt " + std::to_string(id) + " mit Kirschen')"),
          "");
    for (const char* q : {"birnen", "alter text 3", "kirschen", "neuer inhalt 4", "text 1", "mit"})
      EXPECT_EQ(ids(h->search(q, -1)), other.scan_search(q, -1)) << q;
  }
  EXPECT_EQ(ids(h->search("birnen")), std::vector<std::int64_t>{});
  wait_for_index(*h);
  EXPECT_EQ(h->search("kirschen", -1).size(), 40u);
  EXPECT_EQ(ids(h->search("birnen")), std::vector<std::int64_t>{});
  Raw raw(db_file);
  EXPECT_EQ(raw.exec("INSERT INTO search_index (search_index) VALUES ('integrity-check')"), "");
}
