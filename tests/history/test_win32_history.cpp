// The history database on Windows, where a user's folder often carries umlauts and other letters
// outside the ANSI code page: SQLite takes file names as UTF-8 and must get them so.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "wortfang/base/utf8.h"
#include "wortfang/history/history.h"

using namespace wortfang;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

TEST(Win32History, DatabaseInAFolderWithUmlautsAndEmojiIsCreatedSearchedAndReopened) {
  test::TempDir tmp;
  const fs::path folder = tmp.path() / path_from_utf8("Jürgen 😀") / path_from_utf8("Verlauf ß");
  const fs::path file = folder / "history.sqlite3";
  const LocalTime when = local_days{year{2026} / 12 / 17} + hours{9} + minutes{30};
  std::int64_t id = 0;
  {
    History h(file);
    id = h.add(when, 2.5, "Grüße aus Köln – 😀 und 漢字", "de", "parakeet");
    h.add(when + seconds{1}, 1.0, "ganz etwas anderes");
    ASSERT_EQ(h.count(), 2);
  }
  // The very file under that name, not one under a code-page mangled name beside it.
  ASSERT_TRUE(fs::is_regular_file(file));
  std::vector<std::string> top;
  for (const auto& e : fs::directory_iterator(tmp.path())) top.push_back(utf8_from_path(e.path().filename()));
  EXPECT_EQ(top, std::vector<std::string>{"Jürgen 😀"});

  History again(file);
  EXPECT_EQ(again.count(), 2);
  struct Case {
    const char* query;
    std::size_t hits;
  } cases[] = {{"grüße", 1}, {"KÖLN", 1}, {"😀", 1}, {"漢字", 1}, {"etwas", 1}, {"Jürgen", 0}, {"", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const auto found = again.search(c.query);
    ASSERT_EQ(found.size(), c.hits);
    if (c.hits == 1 && std::string(c.query) != "etwas") EXPECT_EQ(found[0].id, id);
  }
  const auto entry = again.get(id);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->text, "Grüße aus Köln – 😀 und 漢字");
  EXPECT_EQ(entry->created_at, when);
  EXPECT_EQ(entry->timestamp_label(), "17.12.2026 09:30:00");
}

// A database that cannot be opened gives the German message with the full path in UTF-8.
TEST(Win32History, FailureNamesTheFileInUtf8) {
  test::TempDir tmp;
  // The database file itself a folder: SQLite refuses, and the message names it readably.
  const fs::path folder = tmp.path() / path_from_utf8("Ördner 😀");
  fs::create_directories(folder / "history.sqlite3");
  try {
    History h(folder / "history.sqlite3");
    FAIL() << "a folder in place of the database must be refused";
  } catch (const HistoryError& e) {
    EXPECT_NE(std::string(e.what()).find("Historie " + utf8_from_path(folder / "history.sqlite3")),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
