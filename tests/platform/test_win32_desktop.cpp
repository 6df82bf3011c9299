// The desktop seam on the real Win32 API: the test plays the user with SendInput and watches through
// a window of its own (an edit control and a low-level keyboard hook).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "wortfang/hotkey/hold_watcher.h"
#include "wortfang/hotkey/hotkey.h"
#include "wortfang/platform/desktop.h"
#include "wortfang/platform/win32/win32_desktop.h"
#include "wortfang/text/clipboard.h"

// After our headers: its macros carry the names of the seam's own constants.
#include <windows.h>

namespace wortfang::platform::win32 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Holds two-, three- and four-byte UTF-8 sequences; the last character needs a surrogate pair in
// UTF-16.
const std::string GERMAN = "Grüße, 5 € – ok 😀";
// Must match the seam's refusal text character for character, both for probe_grab and for the
// program's listener.
const std::string TAKEN_TEXT =
    "Die Tastenkombination ist bereits von einem anderen Programm belegt. Bitte in der Konfiguration eine "
    "andere wählen.";
// A combination nothing else on the test machine uses.
constexpr unsigned COMBO_MODS = MOD_CONTROL | MOD_ALT | MOD_SHIFT;
constexpr int COMBO_KEY = 0x7A;  // F11

// Polls pred every 10 ms until it holds or the timeout passes, and returns whether it held; the
// default 5000 ms allows about 500 polls.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = 5000ms) {
  const auto deadline = Clock::now() + timeout;
  while (!pred()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Independent of the code under test: Windows' own conversion.
std::string utf8_of(const std::wstring& w) {
  if (w.empty()) return {};
  // The first call has no output buffer and only returns the byte count; the second call fills a
  // string of exactly that size.
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// The user's hands: presses and releases keys by virtual-key code.
void user_keys(std::initializer_list<std::pair<int, bool>> keys) {
  std::vector<INPUT> in;
  for (auto [vk, up] : keys) {
    INPUT i{};
    i.type = INPUT_KEYBOARD;
    i.ki.wVk = static_cast<WORD>(vk);
    // The scan code is filled in as well as the virtual key, so receivers that look at scan codes
    // see a real key.
    i.ki.wScan = static_cast<WORD>(MapVirtualKeyW(static_cast<UINT>(vk), MAPVK_VK_TO_VSC));
    i.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    in.push_back(i);
  }
  // SendInput returns how many events it inserted; a smaller count means part of the sequence
  // never arrived, and the test stops there.
  ASSERT_EQ(SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT)), in.size());
}

// Modifiers go down first and come up last, in reverse order, so they are held for the whole time
// the key is.
void press_combo() {
  user_keys({{VK_CONTROL, false},
             {VK_MENU, false},
             {VK_SHIFT, false},
             {COMBO_KEY, false},
             {COMBO_KEY, true},
             {VK_SHIFT, true},
             {VK_MENU, true},
             {VK_CONTROL, true}});
}

// Runs a hotkey source on a thread of its own, as the listener does, and counts its presses.
class SourceThread {
 public:
  // The grab and the waiting in next_event both run on the new thread. The constructor blocks
  // until ready_, so grab() holds a result when it returns.
  explicit SourceThread(unsigned mods = COMBO_MODS | MOD_NOREPEAT, int vk = COMBO_KEY) {
    thread_ = std::thread([this, mods, vk] {
      auto source = native_desktop()->hotkey_source();
      {
        std::lock_guard lock(mutex_);
        thread_id_ = GetCurrentThreadId();
        source_ = source.get();
        grab_ = source->grab(mods, vk);
        ready_ = true;
      }
      cv_.notify_all();
      // If the grab failed, the loop is skipped and the thread goes straight to release, so ended_
      // is still set.
      if (grab_.ok())
        while (auto e = source->next_event()) {
          EXPECT_EQ(e->kind, HotkeyEvent::Kind::press);
          ++presses_;
        }
      source->release();
      std::lock_guard lock(mutex_);
      // Cleared under the mutex, so stop() never reaches a source after its thread has let go of
      // it.
      source_ = nullptr;
      ended_ = true;
      cv_.notify_all();
    });
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return ready_; });
  }
  ~SourceThread() {
    stop();
    // A source that does not wake fails the test instead of hanging it.
    if (!ended_within(2000ms)) {
      ADD_FAILURE() << "next_event did not end after stop()";
      // If the thread is still inside next_event, a WM_QUIT is posted to that thread before join.
      PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    }
    thread_.join();
  }
  const GrabResult& grab() const { return grab_; }
  int presses() const { return presses_; }
  void stop() {
    std::lock_guard lock(mutex_);
    // source_ is null once the thread has ended, so a second stop (the destructor calls it again)
    // does nothing.
    if (source_) source_->stop();
  }
  // Whether the thread left next_event within the time.
  bool ended_within(std::chrono::milliseconds t) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, t, [&] { return ended_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ready_ = false;
  bool ended_ = false;
  HotkeySource* source_ = nullptr;
  DWORD thread_id_ = 0;
  GrabResult grab_;
  // Atomic because the source thread counts and the test thread reads without taking the mutex.
  std::atomic<int> presses_{0};
  std::thread thread_;
};

TEST(Win32Hotkey, OnePressGivesOneEventAndTheKeyAloneNone) {
  SourceThread t;
  ASSERT_TRUE(t.grab().ok()) << t.grab().message;
  press_combo();
  ASSERT_TRUE(eventually([&] { return t.presses() >= 1; }));
  // Waits past the first event so that a duplicate event from the same press would show up in the
  // count.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(t.presses(), 1);
  // Without the modifiers it is not the combination.
  user_keys({{COMBO_KEY, false}, {COMBO_KEY, true}});
  user_keys({{VK_CONTROL, false}, {COMBO_KEY, false}, {COMBO_KEY, true}, {VK_CONTROL, true}});
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(t.presses(), 1);
  press_combo();
  EXPECT_TRUE(eventually([&] { return t.presses() == 2; }));
}

TEST(Win32Hotkey, ATakenCombinationIsRefusedWithTheGermanTextAndFreeAgainAfterRelease) {
  {
    SourceThread holder;
    ASSERT_TRUE(holder.grab().ok()) << holder.grab().message;
    // Registrations of this very process on other threads count as taken too.
    const GrabResult probe = native_desktop()->probe_grab(COMBO_MODS | MOD_NOREPEAT, COMBO_KEY);
    EXPECT_EQ(probe.status, GrabResult::Status::taken);
    EXPECT_EQ(probe.message, TAKEN_TEXT);
    SourceThread second;
    EXPECT_EQ(second.grab().status, GrabResult::Status::taken);
    EXPECT_EQ(second.grab().message, TAKEN_TEXT);
    // The listener of the program reports the same text and gives up at once.
    hotkey::HotkeyListener listener({"ctrl", "alt", "shift"}, "f11", [] {});
    listener.start();
    const auto t0 = Clock::now();
    // Returns false well inside the 2 s checked below, although it was allowed 5 s, so the
    // listener stopped on the refusal and did not time out.
    EXPECT_FALSE(listener.wait_ready(5.0));
    EXPECT_LT(Clock::now() - t0, 2s);
    EXPECT_EQ(listener.error().value_or(""), TAKEN_TEXT);
    EXPECT_TRUE(listener.join(2.0));
  }
  // Once holder's scope ends, its thread has released the grab, so the probe succeeds.
  EXPECT_TRUE(native_desktop()->probe_grab(COMBO_MODS | MOD_NOREPEAT, COMBO_KEY).ok());
  // The probe gave its registration back as well.
  EXPECT_TRUE(native_desktop()->probe_grab(COMBO_MODS | MOD_NOREPEAT, COMBO_KEY).ok());
}

TEST(Win32Hotkey, StopWakesABlockedNextEvent) {
  SourceThread t;
  ASSERT_TRUE(t.grab().ok()) << t.grab().message;
  EXPECT_FALSE(t.ended_within(300ms));  // blocked in next_event
  t.stop();
  EXPECT_TRUE(t.ended_within(1000ms));
  // Once stopped, a press is no event any more and the combination is free.
  EXPECT_TRUE(native_desktop()->probe_grab(COMBO_MODS, COMBO_KEY).ok());
}

// stop() comes before the first next_event, which must then return empty without blocking.
TEST(Win32Hotkey, StopBeforeTheFirstWaitEndsItAtOnce) {
  std::promise<bool> ended;
  std::thread th([&] {
    auto source = native_desktop()->hotkey_source();
    ASSERT_TRUE(source->grab(COMBO_MODS, COMBO_KEY).ok());
    source->stop();
    ended.set_value(!source->next_event().has_value());
  });
  auto f = ended.get_future();
  // The 2 s bound turns a next_event that blocks into a failure.
  ASSERT_EQ(f.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(f.get());
  th.join();
}

TEST(Win32Hotkey, TheProgramsListenerCallsBackOncePerPress) {
  std::atomic<int> calls{0};
  hotkey::HotkeyListener listener({"ctrl", "alt", "shift"}, "f11", [&] { ++calls; });
  listener.start();
  ASSERT_TRUE(listener.wait_ready(5.0)) << listener.error().value_or("");
  press_combo();
  press_combo();
  ASSERT_TRUE(eventually([&] { return calls >= 2; }));
  std::this_thread::sleep_for(300ms);
  // Exactly two calls: one per press, with nothing repeated after the 300 ms.
  EXPECT_EQ(calls, 2);
  listener.stop();
  EXPECT_TRUE(listener.join(2.0));
}

TEST(Win32Keys, KeyStateFollowsAHeldKey) {
  auto d = native_desktop();
  // Precondition: the key is up at the start; a key left held by an earlier test would fail here.
  ASSERT_FALSE(d->key_is_down(COMBO_KEY));
  user_keys({{COMBO_KEY, false}});
  EXPECT_TRUE(eventually([&] { return d->key_is_down(COMBO_KEY); }));
  // After 100 ms the key still reads as down, so the state follows the held key and does not drop
  // back.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(d->key_is_down(COMBO_KEY));  // still held
  user_keys({{COMBO_KEY, true}});
  EXPECT_TRUE(eventually([&] { return !d->key_is_down(COMBO_KEY); }));
}

TEST(Win32Keys, HeldModifiersComeInTheirFixedOrder) {
  auto d = native_desktop();
  ASSERT_TRUE(d->held_modifiers().empty());
  // Pressed in the reverse order; reported as Ctrl, Alt, Shift, left Windows.
  user_keys({{VK_LWIN, false}, {VK_SHIFT, false}, {VK_MENU, false}, {VK_CONTROL, false}});
  // The expected order is fixed no matter what order the keys were pressed in.
  const std::vector<int> all{VK_CONTROL, VK_MENU, VK_SHIFT, VK_LWIN};
  EXPECT_TRUE(eventually([&] { return d->held_modifiers() == all; })) << d->held_modifiers().size();
  user_keys({{VK_MENU, true}, {VK_LWIN, true}});
  const std::vector<int> two{VK_CONTROL, VK_SHIFT};
  EXPECT_TRUE(eventually([&] { return d->held_modifiers() == two; }));
  user_keys({{VK_CONTROL, true}, {VK_SHIFT, true}});
  EXPECT_TRUE(eventually([&] { return d->held_modifiers().empty(); }));
}

TEST(Win32Keys, AHeldHotkeyIsAHoldAndItsReleaseEndsIt) {
  std::atomic<int> released{0};
  std::atomic<int> cancelled{0};
  // The key goes down before the watcher starts, so the watcher finds it already held.
  user_keys({{COMBO_KEY, false}});
  hotkey::HoldWatcher w(
      COMBO_KEY, [&] { ++released; }, [&] { ++cancelled; }, [] { return true; });
  w.start();
  // decided must turn true within 2 s while the key is still down, and holding must then report
  // the hold.
  ASSERT_TRUE(eventually([&] { return w.decided(); }, 2000ms));
  EXPECT_TRUE(w.holding());
  EXPECT_EQ(released, 0);
  user_keys({{COMBO_KEY, true}});
  EXPECT_TRUE(eventually([&] { return released == 1; }));
  EXPECT_TRUE(w.join(2.0));
  EXPECT_EQ(released, 1);
  // The release calls the release callback exactly once, and the cancel callback never.
  EXPECT_EQ(cancelled, 0);
}

// --- clipboard ----------------------------------------------------------------------------------

// The UTF-16 units the clipboard holds, read with the Win32 calls directly.
std::wstring raw_clipboard() {
  // Returns a marker when the clipboard cannot be opened, and an empty string when it holds no
  // CF_UNICODETEXT.
  std::wstring out;
  if (!OpenClipboard(nullptr)) return L"<nicht offen>";
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    if (auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
      // The assignment copies up to the first null unit in the block.
      out = p;
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
  return out;
}

// Keeps the clipboard open for a window of its own, as another program would, until destroyed.
class ClipboardHolder {
 public:
  // The constructor blocks until the thread has tried to open the clipboard, so ok() is settled on
  // return; a message-only window serves as the clipboard's owner.
  ClipboardHolder() {
    std::promise<bool> opened;
    auto f = opened.get_future();
    // The reference to opened stays valid because the constructor does not return before f.get().
    thread_ = std::thread([this, &opened] {
      HWND w = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
      opened.set_value(w && OpenClipboard(w));
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return done_; });
      // The clipboard is closed on the same thread that opened it, after the destructor sets
      // done_.
      CloseClipboard();
      DestroyWindow(w);
    });
    ok_ = f.get();
  }
  ~ClipboardHolder() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  bool ok() const { return ok_; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  bool ok_ = false;
  std::thread thread_;
};

TEST(Win32Clipboard, TextsMakeTheRoundTripAsUtf16) {
  auto d = native_desktop();
  struct Case {
    std::string utf8;
    std::wstring units;
  };
  std::string long_text;
  std::wstring long_units;
  // 20000 repetitions of a two-byte and a four-byte character give 120000 UTF-8 bytes and 60000
  // UTF-16 units.
  for (int i = 0; i < 20000; ++i) {
    long_text += "ä😀";
    long_units += L"\u00E4\xD83D\xDE00";
  }
  // U+10FFFF, the last code point, becomes the surrogate pair DBFF DFFF; CR, LF and tab pass
  // through unchanged.
  const Case cases[] = {
      {GERMAN, L"Gr\u00FC\u00DFe, 5 \u20AC \u2013 ok \xD83D\xDE00"},
      {"", L""},
      {"Zeile 1\r\nZeile 2\t\U0010FFFF", L"Zeile 1\r\nZeile 2\t\xDBFF\xDFFF"},
      {long_text, long_units},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(d->try_set_clipboard(c.utf8)) << c.utf8.substr(0, 40);
    EXPECT_EQ(raw_clipboard(), c.units) << c.utf8.substr(0, 40);
    EXPECT_EQ(d->clipboard_text(), c.utf8) << c.utf8.substr(0, 40);
  }
}

TEST(Win32Clipboard, MalformedTextsAreRepairedInBothDirections) {
  auto d = native_desktop();
  ASSERT_TRUE(
      d->try_set_clipboard("a\xFF"
                           "b"));
  // The invalid byte 0xFF arrives on the clipboard as U+FFFD between the valid letters.
  EXPECT_EQ(raw_clipboard(), L"a\uFFFDb");
  // A lone surrogate that another program left there.
  const wchar_t lone[] = L"x\xD83Dy";
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  // sizeof lone counts the terminating null: 4 wide characters, 8 bytes.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, sizeof lone);
  std::memcpy(GlobalLock(block), lone, sizeof lone);
  GlobalUnlock(block);
  // After a successful SetClipboardData the clipboard owns the block, so the test does not free
  // it.
  ASSERT_TRUE(SetClipboardData(CF_UNICODETEXT, block));
  CloseClipboard();
  // The lone surrogate comes back as the UTF-8 replacement character, and the letters around it
  // keep their places.
  EXPECT_EQ(d->clipboard_text(), "x\xEF\xBF\xBDy");
  // A clipboard without text reads empty.
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  CloseClipboard();
  EXPECT_EQ(d->clipboard_text(), "");
}

TEST(Win32Clipboard, AHeldClipboardIsRefusedAfterTheRetries) {
  auto d = native_desktop();
  ASSERT_TRUE(d->try_set_clipboard("vorher"));
  {
    ClipboardHolder holder;
    ASSERT_TRUE(holder.ok());
    // try_set_clipboard reports the refusal as false, while clipboard_text throws DesktopError.
    EXPECT_FALSE(d->try_set_clipboard("neu"));
    try {
      (void)d->clipboard_text();
      ADD_FAILURE() << "reading a held clipboard succeeded";
    } catch (const DesktopError& e) {
      EXPECT_STREQ(e.what(), "Zwischenablage konnte nicht geöffnet werden.");
    }
    // The program's own retries: 12 tries with 50 ms after each.
    const auto t0 = Clock::now();
    try {
      clipboard::set_text("neu");
      ADD_FAILURE() << "set_text on a held clipboard succeeded";
    } catch (const ClipboardError& e) {
      EXPECT_STREQ(e.what(), "Die Zwischenablage wird von einem anderen Programm blockiert.");
    }
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    // 0.55 s is at least eleven of the 50 ms pauses, so the retries really ran before set_text
    // gave up.
    EXPECT_GE(took, 0.55);
    EXPECT_LT(took, 2.0);
  }
  // The refused writes left the earlier text in place.
  EXPECT_EQ(d->clipboard_text(), "vorher");
  // Released within the retries: the text goes on.
  std::optional<ClipboardHolder> holder(std::in_place);
  std::thread later([&] {
    std::this_thread::sleep_for(200ms);
    holder.reset();
  });
  EXPECT_NO_THROW(clipboard::set_text("nachher"));
  later.join();
  EXPECT_EQ(d->clipboard_text(), "nachher");
}

// --- insertion into a window of the test --------------------------------------------------------

struct Stroke {
  int vk;
  bool up;
  // The defaulted comparison lets whole stroke vectors be compared with EXPECT_EQ.
  bool operator==(const Stroke&) const = default;
};
// Lets gtest print a stroke in failure messages as a hex key code and its direction.
void PrintTo(const Stroke& s, std::ostream* os) {
  *os << "0x" << std::hex << s.vk << (s.up ? " up" : " down");
}

struct Hooked {
  KBDLLHOOKSTRUCT key;
  bool up;
};
// The hook is a plain function, so it records into globals; it runs on the window thread and is
// read on the test thread, hence the mutex.
std::mutex g_hook_mutex;
std::vector<Hooked> g_hooked;

// Records only HC_ACTION calls and always passes the event on with CallNextHookEx, so other hooks
// and the window still get the key.
LRESULT CALLBACK record_key(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HC_ACTION) {
    std::lock_guard lock(g_hook_mutex);
    // WM_SYSKEYUP counts as a release as well; the system sends it instead of WM_KEYUP, for
    // instance while Alt is held.
    g_hooked.push_back(
        {*reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam), wparam == WM_KEYUP || wparam == WM_SYSKEYUP});
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

// A top-level window with a multi-line edit control that has the focus, on a thread of its own,
// with a low-level keyboard hook that records every key event the system passes on.
class TestWindow {
 public:
  // Clears the previous test's records, then waits until the window, the focus and the hook are in
  // place.
  TestWindow() {
    {
      std::lock_guard lock(g_hook_mutex);
      g_hooked.clear();
    }
    std::promise<void> ready;
    auto f = ready.get_future();
    thread_ = std::thread([this, &ready] { run(ready); });
    f.wait();
  }
  ~TestWindow() {
    // WM_QUIT ends the GetMessageW loop in run, which then unhooks and destroys the window on its
    // own thread.
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  HWND top() const { return top_; }
  bool focused() const {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    // Needs both: the top window in the foreground and the edit control as the focus of the
    // window's thread.
    return GetForegroundWindow() == top_ && GetGUIThreadInfo(thread_id_, &info) && info.hwndFocus == edit_;
  }
  std::string text() const {
    const int n = GetWindowTextLengthW(edit_);
    // One extra unit for the terminating null; the resize keeps only the count GetWindowTextW
    // actually copied.
    std::wstring w(static_cast<std::size_t>(n) + 1, L'\0');
    w.resize(static_cast<std::size_t>(GetWindowTextW(edit_, w.data(), n + 1)));
    return utf8_of(w);
  }
  // The key events (not characters) the hook saw, the left and right variants as the generic key.
  std::vector<Stroke> strokes() const {
    std::vector<Stroke> out;
    std::lock_guard lock(g_hook_mutex);
    for (const auto& [k, up] : g_hooked) {
      // VK_PACKET events carry typed characters and not keys, so they are skipped here.
      if (k.vkCode == VK_PACKET) continue;
      int vk = static_cast<int>(k.vkCode);
      if (vk == VK_LCONTROL || vk == VK_RCONTROL) vk = VK_CONTROL;
      if (vk == VK_LMENU || vk == VK_RMENU) vk = VK_MENU;
      if (vk == VK_LSHIFT || vk == VK_RSHIFT) vk = VK_SHIFT;
      out.push_back({vk, up});
    }
    return out;
  }
  void forget_keys() {
    std::lock_guard lock(g_hook_mutex);
    g_hooked.clear();
  }
  std::vector<Hooked> hooked() const {
    std::lock_guard lock(g_hook_mutex);
    return g_hooked;
  }

 private:
  void run(std::promise<void>& ready) {
    thread_id_ = GetCurrentThreadId();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"WortfangTestFenster";
    RegisterClassExW(&wc);
    top_ = CreateWindowExW(0, wc.lpszClassName, L"Wortfang-Test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10,
                           500, 300, nullptr, nullptr, wc.hInstance, nullptr);
    edit_ = CreateWindowExW(0, L"EDIT", L"",
                            WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL, 0, 0, 480,
                            260, top_, nullptr, wc.hInstance, nullptr);
    // A limit of 0 lifts the edit control's default text limit, so the long texts fit.
    SendMessageW(edit_, EM_SETLIMITTEXT, 0, 0);
    SetForegroundWindow(top_);
    SetFocus(edit_);
    // Thread id 0 makes the hook global; a low-level hook is called on the thread that installed
    // it, so the message loop below has to keep running for it.
    hook_ = SetWindowsHookExW(WH_KEYBOARD_LL, record_key, wc.hInstance, 0);
    ready.set_value();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (hook_) UnhookWindowsHookEx(hook_);
    DestroyWindow(top_);
  }

  std::thread thread_;
  DWORD thread_id_ = 0;
  HWND top_ = nullptr;
  HWND edit_ = nullptr;
  HHOOK hook_ = nullptr;
};

class Win32Insertion : public ::testing::Test {
 protected:
  void SetUp() override {
    // Precondition for every insertion test: the edit control has the focus before anything is
    // sent.
    ASSERT_TRUE(eventually([&] { return window_.focused(); })) << "no focus";
    // Wine matches the modifiers to the X server's once the X focus arrives, a moment later: a
    // modifier held by the test before would read up again.
    std::this_thread::sleep_for(300ms);
  }
  TestWindow window_;
};

TEST_F(Win32Insertion, TypingPutsEveryCharacterIntoTheEditControl) {
  ASSERT_TRUE(clipboard::type_text("Hallo äß 😀\tx", 0, 0.0));
  const std::string want = "Hallo äß 😀\tx";
  EXPECT_TRUE(eventually([&] { return window_.text() == want; })) << window_.text();
}

TEST_F(Win32Insertion, LongTextsGoInSeveralSlicesAndLineEndsBecomeEnter) {
  // 150 lines with characters beyond U+FFFF: far more than one slice of events.
  std::string text;
  std::string want;
  for (int i = 0; i < 150; ++i) {
    // Odd lines end in CRLF, even lines in a lone CR; both must arrive as CRLF, for example "Zeile
    // 0 😀ß\r" becomes "Zeile 0 😀ß\r\n".
    text += "Zeile " + std::to_string(i) + " 😀ß" + (i % 2 ? "\r\n" : "\r");
    want += "Zeile " + std::to_string(i) + " 😀ß\r\n";
  }
  // More than ten blocks of events, so the text is sent in several slices.
  ASSERT_GT(clipboard::typing_events(text).size(), 10u * clipboard::BLOCK);
  ASSERT_TRUE(clipboard::type_text(text, 0, 0.0));
  EXPECT_TRUE(eventually([&] { return window_.text() == want; }, 20000ms)) << window_.text().size();
  // Every line end went as the Enter key, never as a character.
  int enters = 0;
  for (const Stroke& s : window_.strokes()) enters += s == Stroke{VK_RETURN, false};
  // 150 Enter presses, one per line, so a CRLF counts as a single line end.
  EXPECT_EQ(enters, 150);
}

TEST_F(Win32Insertion, CharactersBeyondTheBasicPlaneGoAsTwoPressedHalves) {
  ASSERT_TRUE(clipboard::type_text("😀", 0, 0.0));
  ASSERT_TRUE(eventually([&] { return window_.text() == "😀"; })) << window_.text();
  std::vector<std::pair<unsigned, bool>> units;
  // For a VK_PACKET event the scan code holds the UTF-16 unit, so the emoji shows up as its two
  // surrogate halves, each pressed and released.
  for (const auto& [k, up] : window_.hooked())
    if (k.vkCode == VK_PACKET) units.emplace_back(k.scanCode, up);
  const std::vector<std::pair<unsigned, bool>> want{
      {0xD83D, false}, {0xD83D, true}, {0xDE00, false}, {0xDE00, true}};
  EXPECT_EQ(units, want);
  // Past the last code point there is nothing to type but the replacement character.
  auto session = native_desktop()->begin_input({});
  // 0x110000 is one past U+10FFFF, the last code point.
  const KeyEvent beyond[] = {KeyEvent::character(0x110000, false), KeyEvent::character(0x110000, true)};
  EXPECT_EQ(session->send(beyond).delivered, 2u);
  EXPECT_TRUE(eventually([&] { return window_.text() == "😀\uFFFD"; })) << window_.text();
}

TEST_F(Win32Insertion, PastePutsTheClipboardIntoTheWindow) {
  clipboard::set_text(GERMAN);
  ASSERT_TRUE(clipboard::paste(0, 0.0));
  EXPECT_TRUE(eventually([&] { return window_.text() == GERMAN; })) << window_.text();
  // Exactly Ctrl down, V down, V up, Ctrl up, with no other key events.
  const std::vector<Stroke> want{{VK_CONTROL, false}, {VK_V, false}, {VK_V, true}, {VK_CONTROL, true}};
  EXPECT_EQ(window_.strokes(), want);
  // Each key event carries its scan code as well.
  for (const auto& [k, up] : window_.hooked()) EXPECT_NE(k.scanCode, 0u) << k.vkCode;
}

TEST_F(Win32Insertion, ModifiersStillHeldAreReleasedFirstButCtrlIsNot) {
  struct Case {
    std::vector<int> held;
    std::vector<Stroke> batch;  // after the user's own presses
  };
  // Traced for the second case: the user holds Ctrl and Shift, paste releases only Shift, then
  // presses Ctrl again for the V and lets it go.
  const Case cases[] = {
      {{VK_MENU}, {{VK_MENU, true}, {VK_CONTROL, false}, {VK_V, false}, {VK_V, true}, {VK_CONTROL, true}}},
      {{VK_CONTROL, VK_SHIFT},
       {{VK_SHIFT, true}, {VK_CONTROL, false}, {VK_V, false}, {VK_V, true}, {VK_CONTROL, true}}},
      {{VK_SHIFT, VK_RWIN},
       {{VK_SHIFT, true},
        {VK_RWIN, true},
        {VK_CONTROL, false},
        {VK_V, false},
        {VK_V, true},
        {VK_CONTROL, true}}},
  };
  for (const Case& c : cases) {
    window_.forget_keys();
    clipboard::set_text("eingefügt");
    std::vector<Stroke> want;
    // The user's own presses are expected first in the recorded strokes, ahead of the paste's
    // batch.
    for (int vk : c.held) {
      user_keys({{vk, false}});
      want.push_back({vk, false});
    }
    want.insert(want.end(), c.batch.begin(), c.batch.end());
    ASSERT_TRUE(eventually([&] { return native_desktop()->held_modifiers() == c.held; }));
    const auto t0 = Clock::now();
    ASSERT_TRUE(clipboard::paste(0, 0.2));
    EXPECT_GE(Clock::now() - t0, 190ms);  // waited for the release in vain
    EXPECT_TRUE(eventually([&] { return window_.strokes().size() >= want.size(); }));
    EXPECT_EQ(window_.strokes(), want);
    // After the paste no modifier is left down, because the released ones stay released.
    EXPECT_TRUE(native_desktop()->held_modifiers().empty());
  }
}

TEST_F(Win32Insertion, TheWindowsKeysGoAsExtendedKeys) {
  auto session = native_desktop()->begin_input({});
  const KeyEvent keys[] = {KeyEvent::key(VK_LWIN, false),  KeyEvent::key(VK_LWIN, true),
                           KeyEvent::key(VK_RWIN, false),  KeyEvent::key(VK_RWIN, true),
                           KeyEvent::key(VK_SHIFT, false), KeyEvent::key(VK_SHIFT, true)};
  const SendResult r = session->send(keys);
  EXPECT_EQ(r.delivered, std::size(keys));
  // A full delivery reports error code 0.
  EXPECT_EQ(r.error_code, 0);
  ASSERT_TRUE(eventually([&] { return window_.hooked().size() >= 6; }));
  const auto hooked = window_.hooked();
  ASSERT_EQ(hooked.size(), 6u);
  // The four Windows-key events carry LLKHF_EXTENDED and the two Shift events do not.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ((hooked[i].key.flags & LLKHF_EXTENDED) != 0, i < 4) << i;
}

TEST_F(Win32Insertion, TheForegroundProcessIsNamedAndNotElevatedForItself) {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring exe(path, n);
  // Keeps what follows the last separator; without one, npos + 1 wraps to 0 and the whole string
  // is kept.
  exe = exe.substr(exe.find_last_of(L"\\/") + 1);
  EXPECT_EQ(native_desktop()->foreground_process(),
            utf8_of(exe) + " (PID " + std::to_string(GetCurrentProcessId()) + ")");
  // Our own window runs with our own rights, whatever they are.
  EXPECT_EQ(native_desktop()->foreground_is_elevated(), std::optional<bool>(false));
  EXPECT_EQ(native_desktop()->input_api(), "SendInput");
}

// Under wine every token reads elevated: the verdicts are shown through a reader of our own.
class ScriptedTokens final : public TokenReader {
 public:
  // asked_ is a reference, so each case's vector has to outlive the reader, and it does because
  // both live in the same loop body.
  ScriptedTokens(TokenAnswer target, std::optional<bool> own, std::vector<unsigned long>& asked)
      : target_(target), own_(own), asked_(asked) {}
  TokenAnswer process(unsigned long pid) override {
    asked_.push_back(pid);
    return target_;
  }
  std::optional<bool> own() override { return own_; }

 private:
  TokenAnswer target_;
  std::optional<bool> own_;
  std::vector<unsigned long>& asked_;
};

TEST_F(Win32Insertion, ElevationVerdictsCompareTheTargetWithUs) {
  using Open = TokenAnswer::Open;
  struct Case {
    TokenAnswer target;
    std::optional<bool> own;
    std::optional<bool> want;
  };
  // Traced: a target that denies access counts as elevated whatever our own rights are, while any
  // other failure to open counts as not elevated.
  const Case cases[] = {
      {{Open::ok, true}, false, true},                  // the refusal: target elevated, we are not
      {{Open::ok, true}, std::nullopt, true},           // our own rights unknown: as if not elevated
      {{Open::ok, true}, true, false},                  // both elevated
      {{Open::ok, false}, false, false},                //
      {{Open::ok, false}, true, false},                 //
      {{Open::ok, std::nullopt}, false, std::nullopt},  // token unreadable
      {{Open::access_denied, std::nullopt}, false, true},
      {{Open::access_denied, std::nullopt}, true, true},
      {{Open::failed, std::nullopt}, false, false},
  };
  for (const Case& c : cases) {
    std::vector<unsigned long> asked;
    Win32Desktop d(std::make_unique<ScriptedTokens>(c.target, c.own, asked));
    EXPECT_EQ(d.foreground_is_elevated(), c.want)
        << static_cast<int>(c.target.open) << " " << c.target.elevated.value_or(-1) << " "
        << c.own.value_or(-1);
    // Only one process is queried: the test window in the foreground belongs to this process.
    EXPECT_EQ(asked, std::vector<unsigned long>{GetCurrentProcessId()});
  }
}

}  // namespace
}  // namespace wortfang::platform::win32
