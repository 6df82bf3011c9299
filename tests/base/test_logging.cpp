/*
 * Checks the file logging that setup_logging builds: the layout of each line, level names,
 * switching to a new file, size-based rotation, records of exceptions that end a thread or the
 * program, file and folder rights, and the fallback to stderr when the file cannot be opened or
 * written. Each test sets logging up inside the fixture's temporary folder, and the fixture shuts
 * it down afterwards so that no test writes into another's files.
 */
#include <gtest/gtest.h>

#include <regex>

#include "support/test_support.h"
#include "wortfang/base/error.h"
#include "wortfang/base/logging_setup.h"
#include "wortfang/base/threads.h"

using namespace wortfang;
namespace fs = std::filesystem;

namespace {
WORTFANG_ERROR_KIND(TestFault);

// The destructor body runs before the members are destroyed, so logging is shut down and lets go
// of its files before the temporary folder is removed.
struct LoggingTest : ::testing::Test {
  test::TempDir dir;
  ~LoggingTest() override { logging::shutdown_logging(); }
};
}  // namespace

// Levels are padded to eight characters plus a space, the thread name stands in brackets with the
// main thread as MainThread, and logger names get the wortfang. prefix; the timestamp has
// milliseconds after a comma.
TEST_F(LoggingTest, LineLayoutWithPaddedLevelThreadAndLogger) {
  auto file = dir / "logs" / "protokoll.log";
  logging::setup_logging(file, "INFO", 1048576, 5);
  logging::get_logger("app").info("Wörterbuch: {} Ersetzung(en)", 2);
  // Below the INFO threshold, so it must not reach the file.
  logging::get_logger("app").debug("unsichtbar");
  // The record must carry the name given to NamedThread.
  auto t = NamedThread::start("Worker", [] { logging::get_logger("recorder").warning("w"); });
  // Waiting for the thread makes sure its warning is in the file before the file is read.
  ASSERT_TRUE(t.wait_for(5));
  std::string text = test::read_file(file);
  std::regex line1(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} INFO     \[MainThread\] wortfang\.app: Wörterbuch: 2 Ersetzung\(en\)\n)");
  EXPECT_TRUE(std::regex_search(text, line1)) << text;
  EXPECT_NE(text.find("WARNING  [Worker] wortfang.recorder: w\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("unsichtbar"), std::string::npos);
}

TEST_F(LoggingTest, LevelNamesIgnoreCaseAndUnknownGivesInfo) {
  EXPECT_EQ(logging::parse_level("debug"), logging::Level::Debug);
  EXPECT_EQ(logging::parse_level("Warning"), logging::Level::Warning);
  // An unknown name falls back to Info rather than failing.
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
  // A second setup replaces the first file: later records go only to b, and b holds nothing from
  // before.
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
  // Each line is over 200 characters, so 400 lines far exceed 16384 bytes and rotate several
  // times, yet only one backup may remain.
  for (int i = 0; i < 400; ++i) logging::get_logger("x").info("{}", filler);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(fs::exists(dir / "protokoll.log.1"));
  EXPECT_FALSE(fs::exists(dir / "protokoll.log.2"));
  EXPECT_LE(fs::file_size(file), 16384u);
  // The backup was rotated out when nearly full, which shows the limit in force is 16384 and not
  // 1000.
  EXPECT_GT(fs::file_size(dir / "protokoll.log.1"), 15000u);

  logging::setup_logging(file, "INFO", 16384, 5);
  // 3000 lines of over 200 bytes come to more than 600 kB, enough for more than five rotations, so
  // exactly five backups must exist.
  for (int i = 0; i < 3000; ++i) logging::get_logger("x").info("{}", filler);
  for (int n = 1; n <= 5; ++n) EXPECT_TRUE(fs::exists(dir / ("protokoll.log." + std::to_string(n)))) << n;
  EXPECT_FALSE(fs::exists(dir / "protokoll.log.6"));
}

TEST_F(LoggingTest, ExceptionEndingANamedThreadIsLoggedWithDetails) {
  auto file = dir / "a.log";
  logging::setup_logging(file);
  // TestFault escapes the thread body and must be logged at CRITICAL with its message, its type
  // and where it was thrown; ThreadExit ends a thread silently, so Leise must not appear.
  auto t = NamedThread::start("Worker", [] { throw TestFault("kaputt"); });
  ASSERT_TRUE(t.wait_for(5));
  auto quiet = NamedThread::start("Leise", [] { throw ThreadExit{}; });
  ASSERT_TRUE(quiet.wait_for(5));
  std::string text = test::read_file(file);
  EXPECT_NE(text.find("CRITICAL [Worker] root: Unbehandelte Ausnahme im Thread Worker\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("Meldung: kaputt"), std::string::npos);
  EXPECT_NE(text.find("TestFault"), std::string::npos);
  EXPECT_NE(text.find("Ort: tests/base/test_logging.cpp:"), std::string::npos) << text;
  EXPECT_EQ(text.find("Leise"), std::string::npos);
}

TEST_F(LoggingTest, UncaughtErrorOnTheMainThreadIsLoggedAtCritical) {
  auto file = dir / "a.log";
  // The statement runs in a child process whose terminate path must log the exception and exit
  // with code 1; the parent then reads the file the child wrote.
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
  EXPECT_NE(text.find("CRITICAL [MainThread] root: Unbehandelte Ausnahme\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Meldung: am Ende"), std::string::npos);
}

TEST_F(LoggingTest, LinesAndErrorDetailsEndWithTheSystemsLineEnd) {
  auto file = dir / "a.log";
  logging::setup_logging(file);
  try {
    // A message with an embedded newline; the details follow it on indented lines, and every line
    // must end in a plain newline with no carriage return.
    throw TestFault("zwei\nZeilen");
  } catch (...) {
    logging::get_logger("x").exception(logging::Level::Error, "mit Details");
  }
  const std::string text = test::read_file(file);
  EXPECT_EQ(text.find('\r'), std::string::npos) << text;
  EXPECT_NE(text.find("mit Details\n  Art: "), std::string::npos) << text;
  EXPECT_EQ(text.back(), '\n');
}

using test::mode_of;

TEST_F(LoggingTest, FilesAndNewFoldersAreTheOwnersAlone) {
  auto file = dir / "neu" / "logs" / "protokoll.log";
  logging::setup_logging(file, "INFO", 16384, 2);
  std::string filler(500, 'x');
  // 100 lines of over 500 characters pass 16384 bytes at least twice, so both backups exist and
  // each must be 0600 like the live file.
  for (int i = 0; i < 100; ++i) logging::get_logger("x").info("{}", filler);
  for (const auto& p : {file, fs::path(file.string() + ".1"), fs::path(file.string() + ".2")}) {
    ASSERT_TRUE(fs::exists(p)) << p;
    EXPECT_EQ(mode_of(p), 0600u) << p;
  }
  EXPECT_EQ(mode_of(dir / "neu"), 0700u);
  EXPECT_EQ(mode_of(dir / "neu" / "logs"), 0700u);
}

TEST_F(LoggingTest, FoldersThatExistKeepTheirRights) {
  fs::create_directories(dir / "da");
  fs::permissions(dir / "da", fs::perms(0755));
  logging::setup_logging(dir / "da" / "logs" / "protokoll.log");
  // An existing folder keeps its 0755; only the folder that setup creates gets 0700.
  EXPECT_EQ(mode_of(dir / "da"), 0755u);
  EXPECT_EQ(mode_of(dir / "da" / "logs"), 0700u);
}

// One path that cannot serve as a log file; name becomes the suffix of the test's name.
struct UnusableLog {
  const char* name;
  const char* file;  // below the temp folder, where "datei" is a regular file and "ordner" a folder
};

class LogCannotBeOpened : public LoggingTest, public ::testing::WithParamInterface<UnusableLog> {};

// A failed setup throws and leaves records on stderr; a later good setup brings them back to its
// file, and stderr stays quiet.
TEST_P(LogCannotBeOpened, ThrowsAndRecordsGoToStderrUntilAGoodSetup) {
  test::write_file(dir / "datei", "x");
  fs::create_directories(dir / "ordner");
  const auto bad = dir / GetParam().file;
  EXPECT_THROW(logging::setup_logging(bad), fs::filesystem_error);
  ::testing::internal::CaptureStderr();
  logging::get_logger("app").error("weiter ohne Datei");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ERROR    [MainThread] wortfang.app: weiter ohne Datei"), std::string::npos) << err;

  const auto good = dir / "gut.log";
  logging::setup_logging(good);
  ::testing::internal::CaptureStderr();
  logging::get_logger("app").info("wieder in der Datei");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(test::read_file(good).find("wieder in der Datei"), std::string::npos);
}

// Three ways to fail: a folder in the file's place, a regular file as the parent, and a regular
// file two levels up.
INSTANTIATE_TEST_SUITE_P(Cases, LogCannotBeOpened,
                         ::testing::Values(UnusableLog{"FileIsAFolder", "ordner"},
                                           UnusableLog{"ParentIsAFile", "datei/protokoll.log"},
                                           UnusableLog{"GrandparentIsAFile", "datei/logs/protokoll.log"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoggingTest, AFileThatCannotTakeMoreSendsTheRecordsToStderr) {
  auto file = dir / "a.log";
  logging::setup_logging(file);
  logging::get_logger("app").info("noch Platz");
  const auto size = fs::file_size(file);
  ::testing::internal::CaptureStderr();
  {
    // The limit holds the file at its present size, so the warning cannot be written and must go
    // to stderr instead, not into the file.
    test::FileSizeLimit full(size);
    logging::get_logger("app").warning("Platte voll");
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("wortfang.app: Platte voll"), std::string::npos) << err;
  EXPECT_EQ(test::read_file(file).find("Platte voll"), std::string::npos);
}

// Reasons for errc values that writing files and pipes commonly meets, each mapped to its German
// text.
TEST_F(LoggingTest, GermanReasonsForTheCommonFileErrors) {
  EXPECT_EQ(logging::german_reason(std::make_error_code(std::errc::no_space_on_device)),
            "kein Speicherplatz mehr auf dem Datenträger");
  EXPECT_EQ(logging::german_reason(std::make_error_code(std::errc::is_a_directory)),
            "der Pfad ist ein Ordner");
  EXPECT_EQ(logging::german_reason(std::make_error_code(std::errc::permission_denied)), "keine Berechtigung");
  EXPECT_EQ(logging::german_reason(std::make_error_code(std::errc::broken_pipe)),
            "Verbindung zum Empfänger unterbrochen");
}
