// The single-instance lock: its place, and its behaviour across processes.
#include "wortfang/platform/single_instance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "support/test_support.h"

namespace wortfang::platform {
namespace {

struct PathCase {
  std::string name;
  std::string file;
};

class LockPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(LockPath, StaysInsideTheRuntimeFolder) {
  test::TempDir dir;
  test::EnvGuard env("XDG_RUNTIME_DIR", dir.path().string());
  const auto p = single_instance_lock_path(GetParam().name);
  EXPECT_EQ(p.parent_path(), dir.path());
  EXPECT_EQ(p.filename().string(), GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(Table, LockPath,
                         ::testing::Values(PathCase{"Global\\Wortfang_SingleInstance", "Global_Wortfang_SingleInstance.lock"},
                                           PathCase{"../../etc/passwd", "_._.._etc_passwd.lock"},
                                           PathCase{"..", "_..lock"}, PathCase{"", "_.lock"},
                                           PathCase{"a/b c", "a_b_c.lock"}));

TEST(LockPath, LongNamesAreCutButStayApart) {
  test::TempDir dir;
  test::EnvGuard env("XDG_RUNTIME_DIR", dir.path().string());
  const std::string a(5000, 'a');
  const auto pa = single_instance_lock_path(a);
  const auto pb = single_instance_lock_path(a + "b");
  EXPECT_LT(pa.filename().string().size(), 200u);
  EXPECT_NE(pa, pb);
}

TEST(SingleInstance, SecondAcquireInTheSameProcessIsRefused) {
  test::TempDir dir;
  test::EnvGuard env("XDG_RUNTIME_DIR", dir.path().string());
  EXPECT_TRUE(acquire_single_instance("Test_SameProcess"));
  EXPECT_FALSE(acquire_single_instance("Test_SameProcess"));
  EXPECT_TRUE(acquire_single_instance("Test_OtherName"));
}

TEST(SingleInstance, WithoutRuntimeFolderAPrivateTmpFolderIsUsed) {
  test::EnvGuard env("XDG_RUNTIME_DIR", std::nullopt);
  const std::string name = "Test_Tmp_" + std::to_string(::getpid());
  const auto p = single_instance_lock_path(name);
  EXPECT_EQ(p.parent_path(), std::filesystem::path("/tmp") / ("wortfang-" + std::to_string(::getuid())));
  EXPECT_TRUE(acquire_single_instance(name));
  struct stat st {};
  ASSERT_EQ(::lstat(p.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  EXPECT_FALSE(acquire_single_instance(name));
  std::filesystem::remove(p);
}

std::unique_ptr<test::Child> instance(const std::string& name) {
  return test::Child::spawn({test::built_program("wortfang-test-instance"), name});
}

std::optional<std::string> verdict(test::Child& c) {
  return c.wait_for_line([](const std::string& l) { return l.rfind("ACQUIRED", 0) == 0; }, 10.0);
}

TEST(SingleInstance, RefusedWhileTheFirstRunsAndFreeOnceItEnded) {
  test::TempDir dir;
  test::EnvGuard env("XDG_RUNTIME_DIR", dir.path().string());
  const std::string name = "Global\\Wortfang_SingleInstance";

  auto first = instance(name);
  ASSERT_TRUE(first);
  EXPECT_EQ(verdict(*first), "ACQUIRED 1");

  // The refused one stays alive, as if its message box were still open.
  auto refused = instance(name);
  ASSERT_TRUE(refused);
  EXPECT_EQ(verdict(*refused), "ACQUIRED 0");

  first->close_input();
  ASSERT_EQ(first->wait_exit(5.0), 0);

  auto later = instance(name);
  ASSERT_TRUE(later);
  EXPECT_EQ(verdict(*later), "ACQUIRED 1");
  EXPECT_FALSE(refused->wait_exit(0.0).has_value());  // still running
}

}  // namespace
}  // namespace wortfang::platform
