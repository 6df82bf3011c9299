// Machine facts and the data folder on Windows, from the real Win32 calls (under wine here).
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "wortfang/platform/folders.h"
#include "wortfang/platform/system_info.h"

namespace wortfang::platform {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t MIB = 1024 * 1024;

TEST(Win32SystemInfo, MemoryFiguresArePlausible) {
  const auto m = memory();
  EXPECT_GE(m.total_bytes, 256 * MIB);
  EXPECT_LE(m.total_bytes, std::uint64_t{1} << 46);
  EXPECT_GT(m.available_bytes, 0u);
  EXPECT_LE(m.available_bytes, m.total_bytes);
}

TEST(Win32SystemInfo, ProcessMemoryGrowsWithWhatItHolds) {
  const auto before = process_memory();
  EXPECT_GT(before.private_bytes, 0u);
  EXPECT_GT(before.peak_bytes, 0u);
  std::vector<char> block(64 * MIB, 1);
  for (std::size_t i = 0; i < block.size(); i += 4096) block[i] = static_cast<char>(i);
  const auto after = process_memory();
  EXPECT_GE(after.private_bytes, before.private_bytes + 60 * MIB);
  EXPECT_GE(after.peak_bytes, 60 * MIB);
  EXPECT_EQ(block[4096], static_cast<char>(4096));
}

TEST(Win32SystemInfo, FreeDiskOfAFolderAndNoneForNothing) {
  test::TempDir dir;
  const auto free = free_disk_bytes(dir.path());
  ASSERT_TRUE(free.has_value());
  EXPECT_GT(*free, 0u);
  EXPECT_FALSE(free_disk_bytes({}).has_value());
  EXPECT_FALSE(free_disk_bytes(dir.path() / "fehlt" / "auch").has_value());
}

TEST(Win32SystemInfo, ProcessorFacts) {
  SYSTEM_INFO si{};
  GetSystemInfo(&si);
  EXPECT_GE(logical_processors(), 1);
  EXPECT_EQ(logical_processors(), static_cast<int>(si.dwNumberOfProcessors));
  const auto name = processor_name();
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(name.find("  "), std::string::npos) << name;
  EXPECT_NE(name.front(), ' ');
  // The x86-64 baseline has no AVX-512 without AVX2.
  const auto sets = instruction_sets();
  if (sets.avx512f) {
    EXPECT_TRUE(sets.avx2);
  }
}

TEST(Win32SystemInfo, DisplayAdapterAndNoCudaWithoutDriver) {
  const auto adapter = display_adapter_name();
  EXPECT_FALSE(adapter.empty());
  EXPECT_EQ(adapter.find("  "), std::string::npos);
  // No NVIDIA driver in this prefix: the query answers nothing instead of failing.
  EXPECT_EQ(cuda_compute_capability(), "");
}

TEST(Win32Folders, RoamingApplicationData) {
  const fs::path base = user_data_folder();
  ASSERT_FALSE(base.empty());
  EXPECT_TRUE(base.is_absolute());
  EXPECT_TRUE(fs::is_directory(base));
  const std::wstring text = base.wstring();
  EXPECT_EQ(text.find(L'/'), std::wstring::npos);
  EXPECT_EQ(base.filename(), "Roaming");
  EXPECT_EQ(base.parent_path().filename(), "AppData");
  // The known folder, not the environment: a changed APPDATA does not move it.
  test::EnvGuard env("APPDATA", "D:\\woanders");
  EXPECT_EQ(user_data_folder(), base);
}

}  // namespace
}  // namespace wortfang::platform
