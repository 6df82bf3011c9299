// The Windows end-to-end test's hands inside wine:
//   win32_e2e_target edit OUT      a window with a focused EDIT control; its text goes to OUT (UTF-8,
//                                  replaced whole) whenever it changes; ends on WM_CLOSE or after 10 min
//   win32_e2e_target hotkey        presses and releases Ctrl+Alt+Space through SendInput
//   win32_e2e_target clipboard OUT the clipboard's Unicode text to OUT (UTF-8); exit 1 without text
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// Serves as a helper for the Windows end-to-end test, chosen by its first argument: "edit" shows a
// window whose focused EDIT control's text is written to a file after every change, "hotkey"
// injects Ctrl+Alt+Space, and "clipboard" saves the clipboard's Unicode text. edit_window sets the
// globals g_out and g_edit, which window_proc then reads. Both file writers go through utf8 and
// then write_whole. Exit code 2 means bad usage, a failed window or a failed write; 1 means no
// clipboard text or a short SendInput.
std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  // The first call, with no buffer, returns the byte count and the second fills it; L"ä" gives n =
  // 2.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// Written beside and moved over, so the test never reads half a file.
bool write_whole(const std::wstring& path, const std::string& bytes) {
  const std::wstring tmp = path + L".tmp";
  HANDLE f = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // Empty content skips WriteFile, so the result is an empty file and ok stays true.
  const bool ok = bytes.empty() || WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(f);
  // The handle is closed before the move because it was opened with share mode 0.
  return ok && MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

std::wstring g_out;
HWND g_edit = nullptr;

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      // EN_CHANGE reaches the parent inside WM_COMMAND, with the notification code in the high
      // word and the control's handle in lparam.
      if (HIWORD(wparam) == EN_CHANGE && reinterpret_cast<HWND>(lparam) == g_edit) {
        const int n = GetWindowTextLengthW(g_edit);
        // One extra slot holds the terminator GetWindowTextW writes; resize then drops it.
        std::wstring text(static_cast<size_t>(n) + 1, L'\0');
        GetWindowTextW(g_edit, text.data(), n + 1);
        text.resize(static_cast<size_t>(n));
        write_whole(g_out, utf8(text));
      }
      return 0;
    case WM_SETFOCUS:
      // Passes focus on to the control, so keys sent to the window land in the EDIT field.
      SetFocus(g_edit);
      return 0;
    // The only timer is the 10-minute one, and it ends the window just as WM_CLOSE does.
    case WM_TIMER:
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

int edit_window(const std::wstring& out) {
  g_out = out;
  // Creates OUT empty before the window exists, so the test never finds it missing.
  write_whole(g_out, "");
  WNDCLASSW wc{};
  wc.lpfnWndProc = window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"WortfangE2ETarget";
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, wc.lpszClassName, L"Zielfenster", WS_OVERLAPPEDWINDOW, 100, 100, 600, 160,
                                nullptr, nullptr, wc.hInstance, nullptr);
  g_edit = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 10, 10, 560, 30,
                           window, nullptr, wc.hInstance, nullptr);
  if (!window || !g_edit) return 2;
  ShowWindow(window, SW_SHOW);
  SetForegroundWindow(window);
  SetFocus(g_edit);
  SetTimer(window, 1, 10 * 60 * 1000, nullptr);
  // READY is printed only once focus is set, and flushed because stdout may be a pipe.
  std::printf("READY\n");
  std::fflush(stdout);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

void key(WORD vk, bool down, INPUT& input) {
  input = {};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = vk;
  input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
  input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
}

int press_hotkey() {
  // Modifiers go down first and are released in reverse order after Space.
  INPUT inputs[6];
  key(VK_CONTROL, true, inputs[0]);
  key(VK_MENU, true, inputs[1]);
  key(VK_SPACE, true, inputs[2]);
  key(VK_SPACE, false, inputs[3]);
  key(VK_MENU, false, inputs[4]);
  key(VK_CONTROL, false, inputs[5]);
  return SendInput(6, inputs, sizeof(INPUT)) == 6 ? 0 : 1;
}

int read_clipboard(const std::wstring& out) {
  // Retries for about one second (20 × 50 ms) while another process holds the clipboard open.
  for (int attempt = 0; attempt < 20 && !OpenClipboard(nullptr); ++attempt) Sleep(50);
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  std::wstring text;
  if (data) {
    if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
      // The length is bounded by the block size, so a missing terminator cannot run past the
      // block.
      text.assign(chars, wcsnlen(chars, GlobalSize(data) / sizeof(wchar_t)));
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  if (!data) return 1;
  return write_whole(out, utf8(text)) ? 0 : 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // With no argument the command is empty and falls through to the usage message.
  const std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"edit" && argc == 3) return edit_window(argv[2]);
  if (command == L"hotkey" && argc == 2) return press_hotkey();
  if (command == L"clipboard" && argc == 3) return read_clipboard(argv[2]);
  std::fprintf(stderr, "usage: win32_e2e_target edit OUT | hotkey | clipboard OUT\n");
  return 2;
}
