// The single-instance lock: its place, and its behaviour across processes.
#include "wortfang/platform/single_instance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "support/test_support.h"

namespace wortfang::platform {
namespace {

namespace fs = std::filesystem;
using Status = InstanceLock::Status;

// An owner other than the test's user, for folders given away as root; the expected problem text
// for "made_by_nobody" quotes the same number.
constexpr uid_t NOBODY = 65534;

// lstat reports a symlink itself, not its target. The result is the permission bits including
// setuid, setgid and sticky as a decimal string, so 0700 reads "448". "missing" means lstat
// failed.
std::string mode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return "missing";
  return std::to_string(st.st_mode & 07777);
}

struct PathCase {
  std::string name;
  std::string file;
};

class LockPath : public ::testing::TestWithParam<PathCase> {};

// XDG_RUNTIME_DIR points at a fresh temp folder, and whatever the name holds, the lock file must
// sit directly in it.
TEST_P(LockPath, StaysInsideTheRuntimeFolder) {
  test::TempDir dir;
  test::EnvGuard env("XDG_RUNTIME_DIR", dir.path().string());
  const auto p = single_instance_lock_path(GetParam().name);
  EXPECT_EQ(p.parent_path(), dir.path());
  EXPECT_EQ(p.filename().string(), GetParam().file);
}

// The table shows the sanitizing: slash, backslash and space become '_', a leading '.' becomes
// '_', an empty name becomes "_". For example "../../etc/passwd" maps character by character to
// "_._.._etc_passwd", and ".." to "_." plus ".lock".
INSTANTIATE_TEST_SUITE_P(Table, LockPath,
                         ::testing::Values(PathCase{"Global\\Wortfang_SingleInstance", "Global_Wortfang_SingleInstance.lock"},
                                           PathCase{"../../etc/passwd", "_._.._etc_passwd.lock"},
                                           PathCase{"..", "_..lock"}, PathCase{"", "_.lock"},
                                           PathCase{"a/b c", "a_b_c.lock"}));

// A 5000-byte name gives a filename under 200 bytes, yet adding one byte past the cut still gives
// another path, so the shortened name keeps something of the part cut away.
TEST(LockPath, LongNamesAreCutButStayApart) {
  test::TempDir dir;
  test::EnvGuard env("XDG_RUNTIME_DIR", dir.path().string());
  const std::string a(5000, 'a');
  const auto pa = single_instance_lock_path(a);
  const auto pb = single_instance_lock_path(a + "b");
  EXPECT_LT(pa.filename().string().size(), 200u);
  EXPECT_NE(pa, pb);
}

// The same name is refused while the process still holds it, and a different name gets a lock of
// its own.
TEST(SingleInstance, SecondAcquireInTheSameProcessIsRefused) {
  test::TempDir dir;
  test::EnvGuard env("XDG_RUNTIME_DIR", dir.path().string());
  EXPECT_EQ(acquire_single_instance("Test_SameProcess").status, Status::acquired);
  EXPECT_EQ(acquire_single_instance("Test_SameProcess").status, Status::taken);
  EXPECT_EQ(acquire_single_instance("Test_OtherName").status, Status::acquired);
}

// With XDG_RUNTIME_DIR unset the lock goes to /tmp/wortfang-<uid>, whose mode must carry no group
// or other bits. The pid in the name keeps parallel runs apart, and the file is removed at the end
// because /tmp outlives the test.
TEST(SingleInstance, WithoutRuntimeFolderAPrivateTmpFolderIsUsed) {
  test::EnvGuard env("XDG_RUNTIME_DIR", std::nullopt);
  const std::string name = "Test_Tmp_" + std::to_string(::getpid());
  const auto p = single_instance_lock_path(name);
  EXPECT_EQ(p.parent_path(), std::filesystem::path("/tmp") / ("wortfang-" + std::to_string(::getuid())));
  EXPECT_EQ(acquire_single_instance(name).status, Status::acquired);
  struct stat st {};
  ASSERT_EQ(::lstat(p.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  EXPECT_EQ(acquire_single_instance(name).status, Status::taken);
  std::filesystem::remove(p);
}

// --- folders someone else could have prepared ----------------------------------------------------

// Makes a folder (or what stands in its place) at `at`; false when this run cannot (chown as non-root).
using Prepare = std::function<bool(const fs::path& at)>;

// create_directory leaves an existing folder alone, and chmod sets the mode exactly, unaffected by
// the umask. Giving the folder away needs euid 0; without it this returns false and the case is
// skipped. A gid of -1 leaves the group unchanged.
bool make_dir(const fs::path& at, mode_t mode, uid_t owner = ::getuid()) {
  fs::create_directory(at);
  if (::chmod(at.c_str(), mode) != 0) return false;
  if (owner == ::getuid()) return true;
  return ::geteuid() == 0 && ::chown(at.c_str(), owner, static_cast<gid_t>(-1)) == 0;
}

// The mode and owner are captured by value, so the Prepare stays valid inside the test tables.
Prepare dir(mode_t mode, uid_t owner = ::getuid()) {
  return [=](const fs::path& at) { return make_dir(at, mode, owner); };
}

// A link to a 0700 folder of our own: the target is private, yet the link itself is what the code
// must refuse. The target sits beside the link under the "-target" suffix.
bool link_to_private_dir(const fs::path& at) {
  const fs::path target = at.string() + "-target";
  fs::create_directory(target);
  fs::permissions(target, fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directory_symlink(target, at);
  return true;
}

bool plain_file(const fs::path& at) {
  test::write_file(at, "x");
  return true;
}

// PrintTo lets gtest print the label instead of the bytes of the std::function.
struct RuntimeCase {
  std::string label;
  Prepare prepare;
  bool used;  // the lock goes into the runtime folder rather than the fallback
  friend void PrintTo(const RuntimeCase& c, std::ostream* os) { *os << c.label; }
};

class RuntimeFolder : public ::testing::TestWithParam<RuntimeCase> {};

// The _under variants take the folder that holds the fallback, here the temp root, so the fallback
// is root/wortfang-<uid>.
TEST_P(RuntimeFolder, IsUsedOnlyWhenNobodyElseCanWriteToIt) {
  test::TempDir root;
  const fs::path runtime = root.path() / "run";
  if (!GetParam().prepare(runtime)) GTEST_SKIP() << "needs root to give the folder away";
  test::EnvGuard env("XDG_RUNTIME_DIR", runtime.string());
  const fs::path fallback = root.path() / ("wortfang-" + std::to_string(::getuid()));
  const std::string name = "Test_Runtime_" + GetParam().label;

  const auto p = detail::single_instance_lock_path_under(name, root.path());
  // The runtime folder is used only when it is our own directory without group or other write
  // bits: 0700 and 0755 pass. 0777, 0770, 01777 (the sticky bit does not help), a foreign owner, a
  // symlink and a plain file all send the lock to the fallback.
  EXPECT_EQ(p.parent_path(), GetParam().used ? runtime : fallback);
  // The guard still holds wherever the lock went, and nothing lands in a folder we do not trust.
  EXPECT_EQ(detail::acquire_single_instance_under(name, root.path()).status, Status::acquired);
  // A second acquire being refused shows that the lock is really held in the folder that was
  // chosen.
  EXPECT_EQ(detail::acquire_single_instance_under(name, root.path()).status, Status::taken);
  EXPECT_TRUE(fs::exists(p));
  if (!GetParam().used) {
    // symlink_status also catches a dangling link, so not even a link may have been created in the
    // refused folder.
    EXPECT_FALSE(fs::exists(fs::symlink_status(runtime / p.filename())));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RuntimeFolder,
                         ::testing::Values(RuntimeCase{"private", dir(0700), true},
                                           RuntimeCase{"readable_by_all", dir(0755), true},
                                           RuntimeCase{"writable_by_all", dir(0777), false},
                                           RuntimeCase{"writable_by_group", dir(0770), false},
                                           RuntimeCase{"sticky_and_open", dir(01777), false},
                                           RuntimeCase{"owned_by_nobody", dir(0700, NOBODY), false},
                                           RuntimeCase{"symlink", link_to_private_dir, false},
                                           RuntimeCase{"plain_file", plain_file, false}),
                         [](const auto& info) { return info.param.label; });

// A relative value and an empty value are treated like an unset variable.
TEST(RuntimeFolder, RelativeOrEmptyPathFallsBack) {
  test::TempDir root;
  const fs::path fallback = root.path() / ("wortfang-" + std::to_string(::getuid()));
  for (const char* value : {"run/user", ""}) {
    test::EnvGuard env("XDG_RUNTIME_DIR", std::string(value));
    EXPECT_EQ(detail::single_instance_lock_path_under("Test_Rel", root.path()).parent_path(), fallback)
        << value;
  }
}

// status unsafe means the start is refused. flaw is what follows "Der Sperrordner <path> " in
// problem.
struct FallbackCase {
  std::string label;
  Prepare prepare;
  Status status;
  std::string flaw;  // the end of the German problem text for an unsafe folder
  friend void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.label; }
};

class FallbackFolder : public ::testing::TestWithParam<FallbackCase> {};

// Without a runtime folder the fallback itself is checked, and there is no other place left: an
// unsafe fallback refuses the start. The message quotes the mode as four octal digits (0730) or
// the foreign owner's number.
TEST_P(FallbackFolder, ForeignOrOpenFolderRefusesTheStart) {
  test::TempDir root;
  test::EnvGuard env("XDG_RUNTIME_DIR", std::nullopt);
  const fs::path fallback = root.path() / ("wortfang-" + std::to_string(::getuid()));
  if (!GetParam().prepare(fallback)) GTEST_SKIP() << "needs root to give the folder away";
  const std::string name = "Test_Fallback_" + GetParam().label;

  const InstanceLock got = detail::acquire_single_instance_under(name, root.path());
  ASSERT_EQ(got.status, GetParam().status) << got.problem;
  if (got.status == Status::unsafe) {
    EXPECT_EQ(got.problem, "Der Sperrordner " + fallback.string() + " " + GetParam().flaw);
    // Nothing is created inside a folder that was refused.
    EXPECT_FALSE(fs::exists(fs::symlink_status(fallback / (name + ".lock"))));
  } else {
    // Ours from now on: private, and holding the lock.
    EXPECT_EQ(mode_of(fallback), std::to_string(0700));
    EXPECT_EQ(detail::acquire_single_instance_under(name, root.path()).status, Status::taken);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FallbackFolder,
    ::testing::Values(FallbackCase{"absent", [](const fs::path&) { return true; }, Status::acquired, ""},
                      FallbackCase{"private", dir(0700), Status::acquired, ""},
                      FallbackCase{"ours_readable_by_all", dir(0755), Status::acquired, ""},
                      FallbackCase{"ours_writable_by_all", dir(0777), Status::unsafe,
                                   "ist für andere beschreibbar (Rechte 0777)"},
                      FallbackCase{"ours_writable_by_group", dir(0730), Status::unsafe,
                                   "ist für andere beschreibbar (Rechte 0730)"},
                      FallbackCase{"made_by_nobody", dir(0700, NOBODY), Status::unsafe,
                                   "gehört einem anderen Benutzer (Kennung 65534)"},
                      FallbackCase{"symlink_to_a_private_folder", link_to_private_dir, Status::unsafe,
                                   "ist ein symbolischer Verweis oder kein Ordner"},
                      FallbackCase{"plain_file", plain_file, Status::unsafe,
                                   "ist ein symbolischer Verweis oder kein Ordner"}),
    [](const auto& info) { return info.param.label; });

// Nothing hostile, just no place for the lock: the start goes on unguarded.
TEST(FallbackFolder, MissingTmpFolderDoesNotPreventTheStart) {
  // The parent "missing" is never created, so there is no fallback at all, and acquire still
  // reports acquired.
  test::TempDir root;
  test::EnvGuard env("XDG_RUNTIME_DIR", std::nullopt);
  EXPECT_EQ(detail::acquire_single_instance_under("Test_NoTmp", root.path() / "missing").status,
            Status::acquired);
}

// Runs the helper program with the lock name and, when given, the data folder as a third argument.
// The result is empty when the spawn fails.
std::unique_ptr<test::Child> instance(const std::string& name, const fs::path& data = {}) {
  std::vector<std::string> argv{test::built_program("wortfang-test-instance"), name};
  if (!data.empty()) argv.push_back(data.string());
  return test::Child::spawn(argv);
}

// Waits up to 10 s for the helper's first line starting with "ACQUIRED"; on timeout the optional
// is empty. "ACQUIRED 1" means the lock is held and "ACQUIRED 0" means refused.
std::optional<std::string> verdict(test::Child& c) {
  return c.wait_for_line([](const std::string& l) { return l.rfind("ACQUIRED", 0) == 0; }, 10.0);
}

// As root every folder opens; a plain user cannot even look into another user's 0700 folder, and
// that must refuse the start as well. The user "nobody" has its own fallback name, untouched by others.
TEST(SingleInstance, AFallbackClosedToUsByAnotherUserRefusesTheStart) {
  // Root is needed to own the folder, and setpriv to run the helper as nobody.
  if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs root and setpriv";
  const fs::path fallback = "/tmp/wortfang-" + std::to_string(NOBODY);
  fs::remove_all(fallback);
  // A 0700 folder owned by root, at the very path that nobody's fallback takes, which nobody can
  // neither enter nor inspect.
  ASSERT_EQ(::mkdir(fallback.c_str(), 0700), 0);  // root's
  test::EnvGuard env("XDG_RUNTIME_DIR", std::nullopt);
  // Real and effective uid and gid become nobody, and the supplementary groups are cleared, so no
  // group membership opens the folder.
  auto child = test::Child::spawn({"/usr/bin/setpriv", "--reuid=" + std::to_string(NOBODY),
                                   "--regid=" + std::to_string(NOBODY), "--clear-groups",
                                   test::built_program("wortfang-test-instance"), "Test_ClosedFallback"});
  ASSERT_TRUE(child);
  // This verdict differs from both "held" (1) and "refused by another instance" (0): an unreadable
  // fallback is reported apart.
  EXPECT_EQ(verdict(*child), "ACQUIRED 2");
  // Closing the helper's input is what ends it; exit code 0 is expected.
  child->close_input();
  EXPECT_EQ(child->wait_exit(5.0), 0);
  fs::remove_all(fallback);
}

TEST(SingleInstance, RefusedWhileTheFirstRunsAndFreeOnceItEnded) {
  test::TempDir dir;
  test::EnvGuard env("XDG_RUNTIME_DIR", dir.path().string());
  // The same name as in the path table, so the backslash is sanitized before it reaches the file
  // system.
  const std::string name = "Global\\Wortfang_SingleInstance";

  auto first = instance(name);
  ASSERT_TRUE(first);
  EXPECT_EQ(verdict(*first), "ACQUIRED 1");

  // The refused one stays alive, as if its message box were still open.
  auto refused = instance(name);
  ASSERT_TRUE(refused);
  EXPECT_EQ(verdict(*refused), "ACQUIRED 0");

  // Ending the first process frees its lock; no cleanup call is made.
  first->close_input();
  ASSERT_EQ(first->wait_exit(5.0), 0);

  auto later = instance(name);
  ASSERT_TRUE(later);
  EXPECT_EQ(verdict(*later), "ACQUIRED 1");
  // wait_exit(0.0) returns no value while the process runs. The refused instance is still alive,
  // yet "later" got the lock, so a refusal holds nothing.
  EXPECT_FALSE(refused->wait_exit(0.0).has_value());  // still running
}

// A terminal without the session's variables puts the runtime lock elsewhere; the lock in the data
// folder still finds the running instance, whichever of the two starts first.
TEST(SingleInstance, AStartWithAndOneWithoutXdgRuntimeDirShareTheDataFolderLock) {
  test::TempDir runtime, data;
  const std::string name = "Test_SessionVars_" + std::to_string(::getpid());
  // The EnvGuard lives only inside the lambda: the child inherits the variable at spawn time, and
  // the test's own environment is restored right after.
  const auto start = [&](bool with_runtime) {
    test::EnvGuard env("XDG_RUNTIME_DIR",
                       with_runtime ? std::optional<std::string>(runtime.path().string()) : std::nullopt);
    return instance(name, data.path());
  };
  // Both orders, since each start checks the data-folder lock as well as its own runtime lock.
  for (const bool first_with_runtime : {true, false}) {
    SCOPED_TRACE(first_with_runtime ? "first with XDG_RUNTIME_DIR" : "first without");
    auto first = start(first_with_runtime);
    ASSERT_TRUE(first);
    EXPECT_EQ(verdict(*first), "ACQUIRED 1");
    auto second = start(!first_with_runtime);
    ASSERT_TRUE(second);
    EXPECT_EQ(verdict(*second), "ACQUIRED 0");
    first->close_input();
    ASSERT_EQ(first->wait_exit(5.0), 0);
    // The refused start, still alive, holds neither lock.
    auto later = start(!first_with_runtime);
    ASSERT_TRUE(later);
    EXPECT_EQ(verdict(*later), "ACQUIRED 1");
    // The refused second start and the later one are both ended before the next order begins,
    // leaving no holder behind.
    for (auto* c : {second.get(), later.get()}) {
      c->close_input();
      EXPECT_EQ(c->wait_exit(5.0), 0);
    }
  }
  // The lock file in the data folder stays on disk after every holder has exited; only the hold
  // ends.
  EXPECT_TRUE(fs::exists(data.path() / (name + ".lock")));
  test::EnvGuard env("XDG_RUNTIME_DIR", std::nullopt);
  // The starts without XDG_RUNTIME_DIR put their runtime lock in /tmp/wortfang-<uid>, so that path
  // is rebuilt with the variable unset and removed.
  fs::remove(single_instance_lock_path(name));
}

}  // namespace
}  // namespace wortfang::platform
