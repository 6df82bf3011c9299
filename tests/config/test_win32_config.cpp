// The configuration unit on Windows: the data folder under %APPDATA%, the file with the Windows
// texts and line ends, and the autostart command naming the application's executable.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "support/test_support.h"
#include "wortfang/config/autostart.h"
#include "wortfang/config/config.h"
#include "wortfang/config/migrate.h"
#include "wortfang/platform/autostart_entry.h"
#include "wortfang/platform/folders.h"
#include "wortfang/platform/os_texts.h"
#include "wortfang/platform/process.h"

using namespace wortfang;
namespace fs = std::filesystem;

namespace {

std::string crlf(std::string_view text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

TEST(Win32Config, DataFolderUnderAppDataWithBackslashes) {
  const fs::path known = platform::user_data_folder();
  ASSERT_FALSE(known.empty()) << "wine names a roaming application-data folder";
  const std::string custom = "C:\\Benutzer\\Test\\AppData\\Roaming";
  struct Case {
    const char* what;
    std::optional<std::string> appdata;
    std::string base;
  } cases[] = {
      {"APPDATA set", custom, custom},
      {"APPDATA empty", std::string(), known.string()},
      {"APPDATA unset", std::nullopt, known.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::EnvGuard env("APPDATA", c.appdata);
    EXPECT_EQ(app_dir().string(), c.base + "\\Wortfang");
    EXPECT_EQ(config_path().string(), c.base + "\\Wortfang\\config.toml");
    const Config cfg;
    EXPECT_EQ(cfg.history.database, "%APPDATA%\\Wortfang\\history.sqlite3");
    EXPECT_EQ(cfg.logging.file, "%APPDATA%\\Wortfang\\logs\\protokoll.log");
    EXPECT_EQ(cfg.database_file().string(), c.base + "\\Wortfang\\history.sqlite3");
    EXPECT_EQ(cfg.log_file().string(), c.base + "\\Wortfang\\logs\\protokoll.log");
    EXPECT_EQ(cfg.model_cache().string(), c.base + "\\Wortfang\\models");
    // A path typed with forward slashes comes out in the system's form as well.
    EXPECT_EQ(expand("%appdata%/Wortfang/audio"), c.base + "\\Wortfang\\audio");
  }
}

// User names with umlauts are common; the C runtime's narrow environment is the ANSI code page.
TEST(Win32Config, AppDataWithUmlautsIsReadAsUnicode) {
  const auto before = platform::environment_value("APPDATA");
  const std::wstring folder = L"C:\\Benutzer\\J\u00fcrgen \u0141ukasz \U0001F600\\AppData\\Roaming";
  ASSERT_TRUE(SetEnvironmentVariableW(L"APPDATA", folder.c_str()));
  EXPECT_EQ(platform::environment_value("APPDATA"), "C:\\Benutzer\\Jürgen Łukasz 😀\\AppData\\Roaming");
  EXPECT_EQ(app_dir().wstring(), folder + L"\\Wortfang");
  EXPECT_EQ(platform::environment_value("WORTFANG_NOT_SET_ANYWHERE"), std::nullopt);
  ASSERT_TRUE(SetEnvironmentVariableW(L"WORTFANG_EMPTY", L""));
  EXPECT_EQ(platform::environment_value("WORTFANG_EMPTY"), "");
  SetEnvironmentVariableW(L"WORTFANG_EMPTY", nullptr);
  if (before)
    SetEnvironmentVariableW(L"APPDATA", fs::u8path(*before).wstring().c_str());
  else
    SetEnvironmentVariableW(L"APPDATA", nullptr);
}

TEST(Win32Config, FileCarriesTheWindowsTextsWithCrlfAndLoadsBack) {
  test::TempDir dir;
  test::EnvGuard env("APPDATA", dir.path().string());
  const fs::path created = dir / "neu" / "config.toml";
  const Config fresh = Config::load(created);  // a missing file is made from the defaults

  Config changed = fresh;
  changed.audio.device = "Mikrofon (USB Audio Device) | Windows WASAPI";
  changed.audio.audio_dir = "D:\\Aufnahmen\\Grüße";
  changed.hotkey.modifiers = {"ctrl", "win"};
  changed.system.autostart = true;
  changed.path = dir / "gespeichert" / "config.toml";
  const fs::path saved = changed.save();

  struct Case {
    const char* what;
    fs::path file;
    const Config& expected;
  } cases[] = {{"created by load", created, fresh}, {"written by save", saved, changed}};
  const platform::OsTexts& win = platform::WINDOWS_TEXTS;
  const platform::OsTexts& lin = platform::LINUX_TEXTS;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = test::read_file(c.file);
    ASSERT_FALSE(bytes.empty());
    for (std::string_view comment : {win.comment_audio_device, win.comment_silence_peak, win.comment_unload,
                                     win.comment_notifications, win.comment_autostart})
      EXPECT_NE(bytes.find(crlf(comment) + "\r\n"), std::string::npos) << comment;
    EXPECT_EQ(bytes.find(crlf(lin.comment_autostart)), std::string::npos);
    EXPECT_EQ(bytes.find(crlf(lin.comment_audio_device)), std::string::npos);
    for (std::size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1))
      ASSERT_TRUE(at > 0 && bytes[at - 1] == '\r') << "bare line feed at byte " << at;
    EXPECT_EQ(bytes.find("\r\r"), std::string::npos);
    EXPECT_NE(bytes.find("database = '%APPDATA%\\Wortfang\\history.sqlite3'\r\n"), std::string::npos);

    const Config back = Config::load(c.file);
    EXPECT_EQ(back, c.expected);
  }
}

// Puts a file in place for the life of the object.
struct FileBeside {
  fs::path path;
  explicit FileBeside(fs::path p) : path(std::move(p)) { test::write_file(path, "MZ"); }
  ~FileBeside() {
    std::error_code ec;
    fs::remove(path, ec);
  }
};

TEST(Win32Autostart, LaunchCommandNamesTheApplicationExecutable) {
  const fs::path self = fs::canonical(platform::own_program());
  ASSERT_EQ(self.extension(), ".exe");
  ASSERT_FALSE(fs::exists(self.parent_path() / "Wortfang.exe")) << "the test needs the folder without it";
  // Alone, the running program names itself.
  EXPECT_EQ(autostart::launch_command(), "\"" + self.string() + "\"");
  {
    // Beside the application (the self-test's case), the application is named, spelled as shipped.
    FileBeside app(self.parent_path() / "Wortfang.exe");
    const std::string command = autostart::launch_command();
    EXPECT_EQ(command, "\"" + (self.parent_path() / "Wortfang.exe").string() + "\"");
    EXPECT_EQ(command.find('/'), std::string::npos) << command;
  }
  {
    // Windows matches names without regard to case; the command still spells the shipped name.
    FileBeside app(self.parent_path() / "wortfang.EXE");
    EXPECT_EQ(autostart::launch_command(), "\"" + (self.parent_path() / "Wortfang.exe").string() + "\"");
  }
}

// The former name's entry is a value of the Run key here, not a file; only that value goes.
TEST(Win32Migrate, FormerAutostartValueIsRemovedFromTheRunKey) {
  namespace entry = platform::autostart_entry;
  const std::string former = "Lautwerk_Test_" + std::to_string(GetCurrentProcessId());
  const std::string kept = former + "_Bleibt";
  entry::write(former, "\"C:\\Alt\\lautwerk.exe\"");
  entry::write(kept, "\"C:\\Neu\\Wortfang.exe\"");
  EXPECT_TRUE(migrate::detail::alten_autostart_entfernen_(former));
  EXPECT_EQ(entry::read(former), "");
  EXPECT_EQ(entry::read(kept), "\"C:\\Neu\\Wortfang.exe\"");
  EXPECT_FALSE(migrate::detail::alten_autostart_entfernen_(former));
  entry::remove(kept);
}

}  // namespace
