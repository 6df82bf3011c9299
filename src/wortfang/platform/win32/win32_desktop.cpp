#include "wortfang/platform/win32/win32_desktop.h"

// After the seam's header: windows.h defines macros with the names of its constants.
#include <windows.h>

#include <cstring>

#include <fmt/format.h>

#include "wortfang/base/utf8.h"
#include "wortfang/platform/win32/win32_hotkey.h"

namespace wortfang::platform {

std::shared_ptr<Desktop> native_desktop() {
  static const std::shared_ptr<Desktop> instance = std::make_shared<win32::Win32Desktop>();
  return instance;
}

// SendInput changes neither the keyboard layout nor anything else that would need putting back.
void restore_native_input() {}

namespace win32 {
namespace {

constexpr DWORD LONGEST_PATH = 32768;  // UTF-16 units of the longest path Windows knows

// wchar_t is UTF-16 on Windows.
std::wstring to_utf16(std::string_view utf8) {
  const std::u16string u = utf16_from_utf8(utf8);
  return std::wstring(u.begin(), u.end());
}

std::string from_utf16(std::wstring_view text) {
  return utf8_from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HANDLE h_;
};

// Closes the clipboard on every way out and frees a block that the system has not taken.
class OpenClipboardGuard {
 public:
  ~OpenClipboardGuard() {
    if (block) GlobalFree(block);
    CloseClipboard();
  }
  HGLOBAL block = nullptr;
};

std::optional<bool> token_elevated(HANDLE process) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return std::nullopt;
  Handle token(raw);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size))
    return std::nullopt;
  return elevation.TokenIsElevated != 0;
}

class SystemTokenReader final : public TokenReader {
 public:
  TokenAnswer process(unsigned long pid) override {
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) {
      return {GetLastError() == ERROR_ACCESS_DENIED ? TokenAnswer::Open::access_denied
                                                    : TokenAnswer::Open::failed,
              std::nullopt};
    }
    return {TokenAnswer::Open::ok, token_elevated(process.get())};
  }
  std::optional<bool> own() override { return token_elevated(GetCurrentProcess()); }
};

// The process of the foreground window; 0 when there is none.
DWORD foreground_pid() {
  HWND window = GetForegroundWindow();
  if (!window) return 0;
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  return pid;
}

void append_key(std::vector<INPUT>& out, int vk, bool up) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = static_cast<WORD>(vk);
  // Receivers that tell keys by their scan code (Chromium) drop a Ctrl+V without one.
  in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(static_cast<UINT>(vk), MAPVK_VK_TO_VSC));
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  if (vk == VK_LWIN || vk == VK_RWIN) in.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
  out.push_back(in);
}

void append_unit(std::vector<INPUT>& out, wchar_t unit, bool up) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wScan = static_cast<WORD>(unit);
  in.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
  out.push_back(in);
}

// A character beyond U+FFFF is typed as its two halves, each pressed and released: the press of
// the character sends high down, high up, low down; its release sends low up.
void append_character(std::vector<INPUT>& out, char32_t c, bool up) {
  if (c > 0x10FFFF) c = U'\uFFFD';
  if (c < 0x10000) {
    append_unit(out, static_cast<wchar_t>(c), up);
    return;
  }
  const auto high = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
  const auto low = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
  if (!up) {
    append_unit(out, high, false);
    append_unit(out, high, true);
  }
  append_unit(out, low, up);
}

class Win32InputSession final : public InputSession {
 public:
  SendResult send(std::span<const KeyEvent> events) override {
    std::vector<INPUT> inputs;
    std::vector<std::size_t> ends;  // inputs up to the end of each event
    ends.reserve(events.size());
    for (const KeyEvent& e : events) {
      if (e.kind == KeyEvent::Kind::key)
        append_key(inputs, static_cast<int>(e.code), e.up);
      else
        append_character(inputs, static_cast<char32_t>(e.code), e.up);
      ends.push_back(inputs.size());
    }
    if (inputs.empty()) return {events.size(), 0};
    // The size is that of the whole record; a smaller one makes SendInput refuse everything.
    const UINT taken = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    if (taken == inputs.size()) return {events.size(), 0};
    const int code = static_cast<int>(GetLastError());
    std::size_t delivered = 0;
    while (delivered < ends.size() && ends[delivered] <= taken) ++delivered;
    return {delivered, code};
  }
};

}  // namespace

std::unique_ptr<TokenReader> system_token_reader() {
  return std::make_unique<SystemTokenReader>();
}

std::optional<bool> elevation_verdict(const TokenAnswer& target, std::optional<bool> own_elevated) {
  switch (target.open) {
    case TokenAnswer::Open::access_denied:
      return true;
    case TokenAnswer::Open::failed:
      return false;
    case TokenAnswer::Open::ok:
      break;
  }
  if (!target.elevated) return std::nullopt;
  // An elevated process of ours may send to another elevated one.
  return *target.elevated && !own_elevated.value_or(false);
}

Win32Desktop::Win32Desktop(std::unique_ptr<TokenReader> tokens) : tokens_(std::move(tokens)) {}

// The asynchronous state: insertion runs on a worker thread whose own key state never changes.
bool Win32Desktop::key_is_down(int vk) {
  return (GetAsyncKeyState(vk) & 0x8000) != 0;
}

std::vector<int> Win32Desktop::held_modifiers() {
  std::vector<int> out;
  for (int vk : {VK_CONTROL, VK_MENU, VK_SHIFT, VK_LWIN, VK_RWIN})
    if (key_is_down(vk)) out.push_back(vk);
  return out;
}

GrabResult Win32Desktop::probe_grab(unsigned mods, int vk) {
  return probe_combination(mods, vk);
}

std::unique_ptr<HotkeySource> Win32Desktop::hotkey_source() {
  return std::make_unique<Win32HotkeySource>();
}

bool Win32Desktop::try_set_clipboard(const std::string& utf8) {
  const std::wstring text = to_utf16(utf8);
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  if (!OpenClipboard(nullptr)) return false;
  OpenClipboardGuard guard;
  EmptyClipboard();
  guard.block = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (!guard.block) throw DesktopError("Speicher für die Zwischenablage nicht erhalten.");
  void* p = GlobalLock(guard.block);
  if (!p) throw DesktopError("Speicherblock konnte nicht gesperrt werden.");
  std::memcpy(p, text.c_str(), bytes);
  GlobalUnlock(guard.block);
  if (!SetClipboardData(CF_UNICODETEXT, guard.block))
    throw DesktopError("SetClipboardData ist fehlgeschlagen.");
  guard.block = nullptr;  // the system's now
  return true;
}

std::string Win32Desktop::clipboard_text() {
  if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) return {};
  if (!OpenClipboard(nullptr)) throw DesktopError("Zwischenablage konnte nicht geöffnet werden.");
  OpenClipboardGuard guard;
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  if (!data) return {};
  const auto* p = static_cast<const wchar_t*>(GlobalLock(data));
  if (!p) return {};
  // Bounded by the block: another program may have put text there without its terminator.
  const std::size_t units = GlobalSize(data) / sizeof(wchar_t);
  std::size_t n = 0;
  while (n < units && p[n] != L'\0') ++n;
  std::string out = from_utf16(std::wstring_view(p, n));
  GlobalUnlock(data);
  return out;
}

std::unique_ptr<InputSession> Win32Desktop::begin_input(std::span<const KeyEvent>) {
  return std::make_unique<Win32InputSession>();
}

std::string Win32Desktop::foreground_process() {
  const DWORD pid = foreground_pid();
  if (pid == 0) return {};
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return fmt::format("PID {} (kein Zugriff)", pid);
  std::wstring path(LONGEST_PATH, L'\0');
  DWORD size = LONGEST_PATH;
  if (!QueryFullProcessImageNameW(process.get(), 0, path.data(), &size)) return fmt::format("PID {}", pid);
  path.resize(size);
  const std::size_t slash = path.find_last_of(L"\\/");
  const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  return fmt::format("{} (PID {})", from_utf16(name), pid);
}

std::optional<bool> Win32Desktop::foreground_is_elevated() {
  const DWORD pid = foreground_pid();
  if (pid == 0) return std::nullopt;
  const TokenAnswer target = tokens_->process(pid);
  // Our own token matters only when the target's reads elevated.
  const bool ask_own = target.open == TokenAnswer::Open::ok && target.elevated.value_or(false);
  return elevation_verdict(target, ask_own ? tokens_->own() : std::nullopt);
}

}  // namespace win32
}  // namespace wortfang::platform
