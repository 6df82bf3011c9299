// The floor's system primitives on Windows, on the real Win32 calls.
#include <gtest/gtest.h>

#include <thread>

#include "support/test_support.h"
#include "wortfang/base/logging_setup.h"
#include "wortfang/base/os.h"

using namespace wortfang;
namespace fs = std::filesystem;

TEST(Win32Os, ThreadsKeepTheirWholeNames) {
  EXPECT_TRUE(os::is_main_thread());
  // Names come back whole, non-ASCII letters and all 300 characters included. A fresh thread
  // starts with an empty name, and the log shows exactly the name that was set.
  for (const std::string& name : {std::string("Ton"), std::string("Grüße-Aufnahme"), std::string(300, 'w')}) {
    // The lambda captures name by reference; joining before the next iteration keeps it alive.
    std::thread([&] {
      EXPECT_FALSE(os::is_main_thread());
      EXPECT_EQ(os::thread_name(), "");
      os::set_thread_name(name);
      EXPECT_EQ(os::thread_name(), name);
      EXPECT_EQ(logging::thread_name(), name);
    }).join();
  }
}

TEST(Win32Os, LocalTimeAndNow) {
  const std::time_t before = std::time(nullptr);
  const os::Now now = os::now();
  const std::time_t after = std::time(nullptr);
  std::tm copy = now.local;
  // mktime reads the fields as local time and turns them back into seconds, so they must land
  // between the two readings of time().
  const std::time_t seen = std::mktime(&copy);
  EXPECT_GE(seen, before);
  EXPECT_LE(seen, after);
  EXPECT_GE(now.millisecond, 0);
  EXPECT_LE(now.millisecond, 999);
  const std::tm local = os::local_time(before);
  copy = local;
  // Turning local_time(before) back with mktime must give before itself.
  EXPECT_EQ(std::mktime(&copy), before);
}

TEST(Win32Os, PrivateFilesAndFolders) {
  test::TempDir dir;
  EXPECT_FALSE(os::create_private_file(dir / "neu"));
  EXPECT_TRUE(fs::is_regular_file(dir / "neu"));
  EXPECT_EQ(os::create_private_file(dir / "neu"), std::errc::file_exists);
  EXPECT_EQ(os::create_private_file(dir / "fehlt" / "neu"), std::errc::no_such_file_or_directory);

  // The folder name has non-ASCII letters, so creation, appending and reading below all work on a
  // non-ASCII path.
  EXPECT_FALSE(os::make_private_folder(dir / "Ordner äö"));
  EXPECT_TRUE(fs::is_directory(dir / "Ordner äö"));
  EXPECT_FALSE(os::make_private_folder(dir / "Ordner äö"));  // existing is no error
  EXPECT_EQ(os::make_private_folder(dir / "fehlt" / "ordner"), std::errc::no_such_file_or_directory);

  // Appending from two handles in turn, as two log writers would.
  for (const char* line : {"eins\n", "zwei\n"}) {
    std::FILE* f = os::open_private_append(dir / "Ordner äö" / "log");
    ASSERT_NE(f, nullptr);
    std::fputs(line, f);
    std::fclose(f);
  }
  EXPECT_EQ(test::read_file(dir / "Ordner äö" / "log"), "eins\nzwei\n");
  // errno is cleared first, so a nonzero value afterwards must come from the failed open.
  errno = 0;
  EXPECT_EQ(os::open_private_append(dir / "fehlt" / "log"), nullptr);
  EXPECT_NE(errno, 0);
  EXPECT_EQ(os::file_permissions(dir / "fehlt"), std::nullopt);
  // For an existing file, file_permissions gives some value; only its owner-write bit is checked
  // later.
  EXPECT_NE(os::file_permissions(dir / "neu"), std::nullopt);
}

TEST(Win32Os, DurableWriteGivesContentAndReadOnlyOrLeavesNothing) {
  test::TempDir dir;
  os::write_durably(dir / "a", "Inhalt\r\n", fs::perms(0644));
  EXPECT_EQ(test::read_file(dir / "a"), "Inhalt\r\n");
  // Without the owner's write bit the file turns read-only, and a later write still replaces it.
  os::write_durably(dir / "a", "fest", fs::perms(0400));
  EXPECT_EQ(test::read_file(dir / "a"), "fest");
  // Asking for 0400 leaves the file without owner write. The 3 MiB write that follows (3 << 20 =
  // 3145728 bytes) must still replace the file, and its 0600 brings owner write back.
  const auto perms = os::file_permissions(dir / "a");
  ASSERT_TRUE(perms);
  EXPECT_EQ(*perms & fs::perms::owner_write, fs::perms::none);
  os::write_durably(dir / "a", std::string(3 << 20, 'x'), fs::perms(0600));
  EXPECT_EQ(fs::file_size(dir / "a"), 3u << 20);
  EXPECT_NE(*os::file_permissions(dir / "a") & fs::perms::owner_write, fs::perms::none);
  os::flush_folder(dir.path());

  try {
    // The error names the requested path and carries the missing-folder code.
    os::write_durably(dir / "fehlt" / "b", "x", fs::perms(0600));
    ADD_FAILURE() << "no error";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(e.path1(), dir / "fehlt" / "b");
  }
  // A folder in the file's place cannot be written and stays.
  fs::create_directory(dir / "ordner");
  EXPECT_THROW(os::write_durably(dir / "ordner", "x", fs::perms(0600)), fs::filesystem_error);
  EXPECT_TRUE(fs::is_directory(dir / "ordner"));
}
