#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <thread>

#include "support/test_support.h"
#include "wortfang/app/logging_setup.h"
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
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT created_at, typeof(duration) FROM entries", -1, &st, nullptr), SQLITE_OK);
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
  EXPECT_EQ(test::read_file(log_file).find("Historieneintraege"), std::string::npos);
  EXPECT_EQ(h->prune(3), 2);
  EXPECT_EQ(ids(h->search()), (std::vector<std::int64_t>{5, 4, 3}));
  EXPECT_NE(test::read_file(log_file).find("INFO     [MainThread] wortfang.history: 2 alte Historieneintraege entfernt"),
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
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](const Entry& a, const Entry& b) { return a.id > b.id; }));
}

TEST_F(HistoryTest, ClosedStoreRefusesWorkAndCloseTwiceIsHarmless) {
  h->close();
  h->close();
  EXPECT_THROW(h->count(), HistoryError);
  EXPECT_THROW(add("x"), HistoryError);
  EXPECT_EQ(test::read_file(log_file).find("nicht geschlossen"), std::string::npos);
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
  const std::vector<std::pair<double, std::string>> cases{
      {0.5, "0:00"}, {2.5, "0:02"}, {3.5, "0:04"}, {59.5, "1:00"}, {900, "15:00"}, {3725, "62:05"}, {0.49, "0:00"}};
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
  for (const char* bad : {"", "2025-02-30", "2025-3-1", "2025-03-01T25:00", "2025-03-01X14:05", "2025-03-01T14:05:09Z"})
    EXPECT_FALSE(parse_iso_local(bad)) << bad;
}

}  // namespace
