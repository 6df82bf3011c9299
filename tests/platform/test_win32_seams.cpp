// The process-level seams on Windows, on the real Win32 calls under wine: child processes in a job
// object, libraries by full path, the user's profile, owner-only rights, thread names.
#include <winsock2.h>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "support/test_support.h"
#include "wortfang/platform/files.h"
#include "wortfang/platform/library.h"
#include "wortfang/platform/process.h"
#include "wortfang/platform/session.h"
#include "wortfang/platform/user.h"

using namespace wortfang;
using namespace wortfang::platform;
namespace fs = std::filesystem;

namespace {

fs::path beside_us(const char* name) {
  return own_program().parent_path() / name;
}

std::string helper() {
  return beside_us("win32_child_helper.exe").string();
}

// Whether the process with id `pid` is gone (or was never there).
bool gone(DWORD pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!h) return true;
  const bool ended = WaitForSingleObject(h, 2000) == WAIT_OBJECT_0;
  CloseHandle(h);
  return ended;
}

DWORD read_pid(const fs::path& file) {
  for (int i = 0; i < 100; ++i) {
    std::ifstream in(file);
    DWORD pid = 0;
    if (in >> pid) return pid;
    Sleep(50);
  }
  return 0;
}

}  // namespace

TEST(Win32Child, EndsWithItsCodeAndOutput) {
  struct Case {
    std::vector<std::string> argv;
    std::size_t max_output;
    ChildRun::End end;
    int code;
    std::string output;
  };
  const std::vector<Case> cases{
      {{helper(), "print", "Grüße", "mit Leerzeichen", "\"zitiert\" \\"},
       65536,
       ChildRun::End::exited,
       0,
       "Grüße\r\nmit Leerzeichen\r\n\"zitiert\" \\\r\nstderr\r\n"},
      {{helper(), "print", ""}, 65536, ChildRun::End::exited, 0, "\r\nstderr\r\n"},
      {{helper(), "exit", "7"}, 65536, ChildRun::End::exited, 7, ""},
      {{helper(), "exit", "-1"}, 65536, ChildRun::End::exited, -1, ""},
      // More output than kept (and more than a pipe holds) neither blocks the child nor grows past the limit.
      {{helper(), "flood", "300000"}, 1000, ChildRun::End::exited, 0, std::string(1000, 'x')},
      {{helper(), "flood", "5"}, 0, ChildRun::End::exited, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv[1]);
    const ChildRun r = run_child(c.argv, 30, c.max_output);
    EXPECT_EQ(r.end, c.end);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.output, c.output);
  }
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{}, {"C:\\nirgends\\fehlt.exe"}, {"win32_child_helper.exe", "exit", "0"}}) {
    const ChildRun r = run_child(argv, 5);
    EXPECT_EQ(r.end, ChildRun::End::not_started) << (argv.empty() ? "" : argv[0]);  // no search path
    EXPECT_FALSE(r.reason.empty());
  }
}

TEST(Win32Child, TimedOutChildAndWhatItStartedAreGone) {
  test::TempDir dir;
  for (const char* mode : {"sleep", "spawn"}) {
    SCOPED_TRACE(mode);
    const fs::path pid_file = dir / (std::string(mode) + ".pid");
    const auto start = std::chrono::steady_clock::now();
    const ChildRun r = run_child({helper(), mode, pid_file.string()}, 1.5);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.end, ChildRun::End::timed_out);
    EXPECT_GE(took, 1.4);
    EXPECT_LT(took, 20);
    const DWORD pid = read_pid(pid_file);
    ASSERT_NE(pid, 0u);
    EXPECT_TRUE(gone(pid)) << pid;
  }
}

TEST(Win32Process, OwnProgramAndEnvironment) {
  const fs::path self = own_program();
  EXPECT_EQ(self.filename(), "test_win32_seams.exe");
  EXPECT_TRUE(fs::is_regular_file(self));
  test::EnvGuard set("WORTFANG_PROBE", "Grüße=1");
  bool seen = false;
  for (const auto& [name, value] : environment_variables()) {
    EXPECT_FALSE(name.empty());
    if (name == "WORTFANG_PROBE") seen = (value == "Grüße=1");
  }
  EXPECT_TRUE(seen);
  give_back_memory();  // must not disturb anything
  EXPECT_EQ(missing_graphical_session(), "");
}

TEST(Win32Process, ConsoleInterruptWakesTheDescriptorOnce) {
  const InterruptWatch watch = watch_interrupts();
  ASSERT_GE(watch.descriptor, 0);
  const auto readable = [&](int ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(static_cast<SOCKET>(watch.descriptor), &set);
    timeval tv{0, ms * 1000};
    return select(0, &set, nullptr, nullptr, &tv) == 1;
  };
  EXPECT_FALSE(readable(50));
  // Under ctest there is no console; one of our own carries the event where the system gives one
  // (wine without a terminal does not).
  if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0) &&
      !(AllocConsole() && GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0)))
    GTEST_SKIP() << "no console to send the interrupt on";
  EXPECT_TRUE(readable(5000));
  watch.acknowledge();
  EXPECT_FALSE(readable(50));
}

// The mode is the process's; a window made afterwards on any thread takes it, so a new thread shows
// what the process declared.
DPI_AWARENESS awareness_of_a_new_thread() {
  DPI_AWARENESS seen = DPI_AWARENESS_INVALID;
  std::thread([&] { seen = GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()); }).join();
  return seen;
}

// Wine 8 starts every process per-monitor aware already and does not know the v2 mode, so here the
// test shows the end state and that calling twice is harmless; the v2 check runs where it exists.
TEST(Win32Process, DeclaresPerMonitorDpiAwarenessAndAgainHarmlessly) {
  const bool knows_v2 = IsValidDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  for (int call = 1; call <= 2; ++call) {
    SCOPED_TRACE(call);
    declare_dpi_awareness();
    EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()),
              DPI_AWARENESS_PER_MONITOR_AWARE);
    EXPECT_EQ(awareness_of_a_new_thread(), DPI_AWARENESS_PER_MONITOR_AWARE);
    if (knows_v2) {
      EXPECT_TRUE(AreDpiAwarenessContextsEqual(GetThreadDpiAwarenessContext(),
                                               DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2));
    }
  }
  // A window made afterwards (as the GUI library makes them) reports the same mode.
  HWND window =
      CreateWindowExW(0, L"STATIC", L"dpi", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(GetWindowDpiAwarenessContext(window)),
            DPI_AWARENESS_PER_MONITOR_AWARE);
  DestroyWindow(window);
}

TEST(Win32Library, LoadsByFullPathWithItsNeighboursOnly) {
  test::TempDir dir;
  // A folder that is neither ours nor on any search path: "outer" finds "inner" only beside itself.
  for (const char* name : {"wortfang_test_outer.dll", "wortfang_test_inner.dll"})
    fs::copy_file(beside_us(name), dir / name);
  {
    const SharedLibrary outer(dir / "wortfang_test_outer.dll");
    ASSERT_TRUE(outer.loaded()) << outer.error();
    EXPECT_EQ(outer.error(), "");
    auto answer = reinterpret_cast<int (*)()>(outer.symbol("wortfang_outer_answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(outer.symbol("gibt_es_nicht"), nullptr);
  }
  fs::remove(dir / "wortfang_test_inner.dll");
  const SharedLibrary without_inner(dir / "wortfang_test_outer.dll");
  EXPECT_FALSE(without_inner.loaded());
  EXPECT_FALSE(without_inner.error().empty());

  const SharedLibrary missing(dir / "fehlt.dll");
  EXPECT_FALSE(missing.loaded());
  EXPECT_FALSE(missing.error().empty());
  EXPECT_EQ(missing.symbol("x"), nullptr);
  // A bare name is no invitation to the program's folder or the current one.
  const SharedLibrary bare("wortfang_test_inner.dll");
  EXPECT_FALSE(bare.loaded());
  const SharedLibrary system("kernel32.dll");
  EXPECT_TRUE(system.loaded()) << system.error();
  EXPECT_NE(system.symbol("GetTickCount"), nullptr);
}

TEST(Win32User, HomeFolders) {
  const auto own = home_folder_of("");
  ASSERT_TRUE(own);
  const char* profile = std::getenv("USERPROFILE");
  ASSERT_NE(profile, nullptr);
  EXPECT_EQ(fs::path(profile), *own);
  wchar_t name[257];
  DWORD size = 257;
  ASSERT_TRUE(GetUserNameW(name, &size));
  const std::wstring w(name);
  EXPECT_EQ(home_folder_of(std::string(w.begin(), w.end())), own);  // user names under wine are ASCII
  EXPECT_EQ(home_folder_of("gibt-es-nicht-4711"), std::nullopt);
}

namespace {

std::string own_sid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  unsigned char buffer[256];
  DWORD size = sizeof buffer;
  GetTokenInformation(token, TokenUser, buffer, size, &size);
  CloseHandle(token);
  LPSTR text = nullptr;
  ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text);
  std::string out = text ? text : "";
  LocalFree(text);
  return out;
}

// Who the access list of `p` names, as SID strings; whether it is protected.
std::pair<std::vector<std::string>, bool> access_of(const fs::path& p) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::vector<std::string> who;
  if (GetNamedSecurityInfoW(p.wstring().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            &dacl, nullptr, &sd) != ERROR_SUCCESS)
    return {who, false};
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(sd, &control, &revision);
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    GetAce(dacl, i, &ace);
    LPSTR text = nullptr;
    ConvertSidToStringSidA(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, &text);
    who.emplace_back(text ? text : "?");
    LocalFree(text);
  }
  LocalFree(sd);
  return {who, (control & SE_DACL_PROTECTED) != 0};
}

}  // namespace

TEST(Win32Files, OnlyTheOwnerAndSystemKeepRights) {
  test::TempDir dir;
  test::write_file(dir / "datei", "x");
  fs::create_directory(dir / "ordner");
  for (const char* name : {"datei", "ordner"}) {
    SCOPED_TRACE(name);
    const auto before = access_of(dir / name);
    EXPECT_FALSE(before.second) << "a new entry inherits its folder's list";
    EXPECT_TRUE(restrict_to_owner(dir / name));
    const auto [who, guarded] = access_of(dir / name);
    EXPECT_NE(std::find(who.begin(), who.end(), "S-1-5-18"), who.end());  // SYSTEM
    EXPECT_NE(std::find(who.begin(), who.end(), own_sid()), who.end());
    // Wine keeps a file's rights as Unix mode bits only: its list shows "Everyone" with the other
    // bits and never reads back as protected. Windows keeps the list as set.
    if (!guarded) continue;
    EXPECT_EQ(who.size(), 2u) << testing::PrintToString(who);
    EXPECT_FALSE(restrict_to_owner(dir / name)) << "nothing left to change";
    EXPECT_EQ(test::read_file(dir / "datei"), "x");
  }
  EXPECT_FALSE(restrict_to_owner(dir / "fehlt"));
}
