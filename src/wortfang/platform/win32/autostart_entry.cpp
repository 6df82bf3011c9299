/*
 * Keeps a program's autostart entry as a string value under the current user's Run key in the
 * Windows registry, and reads, writes and removes it by value name. Reading and removing treat a
 * missing key or value as no entry; any other registry failure throws std::system_error carrying
 * the status code. command_for builds the quoted command to store, and comparable folds two
 * commands into one form so they can be compared.
 */
#include "wortfang/platform/autostart_entry.h"

#include <windows.h>

#include <system_error>
#include <vector>

#include "wortfang/platform/win32/win32_text.h"

namespace wortfang::platform::autostart_entry {
namespace {

using win32::narrow;
using win32::wide;

constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The message names the registry call, so the caller can see which step failed.
[[noreturn]] void fail(LSTATUS code, const char* what) {
  throw std::system_error(static_cast<int>(code), std::system_category(), what);
}

// Closes the key on every path.
struct Key {
  HKEY h = nullptr;
  ~Key() {
    if (h) RegCloseKey(h);
  }
};

// Either code means the key or value is absent, which callers report as "no entry" rather than an
// error.
bool missing(LSTATUS code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

}  // namespace

std::string location() {
  return "HKEY_CURRENT_USER\\" + narrow(RUN_KEY);
}

std::string read(std::string_view name) {
  Key key;
  LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_QUERY_VALUE, &key.h);
  if (missing(rc)) return {};
  if (rc != ERROR_SUCCESS) fail(rc, "RegOpenKeyExW");
  const std::wstring value = wide(name);
  // The value may change between asking its size and reading it; ask again then.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD type = 0, bytes = 0;
    rc = RegQueryValueExW(key.h, value.c_str(), nullptr, &type, nullptr, &bytes);
    if (missing(rc)) return {};
    if (rc != ERROR_SUCCESS) fail(rc, "RegQueryValueExW");
    if (type != REG_SZ && type != REG_EXPAND_SZ) fail(ERROR_INVALID_DATATYPE, "RegQueryValueExW");
    // One extra zeroed unit keeps the text terminated even when the stored bytes lack one: 10
    // bytes give 6 units.
    std::vector<wchar_t> data(bytes / sizeof(wchar_t) + 1, L'\0');
    rc = RegQueryValueExW(key.h, value.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes);
    // The value grew after it was sized, so size it again; after four tries the call below throws.
    if (rc == ERROR_MORE_DATA) continue;
    if (missing(rc)) return {};
    if (rc != ERROR_SUCCESS) fail(rc, "RegQueryValueExW");
    // Stored data need not end in a terminator.
    std::wstring_view text(data.data(), bytes / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.remove_suffix(1);
    return narrow(text);
  }
  fail(ERROR_MORE_DATA, "RegQueryValueExW");
}

void write(std::string_view name, const std::string& command) {
  Key key;
  LSTATUS rc =
      RegCreateKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key.h, nullptr);
  if (rc != ERROR_SUCCESS) fail(rc, "RegCreateKeyExW");
  const std::wstring data = wide(command);
  // The size counts the terminator: "ab" is 3 units, so 6 bytes.
  rc = RegSetValueExW(key.h, wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                      static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  if (rc != ERROR_SUCCESS) fail(rc, "RegSetValueExW");
}

// Returns false when there was nothing to delete.
bool remove(std::string_view name) {
  Key key;
  LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_SET_VALUE, &key.h);
  if (missing(rc)) return false;
  if (rc != ERROR_SUCCESS) fail(rc, "RegOpenKeyExW");
  rc = RegDeleteValueW(key.h, wide(name).c_str());
  if (missing(rc)) return false;
  if (rc != ERROR_SUCCESS) fail(rc, "RegDeleteValueW");
  return true;
}

std::string command_for(const std::filesystem::path& program) {
  // The quotes keep a path with spaces as one argument, and make_preferred turns '/' into '\'.
  return "\"" + narrow(std::filesystem::path(program).make_preferred().wstring()) + "\"";
}

std::string comparable(std::string_view command) {
  std::wstring w = wide(command);
  // Windows paths ignore case and take both separators.
  if (!w.empty()) CharLowerBuffW(w.data(), static_cast<DWORD>(w.size()));
  std::wstring out;
  bool blank = false;
  for (wchar_t c : w) {
    if (c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f') {
      // A blank counts only after output has begun, so leading blanks are dropped. Trailing blanks
      // are dropped because no character follows them, and inner runs become one space: "  C:/A  B
      // " gives "c:\a b".
      blank = !out.empty();
      continue;
    }
    if (blank) out += L' ';
    blank = false;
    out += c == L'/' ? L'\\' : c;
  }
  return narrow(out);
}

}  // namespace wortfang::platform::autostart_entry
