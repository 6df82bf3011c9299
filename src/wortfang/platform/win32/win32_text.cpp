/*
 * Converts between UTF-8 and wchar_t text, taken as UTF-16, through the char16_t helpers, and
 * turns a system error number into readable text.
 */
#include "wortfang/platform/win32/win32_text.h"

#include "wortfang/base/utf8.h"

namespace wortfang::platform::win32 {

std::wstring wide(std::string_view utf8) {
  const std::u16string u = utf16_from_utf8(utf8);
  return std::wstring(u.begin(), u.end());
}

std::string narrow(std::wstring_view utf16) {
  return utf8_from_utf16(std::u16string(utf16.begin(), utf16.end()));
}

std::string error_text(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = n && text ? narrow(std::wstring_view(text, n)) : std::string();
  // FormatMessageW allocated this buffer itself, so LocalFree releases it.
  if (text) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  // Without a system message the number is named instead, e.g. "Fehler 5".
  return out.empty() ? "Fehler " + std::to_string(code) : out;
}

}  // namespace wortfang::platform::win32
