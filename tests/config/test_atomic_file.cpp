// Replacing files we own, keeping a file beside itself, and the owner-only data folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include "support/test_support.h"
#include "wortfang/base/atomic_file.h"
#include "wortfang/config/config.h"
#include "wortfang/config/data_folder.h"

using namespace wortfang;
namespace fs = std::filesystem;
using test::mode_of;

namespace {

// Each test gets a fresh temporary folder. tmp is the neighbouring name the tests expect to be
// gone after every replacement, whether it succeeds or fails.
struct AtomicFileTest : ::testing::Test {
  test::TempDir dir;
  fs::path file = dir / "config.toml";
  fs::path tmp = dir / "config.toml.tmp";
};

// A stale, world-readable temporary file neither blocks the replacement nor survives it. A file
// that did not exist before is created with 0600.
TEST_F(AtomicFileTest, NewFilesAndTheirTemporaryFileAreTheOwnersAlone) {
  test::write_file(tmp, "alt");  // left behind by an older version, readable by all
  fs::permissions(tmp, fs::perms(0644));
  replace_file_atomically(file, "neu");
  EXPECT_EQ(test::read_file(file), "neu");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_FALSE(fs::exists(tmp));
}

// A file that already exists keeps its mode, here 0640, across the replacement instead of being
// reset to 0600.
TEST_F(AtomicFileTest, AReplacedFileKeepsTheRightsItsOwnerGaveIt) {
  test::write_file(file, "alt");
  fs::permissions(file, fs::perms(0640));
  replace_file_atomically(file, "neu");
  EXPECT_EQ(mode_of(file), 0640u);
}

// A full disk at every size: before the first byte, in the middle, at the last byte.
class FullDisk : public AtomicFileTest, public ::testing::WithParamInterface<unsigned long long> {};

// At every limit in 0, 1, 2048 and 4095 bytes, writing 4096 bytes throws. The old content stays
// and the temporary file is removed.
TEST_P(FullDisk, LeavesTheOldFileAndNoTemporaryFile) {
  test::write_file(file, "vorher");
  const std::string bytes(4096, 'x');
  {
    test::FileSizeLimit full(GetParam());
    EXPECT_THROW(replace_file_atomically(file, bytes), fs::filesystem_error);
  }
  EXPECT_EQ(test::read_file(file), "vorher");
  EXPECT_FALSE(fs::exists(tmp));
}

INSTANTIATE_TEST_SUITE_P(Sizes, FullDisk, ::testing::Values(0ull, 1ull, 2048ull, 4095ull));

// With APPDATA pointing at the temporary folder and no room to write, loading a config that does
// not exist throws ConfigError and leaves neither the file nor its temporary.
TEST_F(AtomicFileTest, FirstStartOnAFullDiskLeavesNoFileBehind) {
  test::EnvGuard appdata("APPDATA", dir.path().string());
  {
    test::FileSizeLimit full(0);
    EXPECT_THROW(Config::load(file), ConfigError);
  }
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(tmp));
}

TEST_F(AtomicFileTest, KeptBesideUnderADatedNameThatNeverOverwritesAnEarlierOne) {
  test::write_file(file, "kaputt 'eins");
  // The kept name is the file name, then .defekt-, eight digits, a dash and six digits, in the
  // same folder. Two calls straight after each other still get different names, and the source
  // stays in place with its content.
  const auto first = keep_beside(file, "defekt");
  EXPECT_TRUE(std::regex_match(first.filename().string(), std::regex(R"(config\.toml\.defekt-\d{8}-\d{6})")))
      << first;
  EXPECT_EQ(first.parent_path(), dir.path());
  replace_file_atomically(file, "kaputt 'zwei");
  const auto second = keep_beside(file, "defekt");
  const auto third = keep_beside(file, "defekt");
  EXPECT_NE(second, first);
  EXPECT_NE(third, second);
  EXPECT_EQ(test::read_file(first), "kaputt 'eins");
  EXPECT_EQ(test::read_file(second), "kaputt 'zwei");
  EXPECT_EQ(test::read_file(file), "kaputt 'zwei");

  // The kept file is 0600. Later writes to the original, atomic or in place, leave it unchanged,
  // so it is a separate file and not a link.
  EXPECT_EQ(mode_of(second), 0600u);

  // Neither the next replacement nor an edit in place reaches the kept file.
  replace_file_atomically(file, "neu");
  test::write_file(file, "von Hand");
  EXPECT_EQ(test::read_file(second), "kaputt 'zwei");
}

TEST_F(AtomicFileTest, KeepsAFileNobodyMayRead) {
  test::write_file(file, "geheim");
  // keep_beside succeeds even when the source has no rights at all. The kept file gives nothing to
  // group or others; owner read is added only so the content can be checked.
  fs::permissions(file, fs::perms::none);
  const auto kept = keep_beside(file, "defekt");
  fs::permissions(kept, fs::perms::owner_read, fs::perm_options::add);
  EXPECT_EQ(test::read_file(kept), "geheim");
  EXPECT_EQ(mode_of(kept) & 077, 0u);
}

TEST_F(AtomicFileTest, KeepingAMissingFileFails) {
  // Keeping a path that does not exist throws filesystem_error.
  EXPECT_THROW(keep_beside(file, "defekt"), fs::filesystem_error);
}

// --- the data folder ----------------------------------------------------------------------------

struct DataFolderTest : ::testing::Test {
  test::TempDir dir;
  // APPDATA points at the temporary folder, so in this fixture the data folder is dir/Wortfang.
  test::EnvGuard appdata{"APPDATA", dir.path().string()};
  fs::path data = dir / "Wortfang";

  // Files are given 0644 and folders 0755 on purpose, so any tightening shows in their modes.
  void open_file(const fs::path& p) {
    fs::create_directories(p.parent_path());
    test::write_file(p, "x");
    fs::permissions(p, fs::perms(0644));
  }
  void open_folder(const fs::path& p) {
    fs::create_directories(p);
    fs::permissions(p, fs::perms(0755));
  }
};

TEST_F(DataFolderTest, CreatedForItsOwnerOnly) {
  std::error_code ec;
  // create_data_folder reports through the error_code instead of throwing, and makes the folder
  // 0700.
  create_data_folder(ec);
  EXPECT_FALSE(ec);
  EXPECT_EQ(mode_of(data), 0700u);
}

TEST_F(DataFolderTest, CreationBelowARegularFileTellsWhy) {
  test::write_file(dir / "datei", "x");
  // When APPDATA names a regular file, creation fails with not_a_directory.
  test::EnvGuard blocked("APPDATA", (dir / "datei").string());
  std::error_code ec;
  create_data_folder(ec);
  EXPECT_EQ(ec, std::errc::not_a_directory);
}

TEST_F(DataFolderTest, ExistingFilesLoseGroupAndOtherRightsButNotTheModelCache) {
  open_folder(data);
  const std::vector<fs::path> ours = {data / "config.toml",
                                      data / "config.toml.tmp",
                                      data / "config.toml.defekt-20250101-120000",
                                      data / "woerterbuch.json",
                                      data / "history.sqlite3",
                                      data / "history.sqlite3-wal",
                                      data / "history.sqlite3-shm",
                                      data / "logs" / "protokoll.log",
                                      data / "logs" / "protokoll.log.1",
                                      data / "logs" / "protokoll.log.7",
                                      data / "audio" / "2025-01-01_12-00-00.wav"};
  for (const auto& p : ours) open_file(p);
  open_folder(data / "logs");
  open_folder(data / "audio");
  // The model cache under models keeps its 0644 and 0755, so tightening leaves that subtree alone.
  const auto model = data / "models" / "parakeet" / "tokens.txt";
  open_file(model);
  open_folder(data / "models");

  Config cfg;
  // The count is each of the eleven files plus three folders (data, logs and audio), 14 in all. A
  // second run finds nothing loose and returns 0.
  EXPECT_EQ(tighten_data_folder(cfg), static_cast<int>(ours.size()) + 3);
  for (const auto& p : ours) EXPECT_EQ(mode_of(p), 0600u) << p;
  for (const auto& p : {data, data / "logs", data / "audio"}) EXPECT_EQ(mode_of(p), 0700u) << p;
  EXPECT_EQ(mode_of(model), 0644u);
  EXPECT_EQ(mode_of(data / "models"), 0755u);
  EXPECT_EQ(tighten_data_folder(cfg), 0);  // nothing left to do
}

TEST_F(DataFolderTest, FilesElsewhereAreTightenedTheirFoldersAndLinksAreNot) {
  const auto elsewhere = dir / "anderswo";
  open_folder(elsewhere);
  Config cfg;
  // Database and log paths outside the data folder are tightened one by one, but their folder and
  // a file beside them are not. A symlink named config.toml is not followed, so its target keeps
  // 0644.
  cfg.history.database = (elsewhere / "verlauf.sqlite3").string();
  cfg.logging.file = (elsewhere / "p.log").string();
  open_file(elsewhere / "verlauf.sqlite3");
  open_file(elsewhere / "p.log");
  open_file(elsewhere / "fremd.txt");
  open_file(dir / "ziel.txt");
  open_folder(data);
  fs::create_symlink(dir / "ziel.txt", data / "config.toml");

  tighten_data_folder(cfg);
  EXPECT_EQ(mode_of(elsewhere / "verlauf.sqlite3"), 0600u);
  EXPECT_EQ(mode_of(elsewhere / "p.log"), 0600u);
  EXPECT_EQ(mode_of(elsewhere / "fremd.txt"), 0644u);
  EXPECT_EQ(mode_of(elsewhere), 0755u);
  EXPECT_EQ(mode_of(dir / "ziel.txt"), 0644u);
}

TEST_F(DataFolderTest, NoDataFolderChangesNothing) {
  Config cfg;
  // With no data folder, tightening returns 0 and does not create the folder.
  EXPECT_EQ(tighten_data_folder(cfg), 0);
  EXPECT_FALSE(fs::exists(data));
}

}  // namespace
