// The floor's system primitives: thread names, local time, private files and durable writes.
#include <gtest/gtest.h>

#include <thread>

#include "support/test_support.h"
#include "wortfang/base/logging_setup.h"
#include "wortfang/base/os.h"

using namespace wortfang;
namespace fs = std::filesystem;

namespace {

// Runs `body` on a thread of its own and waits for it.
template <class F>
void on_other_thread(F body) {
  // Joining before returning means every check inside body has run before the caller moves on, and
  // anything the lambda captured by reference is still alive.
  std::thread t(body);
  t.join();
}

}  // namespace

TEST(OsThreads, NamesAreCutToWhatTheSystemKeeps) {
  // The test itself runs on the main thread, and the checks on the log's own name at the end rely
  // on that.
  EXPECT_TRUE(os::is_main_thread());
  struct Case {
    std::string given, kept;
  };
  // Each case is named on a fresh thread, so no name carries from one case into the next. A
  // 16-character name and a 300-character name both come back cut to their first 15 characters,
  // and an empty name reads back as empty.
  const std::vector<Case> cases{
      {"", ""},
      {"Ton", "Ton"},
      {"FuenfzehnZeiche", "FuenfzehnZeiche"},
      {"SechzehnZeichen!", "SechzehnZeichen"},
      {std::string(300, 'w'), std::string(15, 'w')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    // The lambda captures c by reference, which is sound only because on_other_thread joins before
    // the loop advances.
    on_other_thread([&] {
      EXPECT_FALSE(os::is_main_thread());
      os::set_thread_name(c.given);
      EXPECT_EQ(os::thread_name(), c.kept);
    });
  }
  // A thread named by the system only shows under that name in the log; one without a name as "?".
  on_other_thread([] {
    os::set_thread_name("fremd");
    EXPECT_EQ(logging::thread_name(), "fremd");
  });
  on_other_thread([] {
    os::set_thread_name("");
    EXPECT_EQ(logging::thread_name(), "?");
  });
  // Back on the main thread, the log shows its fixed main name, not any name set on the threads
  // above.
  EXPECT_EQ(logging::thread_name(), logging::MAIN_THREAD_NAME);
}

TEST(OsTime, LocalTimeFollowsTheZone) {
  // TZ is pinned to UTC and tzset rereads it, so local time at second 0 is the epoch itself: year
  // 70, counted from 1900, and hour 0.
  test::EnvGuard tz("TZ", "UTC");
  tzset();
  const std::tm epoch = os::local_time(0);
  EXPECT_EQ(epoch.tm_year, 70);
  EXPECT_EQ(epoch.tm_hour, 0);
  {
    test::EnvGuard berlin("TZ", "Europe/Berlin");
    tzset();
    // Berlin is one hour ahead in winter, so second 0 reads as 01:00. It is two hours ahead in
    // summer, so midnight UTC on the July date reads as 02:00.
    EXPECT_EQ(os::local_time(0).tm_hour, 1);
    EXPECT_EQ(os::local_time(1719792000).tm_hour, 2);  // 2024-07-01 00:00 UTC, summer time
  }
  // After the inner guard restores TZ to UTC, tzset must run again or the C library keeps using
  // the Berlin rules.
  tzset();
  const std::time_t before = std::time(nullptr);
  const os::Now now = os::now();
  const std::time_t after = std::time(nullptr);
  std::tm copy = now.local;
  // timegm reads the fields as UTC, which matches local time here only because TZ is UTC.
  // Bracketing with time() before and after keeps the check true even if a second ticks over
  // during the call.
  const std::time_t seen = timegm(&copy);
  EXPECT_GE(seen, before);
  EXPECT_LE(seen, after);
  EXPECT_GE(now.millisecond, 0);
  EXPECT_LE(now.millisecond, 999);
}

TEST(OsFiles, PrivateFilesAndFolders) {
  test::TempDir dir;
  // An error code that is false means success, and the new file gets mode 0600. A second call on
  // the same path reports file_exists rather than reusing the file, and a missing parent folder is
  // not created.
  EXPECT_FALSE(os::create_private_file(dir / "neu"));
  EXPECT_EQ(test::mode_of(dir / "neu"), 0600u);
  EXPECT_EQ(os::create_private_file(dir / "neu"), std::errc::file_exists);
  EXPECT_EQ(os::create_private_file(dir / "fehlt" / "neu"), std::errc::no_such_file_or_directory);

  EXPECT_FALSE(os::make_private_folder(dir / "ordner"));
  EXPECT_EQ(test::mode_of(dir / "ordner"), 0700u);
  fs::permissions(dir / "ordner", fs::perms(0755), fs::perm_options::replace);
  // make_private_folder on an existing folder succeeds without touching its rights, as the widened
  // 0755 shows.
  EXPECT_FALSE(os::make_private_folder(dir / "ordner"));
  EXPECT_EQ(test::mode_of(dir / "ordner"), 0755u);  // what exists stays as it is
  EXPECT_EQ(os::make_private_folder(dir / "fehlt" / "ordner"), std::errc::no_such_file_or_directory);

  // Two separate opens append rather than truncate, so both lines survive in order, and the file
  // keeps the 0600 it got when first created.
  for (int round = 1; round <= 2; ++round) {
    std::FILE* f = os::open_private_append(dir / "log");
    ASSERT_NE(f, nullptr);
    std::fputs(round == 1 ? "eins\n" : "zwei\n", f);
    std::fclose(f);
  }
  EXPECT_EQ(test::read_file(dir / "log"), "eins\nzwei\n");
  EXPECT_EQ(test::mode_of(dir / "log"), 0600u);
  // With its parent folder missing, open_private_append returns null instead of creating folders.
  EXPECT_EQ(os::open_private_append(dir / "fehlt" / "log"), nullptr);

  EXPECT_EQ(os::file_permissions(dir / "log"), fs::perms(0600));
  // file_permissions gives no value for a path that does not exist.
  EXPECT_EQ(os::file_permissions(dir / "fehlt"), std::nullopt);
}

TEST(OsFiles, DurableWriteGivesContentAndRightsOrLeavesNothing) {
  test::TempDir dir;
  os::write_durably(dir / "a", "Inhalt", fs::perms(0640));
  EXPECT_EQ(test::read_file(dir / "a"), "Inhalt");
  EXPECT_EQ(test::mode_of(dir / "a"), 0640u);
  // A second durable write replaces the content and narrows the mode from 0640 to 0600. An empty
  // string leaves an empty file, not a missing one.
  os::write_durably(dir / "a", "", fs::perms(0600));
  EXPECT_EQ(test::read_file(dir / "a"), "");
  EXPECT_EQ(test::mode_of(dir / "a"), 0600u);
  os::flush_folder(dir.path());
  os::flush_folder(dir / "fehlt");  // no error where nothing can be flushed

  try {
    // The thrown filesystem_error names the requested path and carries the missing-folder code.
    os::write_durably(dir / "fehlt" / "b", "x", fs::perms(0600));
    ADD_FAILURE() << "no error";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(e.path1(), dir / "fehlt" / "b");
  }

  // A write the disk cannot take removes the half-written file.
  {
    // Under FileSizeLimit(4096) the 100000-byte write fails partway. The message names the write
    // step, and afterwards no file of that name is left.
    test::FileSizeLimit limit(4096);
    try {
      os::write_durably(dir / "gross", std::string(100000, 'x'), fs::perms(0600));
      ADD_FAILURE() << "no error";
    } catch (const fs::filesystem_error& e) {
      EXPECT_NE(std::string(e.what()).find("write"), std::string::npos) << e.what();
    }
  }
  EXPECT_FALSE(fs::exists(dir / "gross"));
}
