// The Windows resources of our executables, read back through the same Win32 calls Explorer and the
// loader use: version information, manifest (parsed by the activation-context API) and icon.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "resource_cases.h"
#include "wortfang/base/utf8.h"

namespace {

namespace fs = std::filesystem;

// The UTF-16 spellings of the resource ids (the build has no UNICODE defined).
const LPCWSTR MANIFEST_ID = MAKEINTRESOURCEW(1);
// Type numbers of the standard resource types RT_MANIFEST, RT_GROUP_ICON and RT_ICON.
const LPCWSTR RESOURCE_MANIFEST = MAKEINTRESOURCEW(24);
const LPCWSTR RESOURCE_GROUP_ICON = MAKEINTRESOURCEW(14);
const LPCWSTR RESOURCE_ICON = MAKEINTRESOURCEW(3);

// wchar_t is 16 bits on Windows, so the UTF-16 units are copied over one by one.
std::wstring wide(std::string_view utf8) {
  const std::u16string u = wortfang::utf16_from_utf8(std::string(utf8));
  return std::wstring(u.begin(), u.end());
}

// Reads up to the terminating zero and converts the UTF-16 text to UTF-8.
std::string narrow(const wchar_t* text) {
  const std::wstring w(text);
  return wortfang::utf8_from_utf16(std::u16string(w.begin(), w.end()));
}

// The executables under test lie in the test program's own folder; the buffer is cut to the length
// GetModuleFileNameW reports.
fs::path beside_me(std::string_view file) {
  std::wstring self(MAX_PATH * 4, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return fs::path(self).parent_path() / wide(file);
}

// One string of the version resource's German (Unicode) block; empty when it is missing.
std::string version_string(const std::vector<char>& info, const char* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring key = L"\\StringFileInfo\\040704b0\\" + wide(name);
  // A found but zero-length value counts as missing as well.
  if (!VerQueryValueW(info.data(), key.c_str(), &value, &length) || length == 0) return {};
  // value points into info, so the text is copied out while info is still alive.
  return narrow(static_cast<const wchar_t*>(value));
}

// A module opened for its resources only: nothing of it runs.
struct ResourceModule {
  // Loaded as a data file and image resource, the module runs no code and resolves no imports;
  // handle is null when loading fails, which every test checks.
  explicit ResourceModule(const fs::path& file)
      : handle(LoadLibraryExW(file.c_str(), nullptr,
                              LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
  ~ResourceModule() {
    if (handle) FreeLibrary(handle);
  }
  // The view points into the mapped module and is valid only while this object lives; a missing
  // resource gives an empty view.
  std::string_view bytes(LPCWSTR name, LPCWSTR type) const {
    HRSRC found = FindResourceW(handle, name, type);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(handle, found);
    return {static_cast<const char*>(LockResource(loaded)), SizeofResource(handle, found)};
  }
  HMODULE handle;
};

#pragma pack(push, 2)
// One 14-byte entry of an icon group resource; packing to 2 keeps the id right after the size, as
// in the resource. A group with 5 entries is 6 + 5 × 14 = 76 bytes.
struct GroupIconEntry {
  BYTE width, height, colors, reserved;
  WORD planes, bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

}  // namespace

namespace wortfang::test {
// Lets gtest show a parameter by its file name in failure messages.
void PrintTo(const ResourceCase& c, std::ostream* os) {
  *os << c.file;
}
}  // namespace wortfang::test

namespace {

class Win32Resources : public ::testing::TestWithParam<wortfang::test::ResourceCase> {};

TEST_P(Win32Resources, VersionInformationCarriesTheProjectVersionAndGermanTexts) {
  const auto& c = GetParam();
  const fs::path file = beside_me(c.file);
  ASSERT_TRUE(fs::exists(file)) << file.string();
  DWORD ignored = 0;
  // The first call only tells the size of the version block; the second fills the buffer.
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  ASSERT_GT(size, 0u) << "no version resource in " << c.file;
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(file.c_str(), 0, size, info.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // The fixed block's signature confirms that the query found a real VS_FIXEDFILEINFO.
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // Major and minor come from the high and low word of the MS half, the third part from the high
  // word of the LS half; for example 0x00010002 and 0x00030000 give "1.2.3". The fourth part is
  // not compared.
  const auto version_of = [](DWORD ms, DWORD ls) {
    return std::to_string(HIWORD(ms)) + "." + std::to_string(LOWORD(ms)) + "." + std::to_string(HIWORD(ls));
  };
  EXPECT_EQ(version_of(fixed->dwFileVersionMS, fixed->dwFileVersionLS), WORTFANG_VERSION);
  EXPECT_EQ(version_of(fixed->dwProductVersionMS, fixed->dwProductVersionLS), WORTFANG_VERSION);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  const struct {
    const char* name;
    std::string expected;
  } strings[] = {
      {"FileVersion", WORTFANG_VERSION},
      {"ProductVersion", WORTFANG_VERSION},
      {"CompanyName", "Wortfang"},
      {"ProductName", "Wortfang"},
      {"OriginalFilename", std::string(c.file)},
      {"FileDescription", std::string(c.description)},
  };
  // A missing string reads as empty, so it fails with its name shown.
  for (const auto& s : strings) EXPECT_EQ(version_string(info, s.name), s.expected) << s.name;

  // Explorer picks the block through the translation table.
  struct {
    // One entry of the translation table: language, then code page, two bytes each; length of at
    // least 4 means at least one entry.
    WORD language, codepage;
  }* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &length));
  ASSERT_GE(length, 4u);
  // German and code page 1200 must match the 040704b0 block that version_string reads, or Explorer
  // would not find those strings.
  EXPECT_EQ(translation->language, 0x0407);
  EXPECT_EQ(translation->codepage, 1200);
}

TEST_P(Win32Resources, ManifestParsesAndAsksForWhatTheProgramNeeds) {
  const auto& c = GetParam();
  const fs::path file = beside_me(c.file);
  ResourceModule module(file);
  ASSERT_NE(module.handle, nullptr) << file.string();
  // Resource 1 of the manifest type is the one the loader uses for an executable.
  const std::string_view manifest = module.bytes(MANIFEST_ID, RESOURCE_MANIFEST);
  ASSERT_FALSE(manifest.empty()) << "no manifest in " << c.file;
  // Each needle is found by plain text search, not XML parsing, so quoting and spacing must match
  // exactly.
  for (const char* needle : {"level=\"asInvoker\"", "uiAccess=\"false\"", "PerMonitorV2, PerMonitor",
                             "true/pm", "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
                             "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"})
    EXPECT_NE(manifest.find(needle), std::string_view::npos) << needle;

  // The loader refuses to start a program whose manifest it cannot parse; so does this call.
  const std::wstring source = file.wstring();
  ACTCTXW context{};
  context.cbSize = sizeof(context);
  // With this flag CreateActCtxW reads the manifest resource MANIFEST_ID out of the file named in
  // lpSource, which source keeps alive for the call.
  context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  context.lpSource = source.c_str();
  context.lpResourceName = MANIFEST_ID;
  HANDLE handle = CreateActCtxW(&context);
  EXPECT_NE(handle, INVALID_HANDLE_VALUE)
      << "manifest of " << c.file << " rejected, error " << GetLastError();
  if (handle != INVALID_HANDLE_VALUE) ReleaseActCtx(handle);
}

TEST_P(Win32Resources, ProgramIconIsResourceOneWithTheShellSizes) {
  const auto& c = GetParam();
  ResourceModule module(beside_me(c.file));
  ASSERT_NE(module.handle, nullptr);
  const std::string_view group = module.bytes(MAKEINTRESOURCEW(1), RESOURCE_GROUP_ICON);
  // An executable given no icon must carry no icon group either.
  if (!c.icon) {
    EXPECT_TRUE(group.empty()) << c.file << " carries an icon it was not given";
    return;
  }
  // The group starts with a 6-byte header whose entry count is at offset 4.
  ASSERT_GE(group.size(), 6u) << "no icon group 1 in " << c.file;
  WORD count = 0;
  // memcpy avoids an unaligned read from the resource bytes.
  std::memcpy(&count, group.data() + 4, sizeof(count));
  // The group must hold exactly the header and count entries, nothing more.
  ASSERT_EQ(group.size(), 6 + count * sizeof(GroupIconEntry));
  std::set<int> sizes;
  for (WORD i = 0; i < count; ++i) {
    GroupIconEntry e;
    std::memcpy(&e, group.data() + 6 + i * sizeof(GroupIconEntry), sizeof(e));
    // In the icon format a width of 0 stands for 256 pixels.
    const int size = e.width == 0 ? 256 : e.width;
    EXPECT_EQ(e.width, e.height);
    EXPECT_EQ(e.bit_count, 32) << size;
    sizes.insert(size);
    // Each entry's id names a separate icon resource whose size must equal the size the entry
    // states.
    const std::string_view image = module.bytes(MAKEINTRESOURCEW(e.id), RESOURCE_ICON);
    EXPECT_EQ(image.size(), e.bytes) << "image of " << size << " pixels";
    // The entries are PNG streams; the shell decodes them from these bytes.
    EXPECT_EQ(image.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8)) << size;
  }
  // Small icons (title bar, tray), Start menu, Explorer's large views.
  for (int wanted : {16, 24, 32, 48, 256}) EXPECT_TRUE(sizes.count(wanted)) << wanted << " pixels missing";
  // LoadImage picks an entry of the asked size from the group, as the shortcut and taskbar do.
  HICON icon = static_cast<HICON>(LoadImageW(module.handle, MAKEINTRESOURCEW(1), IMAGE_ICON, 48, 48, 0));
  ASSERT_NE(icon, nullptr);
  ICONINFO info{};
  // GetIconInfo creates copies of the colour and mask bitmaps, which are deleted below along with
  // the icon.
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP bitmap{};
  GetObjectW(info.hbmColor, sizeof(bitmap), &bitmap);
  // The colour bitmap's width shows which entry, or which scaling, LoadImageW produced for 48
  // pixels.
  EXPECT_EQ(bitmap.bmWidth, 48);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(icon);
}

// One instance per entry of RESOURCE_CASES.
INSTANTIATE_TEST_SUITE_P(Executables, Win32Resources, ::testing::ValuesIn(wortfang::test::RESOURCE_CASES),
                         [](const auto& info) {
                           std::string name(info.param.file);
                           // Test names may hold only letters, digits and underscores, so
                           // "wortfang.exe" becomes "wortfang_exe".
                           std::replace_if(
                               name.begin(), name.end(),
                               [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
                           return name;
                         });

}  // namespace
