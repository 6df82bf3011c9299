#include "wortfang/platform/win32/win32_hotkey.h"

// After the seam's header: windows.h defines macros with the names of its constants.
#include <windows.h>

#include <fmt/format.h>

namespace wortfang::platform::win32 {
namespace {

constexpr const char* TAKEN =
    "Die Tastenkombination ist bereits von einem anderen Programm belegt. Bitte in der Konfiguration eine "
    "andere wählen.";
constexpr const wchar_t* WINDOW_CLASS = L"WortfangHotkey";
// Posted by stop() to wake the thread blocked in GetMessageW.
constexpr UINT WAKE_MESSAGE = WM_APP + 0x57;

GrabResult refused(DWORD code) {
  if (code == ERROR_HOTKEY_ALREADY_REGISTERED) return {GrabResult::Status::taken, TAKEN};
  return {GrabResult::Status::failed,
          fmt::format("RegisterHotKey fehlgeschlagen (Windows-Fehler {}).", code)};
}

bool register_class() {
  static const bool ok = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = WINDOW_CLASS;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return ok;
}

}  // namespace

GrabResult probe_combination(unsigned mods, int vk) {
  // Registered for the calling thread, which need not pump messages: a probe's WM_HOTKEY never
  // comes, and the registration is gone before it could.
  if (!RegisterHotKey(nullptr, PROBE_ID, mods, static_cast<UINT>(vk))) return refused(GetLastError());
  UnregisterHotKey(nullptr, PROBE_ID);
  return {};
}

Win32HotkeySource::~Win32HotkeySource() {
  release();
  // A window can only be destroyed by its own thread; the system destroys it when that thread ends.
  if (auto* w = window_.load(); w && GetCurrentThreadId() == owner_thread_)
    DestroyWindow(static_cast<HWND>(w));
}

GrabResult Win32HotkeySource::grab(unsigned mods, int vk) {
  release();
  HWND window = static_cast<HWND>(window_.load());
  if (window && GetCurrentThreadId() != owner_thread_) {
    return {GrabResult::Status::failed,
            "RegisterHotKey fehlgeschlagen (anderer Thread als beim ersten Mal)."};
  }
  if (!window) {
    if (!register_class()) return refused(GetLastError());
    window = CreateWindowExW(0, WINDOW_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    if (!window) return refused(GetLastError());
    owner_thread_ = GetCurrentThreadId();
    window_.store(window);
  }
  if (!RegisterHotKey(window, HOTKEY_ID, mods, static_cast<UINT>(vk))) return refused(GetLastError());
  registered_ = true;
  return {};
}

void Win32HotkeySource::release() {
  if (!registered_) return;
  UnregisterHotKey(static_cast<HWND>(window_.load()), HOTKEY_ID);
  registered_ = false;
}

void Win32HotkeySource::stop() {
  stopped_.store(true);
  // Either the window exists now and the message wakes the loop, or the loop sees the flag first.
  if (auto* w = window_.load()) PostMessageW(static_cast<HWND>(w), WAKE_MESSAGE, 0, 0);
}

std::optional<HotkeyEvent> Win32HotkeySource::next_event() {
  if (!window_.load()) return std::nullopt;
  while (!stopped_.load()) {
    MSG msg;
    const BOOL r = GetMessageW(&msg, nullptr, 0, 0);
    if (r == 0 || r == -1) {
      // WM_QUIT or a broken queue: nothing will come any more.
      stopped_.store(true);
      break;
    }
    if (msg.message == WM_HOTKEY && msg.wParam == static_cast<WPARAM>(HOTKEY_ID)) return HotkeyEvent{};
    if (msg.message == WAKE_MESSAGE) continue;
    DispatchMessageW(&msg);
  }
  return std::nullopt;
}

}  // namespace wortfang::platform::win32
