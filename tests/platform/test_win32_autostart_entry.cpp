// The autostart entry on Windows: a value of the current user's Run key (wine's registry here).
#include <windows.h>

#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "wortfang/platform/autostart_entry.h"

namespace wortfang::platform::autostart_entry {
namespace {

// Appends the process id so that concurrent or leftover test runs never share a Run value; for
// example, "Wortfang_Test" in process 1234 becomes "Wortfang_Test_1234".
std::string test_name(const char* base) {
  return std::string(base) + "_" + std::to_string(GetCurrentProcessId());
}

// The value as the registry itself answers, past our own reading code.
std::wstring raw_value(const std::wstring& name) {
  // The buffer holds 1024 wide characters, but RegGetValueW takes its size in bytes, which is why
  // sizeof is used and not the element count.
  wchar_t data[1024] = {};
  DWORD bytes = sizeof data;
  // RRF_RT_REG_SZ limits the read to string values, so a missing value and a value of another type
  // both give the marker below.
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", name.c_str(),
                   RRF_RT_REG_SZ, nullptr, data, &bytes) != ERROR_SUCCESS)
    return L"<none>";
  return data;
}

TEST(Win32AutostartEntry, WrittenReadBackAndRemoved) {
  const std::string name = test_name("Wortfang_Test");
  // The name is widened byte by byte, which is enough only because the name is plain ASCII.
  const std::wstring wname(name.begin(), name.end());
  ASSERT_EQ(read(name), "");
  EXPECT_FALSE(remove(name));

  // The path has spaces and non-ASCII letters, so the test checks that the UTF-8 command reaches
  // the registry as UTF-16; the raw read below compares it unit by unit.
  const std::string command = R"("C:\Programme\Wortfang Grüße\Wortfang.exe")";
  write(name, command);
  EXPECT_EQ(read(name), command);
  EXPECT_EQ(raw_value(wname), L"\"C:\\Programme\\Wortfang Gr\u00fc\u00dfe\\Wortfang.exe\"");

  // Writing to an existing name replaces the stored command instead of adding a second value.
  write(name, R"("D:\Neu\Wortfang.exe")");
  EXPECT_EQ(read(name), R"("D:\Neu\Wortfang.exe")");

  EXPECT_TRUE(remove(name));
  EXPECT_EQ(read(name), "");
  EXPECT_EQ(raw_value(wname), L"<none>");
  EXPECT_FALSE(remove(name));
}

TEST(Win32AutostartEntry, ValueWithoutTerminatorAndEmptyValue) {
  const std::string name = test_name("Wortfang_Test_Raw");
  const std::wstring wname(name.begin(), name.end());
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                            nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // Six characters without a terminating null, stored as 12 bytes, so read has to stop at the
  // stored length.
  const wchar_t text[] = {L'"', L'C', L':', L'\\', L'x', L'"'};
  ASSERT_EQ(RegSetValueExW(key, wname.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
            ERROR_SUCCESS);
  EXPECT_EQ(read(name), R"("C:\x")");
  // A string value of zero bytes must read as empty, which is the same answer a missing value
  // gives.
  ASSERT_EQ(RegSetValueExW(key, wname.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(L""), 0),
            ERROR_SUCCESS);
  EXPECT_EQ(read(name), "");
  // A value of another type is no command; reading it is an error, not an empty entry.
  const DWORD number = 7;
  ASSERT_EQ(
      RegSetValueExW(key, wname.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number),
      ERROR_SUCCESS);
  EXPECT_THROW(read(name), std::system_error);
  // The value is deleted directly, because read now throws for it.
  RegDeleteValueW(key, wname.c_str());
  RegCloseKey(key);
}

TEST(Win32AutostartEntry, CommandForAProgramIsItsQuotedWindowsPath) {
  EXPECT_EQ(command_for("C:/Programme/Wortfang/Wortfang.exe"), R"("C:\Programme\Wortfang\Wortfang.exe")");
  EXPECT_EQ(command_for(L"C:\\Ärger\\Wortfang.exe"), "\"C:\\\u00c4rger\\Wortfang.exe\"");
  EXPECT_EQ(location(), R"(HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run)");
}

// One pair of commands, and whether comparable has to give both the same form.
struct CompareCase {
  std::string stored, current;
  bool same;
};

TEST(Win32AutostartEntry, ComparableFormIgnoresCaseSeparatorsAndBlankRuns) {
  const CompareCase cases[] = {
      {R"("C:\Programme\Wortfang\Wortfang.exe")", R"("c:/programme/wortfang/wortfang.exe")", true},
      {"\"C:\\A B\\W.exe\"  --x", "\"C:\\A B\\W.exe\"\t--x", true},
      {"  \"C:\\W.exe\"  ", "\"C:\\W.exe\"", true},
      {R"("C:\ÄRGER\W.exe")", R"("c:\ärger\w.exe")", true},
      {R"("C:\Alt\Wortfang.exe")", R"("C:\Neu\Wortfang.exe")", false},
      {R"("C:\A B\W.exe")", R"("C:\AB\W.exe")", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(comparable(c.stored) == comparable(c.current), c.same) << c.stored << " | " << c.current;
  // Traced: the leading and trailing blanks drop, the slashes turn into backslashes, the two
  // blanks collapse into one, and the letters go lower case.
  EXPECT_EQ(comparable(" \"C:/A  B/W.EXE\"\t"), R"("c:\a b\w.exe")");
}

}  // namespace
}  // namespace wortfang::platform::autostart_entry
