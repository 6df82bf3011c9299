/*
 * Checks the logging layer end to end through the log file it writes. That covers the line layout,
 * how level names are read, switching to a new file, size-based rotation, and how an exception
 * that ends a thread or the program gets reported. Each test calls setup_logging on a file in the
 * fixture's temporary folder, logs through get_logger, and reads the file back. The fixture then
 * shuts logging down so that the next test's setup starts from nothing.
 */
#include <gtest/gtest.h>

#include <regex>

#include "support/test_support.h"
#include "wortfang/app/error.h"
#include "wortfang/app/logging_setup.h"
#include "wortfang/app/threads.h"

using namespace wortfang;
namespace fs = std::filesystem;

namespace {
// Gives the tests an error kind that can be thrown with a message; the crash test expects its
// name, TestFault, to appear in the report.
WORTFANG_ERROR_KIND(TestFault);

struct LoggingTest : ::testing::Test {
  test::TempDir dir;
  // The destructor body runs before the member dir is destroyed, so the log file is released
  // before the temporary folder goes away.
  ~LoggingTest() override { logging::shutdown_logging(); }
};
}  // namespace

TEST_F(LoggingTest, LineLayoutWithPaddedLevelThreadAndLogger) {
  auto file = dir / "logs" / "protokoll.log";
  // The folder "logs" does not exist yet, so setup must create it; 1048576 is 1024 × 1024 bytes
  // per file, with 5 backups.
  logging::setup_logging(file, "INFO", 1048576, 5);
  logging::get_logger("app").info("Wörterbuch: {} Ersetzung(en)", 2);
  // DEBUG is below the INFO threshold, so this text must never reach the file.
  logging::get_logger("app").debug("unsichtbar");
  // get_logger prefixes the name, so "recorder" appears as wortfang.recorder, and the thread's own
  // name fills the brackets.
  auto t = NamedThread::start("Worker", [] { logging::get_logger("recorder").warning("w"); });
  ASSERT_TRUE(t.wait_for(5));
  std::string text = test::read_file(file);
  // The level is left-aligned in eight columns plus a space: "INFO" gets five spaces, "WARNING"
  // two, "CRITICAL" one; every line ends in CR LF.
  std::regex line1(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} INFO     \[MainThread\] wortfang\.app: Wörterbuch: 2 Ersetzung\(en\)\r\n)");
  EXPECT_TRUE(std::regex_search(text, line1)) << text;
  EXPECT_NE(text.find("WARNING  [Worker] wortfang.recorder: w\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("unsichtbar"), std::string::npos);
}

TEST_F(LoggingTest, LevelNamesIgnoreCaseAndUnknownGivesInfo) {
  EXPECT_EQ(logging::parse_level("debug"), logging::Level::Debug);
  EXPECT_EQ(logging::parse_level("Warning"), logging::Level::Warning);
  // Any name that is not a known level falls back to Info rather than failing.
  EXPECT_EQ(logging::parse_level("verbose"), logging::Level::Info);
  auto file = dir / "a.log";
  logging::setup_logging(file, "debug");
  logging::get_logger("x").debug("sichtbar");
  EXPECT_NE(test::read_file(file).find("sichtbar"), std::string::npos);
}

TEST_F(LoggingTest, SecondSetupWritesOnlyToTheNewFile) {
  auto a = dir / "a.log", b = dir / "b.log";
  logging::setup_logging(a);
  logging::get_logger("x").info("eins");
  // The second setup replaces the first target; b lacking "eins" shows that nothing logged earlier
  // is carried into the new file.
  logging::setup_logging(b);
  logging::get_logger("x").info("zwei");
  EXPECT_EQ(test::read_file(a).find("zwei"), std::string::npos);
  EXPECT_NE(test::read_file(b).find("zwei"), std::string::npos);
  EXPECT_EQ(test::read_file(b).find("eins"), std::string::npos);
}

TEST_F(LoggingTest, RotationRaisesTinyLimitsAndNeverKeepsMoreBackups) {
  auto file = dir / "protokoll.log";
  logging::setup_logging(file, "INFO", 1000, 0);  // raised to 16384 bytes and one backup
  std::string filler(200, 'x');
  // About 400 × 250 bytes is roughly 100 KB, so the 16384-byte limit rolls over several times
  // while only .1 may ever exist.
  for (int i = 0; i < 400; ++i) logging::get_logger("x").info("{}", filler);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(fs::exists(dir / "protokoll.log.1"));
  EXPECT_FALSE(fs::exists(dir / "protokoll.log.2"));
  EXPECT_LE(fs::file_size(file), 16384u);
  EXPECT_GT(fs::file_size(dir / "protokoll.log.1"), 15000u);

  // About 3000 × 250 bytes is roughly 750 KB, enough rollovers to fill all five backups and prove
  // that a sixth is never kept.
  logging::setup_logging(file, "INFO", 16384, 5);
  for (int i = 0; i < 3000; ++i) logging::get_logger("x").info("{}", filler);
  for (int n = 1; n <= 5; ++n) EXPECT_TRUE(fs::exists(dir / ("protokoll.log." + std::to_string(n)))) << n;
  EXPECT_FALSE(fs::exists(dir / "protokoll.log.6"));
}

TEST_F(LoggingTest, ExceptionEndingANamedThreadIsLoggedWithDetails) {
  auto file = dir / "a.log";
  logging::setup_logging(file);
  auto t = NamedThread::start("Worker", [] { throw TestFault("kaputt"); });
  ASSERT_TRUE(t.wait_for(5));
  // Ending a thread with ThreadExit must log nothing, which is checked by "Leise" being absent
  // from the file.
  auto quiet = NamedThread::start("Leise", [] { throw ThreadExit{}; });
  ASSERT_TRUE(quiet.wait_for(5));
  std::string text = test::read_file(file);
  EXPECT_NE(text.find("CRITICAL [Worker] root: Unbehandelte Ausnahme im Thread Worker\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Meldung: kaputt"), std::string::npos);
  EXPECT_NE(text.find("TestFault"), std::string::npos);
  // The report carries the source location of the throw, given as this test file's path followed
  // by a line.
  EXPECT_NE(text.find("Ort: tests/app/test_logging.cpp:"), std::string::npos) << text;
  EXPECT_EQ(text.find("Leise"), std::string::npos);
}

TEST_F(LoggingTest, UncaughtErrorOnTheMainThreadIsLoggedAtCritical) {
  auto file = dir / "a.log";
  // EXPECT_EXIT runs the block in a child process that must exit with code 1; the parent then
  // reads the file the child's terminate handling wrote.
  EXPECT_EXIT(
      {
        logging::setup_logging(file);
        try {
          throw TestFault("am Ende");
        } catch (...) {
          std::terminate();  // what the runtime does with an exception nobody catches
        }
      },
      ::testing::ExitedWithCode(1), "");
  std::string text = test::read_file(file);
  EXPECT_NE(text.find("CRITICAL [MainThread] root: Unbehandelte Ausnahme\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Meldung: am Ende"), std::string::npos);
}
