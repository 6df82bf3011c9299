// The system seams below the units: child processes, the environment, interrupts, shared
// libraries, the user database and file rights.
#include <poll.h>

#include <chrono>
#include <csignal>
#include <cstdlib>

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "wortfang/platform/files.h"
#include "wortfang/platform/folders.h"
#include "wortfang/platform/library.h"
#include "wortfang/platform/process.h"
#include "wortfang/platform/user.h"

namespace wortfang::platform {
namespace {

namespace fs = std::filesystem;
using End = ChildRun::End;

// Each row is one child to run: its argv, timeout in seconds and output cap in bytes, then the
// expected end, code and kept output.
struct ChildCase {
  const char* name;
  std::vector<std::string> argv;
  double timeout;
  std::size_t max_output;
  End end;
  int code;
  std::string output;
};

TEST(ChildProcess, EndsAndOutputAsTheChildLeftThem) {
  // In these rows a signalled child reports the signal number as its code (9 for kill -9). Both
  // streams are kept in the order written ("abc"). The output cap cuts 100000 bytes to exactly
  // 5000 without ending the child early. A bare "sh" does not start, because the search path is
  // not used.
  const std::vector<ChildCase> cases{
      {"exit code", {"/bin/sh", "-c", "exit 3"}, 10, 100, End::exited, 3, ""},
      {"highest exit code", {"/bin/sh", "-c", "exit 255"}, 10, 100, End::exited, 255, ""},
      {"signal", {"/bin/sh", "-c", "kill -9 $$"}, 10, 100, End::signalled, 9, ""},
      {"both streams", {"/bin/sh", "-c", "printf a; printf b >&2; printf c"}, 10, 100, End::exited, 0, "abc"},
      {"input is empty", {"/bin/cat"}, 10, 100, End::exited, 0, ""},
      {"output cut at the limit",
       {"/bin/sh", "-c", "head -c 100000 /dev/zero | tr '\\0' x"},
       10,
       5000,
       End::exited,
       0,
       std::string(5000, 'x')},
      {"no output kept", {"/bin/sh", "-c", "echo viel"}, 10, 0, End::exited, 0, ""},
      {"search path not used", {"sh", "-c", "exit 0"}, 10, 100, End::not_started, 0, ""},
      {"missing program", {"/nicht/da/programm"}, 10, 100, End::not_started, 0, ""},
      {"no program at all", {}, 10, 100, End::not_started, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildRun r = run_child(c.argv, c.timeout, c.max_output);
    EXPECT_EQ(r.end, c.end);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.output, c.output);
    // A reason text is expected exactly when the child did not start. Every started end leaves it
    // empty.
    EXPECT_EQ(r.reason.empty(), c.end != End::not_started);
  }
}

TEST(ChildProcess, KilledWhenTheTimeIsUpEvenWithItsOutputStillOpen) {
  // The child keeps its output open: only the deadline can end the wait.
  const auto t0 = std::chrono::steady_clock::now();
  // exec makes sleep keep the output pipe open, so end of output never comes. The 0.5 s deadline
  // must end the wait, and the line already printed must still be kept.
  const ChildRun r = run_child({"/bin/sh", "-c", "echo begonnen; exec sleep 30"}, 0.5);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(r.end, End::timed_out);
  EXPECT_EQ(r.output, "begonnen\n");
  // The lower bound shows the deadline was waited out. The upper bound shows the 30 s sleep was
  // not.
  EXPECT_GE(secs, 0.5);
  EXPECT_LT(secs, 5.0);
}

TEST(ProcessFacts, OwnProgramAndEnvironment) {
  EXPECT_EQ(own_program().filename(), "test_platform_unit");
  EXPECT_TRUE(own_program().is_absolute());

  // The value contains '=' to check that each entry is split at its first '=' only. The count
  // check below shows that the variable appears once.
  test::EnvGuard guard("WORTFANG_SEAM_PROBE", "a=b=c");
  int seen = 0;
  for (const auto& [name, value] : environment_variables()) {
    if (name != "WORTFANG_SEAM_PROBE") continue;
    ++seen;
    EXPECT_EQ(value, "a=b=c");
  }
  EXPECT_EQ(seen, 1);
}

// poll with one descriptor returns 1 only when it is readable within ms milliseconds. With ms 0 it
// checks without waiting.
bool readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}

// Each signal must wake the descriptor. acknowledge must then clear it, so the next signal's wake
// is seen on its own and not left over from the last one.
TEST(Interrupts, EachRequestWakesTheDescriptorOnce) {
  const InterruptWatch watch = watch_interrupts();
  ASSERT_GE(watch.descriptor, 0);
  EXPECT_FALSE(readable(watch.descriptor, 0));
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    std::raise(sig);  // the process goes on: the request only wakes the descriptor
    EXPECT_TRUE(readable(watch.descriptor, 2000));
    watch.acknowledge();
    EXPECT_FALSE(readable(watch.descriptor, 0));
  }
  // The default handlers are put back so the handling set up by watch_interrupts does not outlast
  // this test.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
}

TEST(SharedLibraryLoad, FindsWhatIsThereAndSaysWhyNot) {
  const SharedLibrary math("libm.so.6");
  ASSERT_TRUE(math.loaded());
  EXPECT_TRUE(math.error().empty());
  using Cos = double (*)(double);
  const auto cos = reinterpret_cast<Cos>(math.symbol("cos"));
  ASSERT_NE(cos, nullptr);
  EXPECT_DOUBLE_EQ(cos(0.0), 1.0);
  // A name the library lacks gives null, not an error.
  EXPECT_EQ(math.symbol("wortfang_gibt_es_nicht"), nullptr);

  test::TempDir dir;
  test::write_file(dir / "kaputt.so", "keine Bibliothek");
  // A missing file and a file that is no library both fail. The error text must name the file in
  // both cases.
  for (const fs::path& file : {dir / "fehlt.so", dir / "kaputt.so"}) {
    SCOPED_TRACE(file.string());
    const SharedLibrary lib(file);
    EXPECT_FALSE(lib.loaded());
    EXPECT_NE(lib.error().find(file.filename().string()), std::string::npos) << lib.error();
    EXPECT_EQ(lib.symbol("cos"), nullptr);
  }
}

TEST(UserDatabase, HomeFolders) {
  // An empty name asks for the current user.
  const auto own = home_folder_of("");
  ASSERT_TRUE(own.has_value());
  EXPECT_TRUE(own->is_absolute());
  EXPECT_EQ(home_folder_of("root"), fs::path("/root"));
  EXPECT_EQ(home_folder_of("wortfang-niemand-1234"), std::nullopt);
  // An overlong name is treated like an unknown user.
  EXPECT_EQ(home_folder_of(std::string(5000, 'u')), std::nullopt);
}

// The download folder from the user-dirs file as xdg-user-dirs writes it, else the home's Downloads.
TEST(UserFolders, DownloadsFolder) {
  test::TempDir dir;
  const fs::path home = dir / "heim";
  const struct {
    const char* name;
    const char* user_dirs;  // null: no file
    fs::path expected;
  } cases[] = {
      {"no file", nullptr, home / "Downloads"},
      {"under home", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_DOWNLOAD_DIR=\"$HOME/Herunterladen\"\n",
       home / "Herunterladen"},
      {"absolute", "# comment\nXDG_DOWNLOAD_DIR=\"/daten/Ablage\"\n", "/daten/Ablage"},
      {"given up (home itself)", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", home / "Downloads"},
      {"unquoted or relative", "XDG_DOWNLOAD_DIR=$HOME/x\nXDG_DOWNLOAD_DIR=\"relativ\"\n",
       home / "Downloads"},
      {"commented out", "#XDG_DOWNLOAD_DIR=\"$HOME/Alt\"\n", home / "Downloads"},
  };
  for (const auto& c : cases) {
    // Each case gets its own config folder, named after the case. The guards set HOME and
    // XDG_CONFIG_HOME and restore them when each pass ends.
    const fs::path config = dir / c.name;
    fs::create_directories(config);
    if (c.user_dirs) test::write_file(config / "user-dirs.dirs", c.user_dirs);
    test::EnvGuard env_home("HOME", home.string());
    test::EnvGuard env_config("XDG_CONFIG_HOME", config.string());
    // The paths are compared lexically normalised, so a trailing slash or "." in either one does
    // not matter.
    EXPECT_EQ(downloads_folder().lexically_normal(), c.expected.lexically_normal()) << c.name;
  }
  {
    // Without XDG_CONFIG_HOME the file is looked for under ~/.config.
    fs::create_directories(home / ".config");
    test::write_file(home / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Dateien\"\n");
    test::EnvGuard env_home("HOME", home.string());
    // std::nullopt unsets the variable for the guard's lifetime.
    test::EnvGuard env_config("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(downloads_folder(), home / "Dateien");
  }
  test::EnvGuard no_home("HOME", std::nullopt);
  test::EnvGuard no_config("XDG_CONFIG_HOME", std::nullopt);
  // With neither HOME nor XDG_CONFIG_HOME set, there is no folder to name, so the result is an
  // empty path.
  EXPECT_EQ(downloads_folder(), fs::path());
}

// restrict_to_owner keeps only the owner's bits and returns whether the mode changed. For example,
// 06755 drops setuid, setgid and the group and other bits to give 0700, and 0044 becomes 0000.
TEST(FileRights, OnlyTheOwnerKeepsRights) {
  test::TempDir dir;
  struct Case {
    const char* name;
    bool folder;
    fs::perms before;
    bool changed;
    unsigned after;
  };
  const std::vector<Case> cases{
      {"file readable by all", false, fs::perms(0644), true, 0600},
      {"file writable by all", false, fs::perms(0666), true, 0600},
      {"special bits go too", false, fs::perms(06755), true, 0700},
      {"private file", false, fs::perms(0600), false, 0600},
      {"file without owner rights", false, fs::perms(0044), true, 0000},
      {"open folder", true, fs::perms(0755), true, 0700},
      {"private folder", true, fs::perms(0700), false, 0700},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The entries are named e0, e1, ... so each case starts from a fresh file or folder.
    const fs::path p = dir / ("e" + std::to_string(n++));
    if (c.folder)
      fs::create_directory(p);
    else
      test::write_file(p, "x");
    // replace sets the mode exactly, independent of the umask used when the entry was made.
    fs::permissions(p, c.before, fs::perm_options::replace);
    EXPECT_EQ(restrict_to_owner(p), c.changed);
    EXPECT_EQ(test::mode_of(p), c.after);
  }

  // A link is left alone, and so is what it points to.
  test::write_file(dir / "ziel", "x");
  fs::permissions(dir / "ziel", fs::perms(0644), fs::perm_options::replace);
  fs::create_symlink(dir / "ziel", dir / "verweis");
  // A symlink gives false and leaves its target's 0644 untouched. A missing path also gives false.
  EXPECT_FALSE(restrict_to_owner(dir / "verweis"));
  EXPECT_EQ(test::mode_of(dir / "ziel"), 0644u);
  EXPECT_FALSE(restrict_to_owner(dir / "fehlt"));
}

}  // namespace
}  // namespace wortfang::platform
