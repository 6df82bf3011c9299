// SQLite's result codes in German, and the reason a failed call on a real connection gives.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "support/test_support.h"
#include "wortfang/history/history.h"
#include "wortfang/history/sqlite_texts.h"

namespace wortfang::test {
namespace {

TEST(SqliteTexts, CodesInGerman) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {SQLITE_IOERR, "Ein-/Ausgabefehler beim Zugriff auf die Datenbankdatei"},
      {SQLITE_IOERR_WRITE, "Schreibfehler in der Datenbankdatei"},
      // An extended code without a text of its own reads as its primary code.
      {SQLITE_IOERR_SHMOPEN, "Ein-/Ausgabefehler beim Zugriff auf die Datenbankdatei"},
      {SQLITE_BUSY, "Datenbank ist von einem anderen Programm gesperrt"},
      {SQLITE_FULL, "Datenträger oder Datenbank ist voll"},
      {SQLITE_CORRUPT, "Datenbankdatei ist beschädigt"},
      {SQLITE_CORRUPT_VTAB, "der Suchindex der Datenbank ist beschädigt"},
      {SQLITE_NOTADB, "Datei ist keine Datenbank"},
      {SQLITE_READONLY, "Datenbank ist schreibgeschützt"},
      {SQLITE_CANTOPEN, "Datenbankdatei lässt sich nicht öffnen"},
      {SQLITE_ERROR, "die Datenbank hat nicht den erwarteten Aufbau"},
      {99, "Datenbankfehler 99"},
      {-1, "Datenbankfehler -1"},
  };
  for (const auto& c : cases) EXPECT_EQ(sqlite_texts::text(c.code), c.text) << c.code;
}

TEST(SqliteTexts, ReasonKeepsSqlitesOwnWordsAfterTheGerman) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  EXPECT_NE(sqlite3_exec(db, "SELECT * FROM search_pending", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite_texts::reason(db),
            "die Datenbank hat nicht den erwarteten Aufbau (no such table: search_pending)");
  sqlite3_close(db);
  EXPECT_EQ(sqlite_texts::reason(nullptr), "keine Verbindung zur Datenbank");
}

// What the start's message box shows when the history file is no database.
TEST(SqliteTexts, HistoryThatCannotBeOpenedSaysWhyInGerman) {
  TempDir dir;
  write_file(dir / "history.sqlite3", std::string(8192, 'j'));
  try {
    History h(dir / "history.sqlite3");
    FAIL() << "opened a file that is no database";
  } catch (const HistoryError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Historie " + (dir / "history.sqlite3").string() +
                  " kann nicht geöffnet werden: Datei ist keine Datenbank (file is not a "
                  "database)");
  }
}

}  // namespace
}  // namespace wortfang::test
