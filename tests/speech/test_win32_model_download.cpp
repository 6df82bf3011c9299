// Model archives on Windows: the program's own unpacker below a folder whose name the ANSI code page
// cannot hold, member names that are harmless on Linux but lead out of the folder on Windows (drive
// letters, backslashes), and a download with the program's own downloader (libcurl over Schannel)
// from a loopback HTTPS server. tests/speech/win32_download.sh starts that server and names it in
// WORTFANG_TEST_HTTPS (base address) and WORTFANG_TEST_CA (its CA file as a Windows path).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "wortfang/base/utf8.h"
#include "wortfang/platform/process.h"
#include "wortfang/speech/model_download.h"

#include <windows.h>

namespace wortfang::model_download {
namespace {

namespace fs = std::filesystem;

const fs::path FIXTURES = fs::path(WORTFANG_SPEECH_FIXTURES);
const fs::path ARCHIVES = FIXTURES / "archives";
const char* const MODEL_FILES[] = {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx",
                                   "tokens.txt"};

ArchiveModel test_model(std::string url, std::vector<std::string> digests) {
  ArchiveModel m;
  m.id = "testmodell";
  m.url = std::move(url);
  m.sha256 = std::move(digests);
  m.missing = [](const fs::path& dir) {
    std::vector<std::string> out;
    for (const char* f : MODEL_FILES)
      if (!fs::is_regular_file(dir / f)) out.emplace_back(f);
    return out;
  };
  return m;
}

// The unpacked model holds the very bytes of the generated one.
void expect_model_in(const fs::path& dir) {
  for (const char* f : MODEL_FILES) {
    SCOPED_TRACE(f);
    ASSERT_TRUE(fs::is_regular_file(dir / f));
    EXPECT_EQ(test::read_file(dir / f), test::read_file(FIXTURES / "parakeet" / f));
  }
}

fs::path user_folder(const test::TempDir& tmp) {
  return tmp.path() / path_from_utf8("Jürgen 😀") / "Modelle";
}

TEST(Win32ModelArchive, ImportUnpacksBelowAFolderWithUmlautsAndEmoji) {
  test::TempDir tmp;
  const fs::path cache = user_folder(tmp);
  // The user's archive itself lies under such a name as well.
  const fs::path archive = tmp.path() / path_from_utf8("Downloads Ä 😀") / "testmodell.tar.bz2";
  fs::create_directories(archive.parent_path());
  fs::copy_file(ARCHIVES / "good.tar.bz2", archive);
  std::uint64_t last = 0, total = 0;
  const fs::path dir =
      import_archive(archive, cache, test_model({}, {sha256_file(ARCHIVES / "good.tar.bz2")}),
                     [&](std::uint64_t loaded, std::uint64_t all) {
                       last = loaded;
                       total = all;
                     });
  EXPECT_EQ(dir, cache / "testmodell");
  expect_model_in(dir);
  EXPECT_EQ(total, fs::file_size(archive));
  EXPECT_EQ(last, total);
  // Nothing left beside the model: no scratch folder, no old copy.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(cache)) names.push_back(utf8_from_path(e.path().filename()));
  EXPECT_EQ(names, std::vector<std::string>{"testmodell"});
}

// Names that Linux reads as plain file names are a drive or a climb on Windows; they are refused
// before anything is written, and nothing appears where they point.
TEST(Win32ModelArchive, DriveLettersBackslashClimbsAndAbsoluteNamesAreRefused) {
  const std::string drive_member = "C:\\wortfang-drive-member.txt";
  for (const char* kind : {"drive", "backslash-dotdot", "dotdot", "absolute"}) {
    SCOPED_TRACE(kind);
    test::TempDir tmp;
    const fs::path scratch = user_folder(tmp) / "testmodell.entpacken";
    try {
      unpack(ARCHIVES / (std::string(kind) + ".tar.bz2"), scratch, "testmodell");
      ADD_FAILURE() << "archive accepted";
    } catch (const DownloadError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Archiv enthält unzulässigen Pfad: ", 0), 0u) << e.what();
    }
    EXPECT_TRUE(fs::is_empty(scratch));
    EXPECT_FALSE(fs::exists(user_folder(tmp) / "escaped.txt"));
    EXPECT_FALSE(fs::exists(tmp.path() / "escaped.txt"));
    EXPECT_FALSE(fs::exists(drive_member));
  }
}

// Wine's Schannel builds no certificate chain of its own: with the test CA it refuses the server,
// without a CA it trusts any (both measured), so what rests on the certificate needs real Windows.
bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}
constexpr const char* WINE_TLS = "wine's Schannel does not check certificate chains";

// A loopback server of the test script; skipped when the test program runs on its own.
struct Win32Download : ::testing::Test {
  std::string base;
  Options tls;
  void SetUp() override {
    const auto url = platform::environment_value("WORTFANG_TEST_HTTPS");
    const auto ca = platform::environment_value("WORTFANG_TEST_CA");
    if (!url || !ca) GTEST_SKIP() << "no loopback server (run through tests/speech/win32_download.sh)";
    base = *url;
    tls.ca_file = path_from_utf8(*ca);
  }
};

TEST_F(Win32Download, ModelComesOverHttpsIntoAFolderWithUmlautsAndEmoji) {
  if (under_wine()) GTEST_SKIP() << WINE_TLS;
  test::TempDir tmp;
  const fs::path cache = user_folder(tmp);
  const std::string digest = sha256_file(ARCHIVES / "good.tar.bz2");
  std::uint64_t first_total = 0, calls = 0;
  const fs::path dir = ensure_archive_model(
      cache, test_model(base + "/files/good.tar.bz2", {digest}),
      [&](std::uint64_t, std::uint64_t all) {
        if (calls++ == 0) first_total = all;
      },
      tls);
  expect_model_in(dir);
  EXPECT_EQ(first_total, fs::file_size(ARCHIVES / "good.tar.bz2"));
  EXPECT_FALSE(fs::exists(cache / "testmodell.tar.bz2.part"));

  // The digest is that of the bytes received, whatever name the target has.
  const fs::path target = tmp.path() / path_from_utf8("Ärchiv 😀.bin");
  EXPECT_EQ(download(base + "/files/good.tar.bz2", target, {}, 0, {}, tls), digest);
  EXPECT_EQ(test::read_file(target), test::read_file(ARCHIVES / "good.tar.bz2"));
}

TEST_F(Win32Download, FailuresAreGermanAndLeaveNothingBehind) {
  test::TempDir tmp;
  const fs::path target = user_folder(tmp) / "x.part";
  fs::create_directories(target.parent_path());
  struct Case {
    std::string url;
    Options options;
    std::string reason;
  } cases[] = {
      {base + "/status/404", tls, "der Server 127.0.0.1 kennt die Datei nicht (HTTP-Status 404)"},
      // Without the test CA, Schannel must not trust the server.
      {base + "/files/good.tar.bz2", Options{}, "die sichere Verbindung zu 127.0.0.1 ließ sich nicht prüfen"},
      {"http" + base.substr(5) + "/files/good.tar.bz2", tls, "die Adresse ist keine HTTPS-Adresse"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Only the refusal of a plain address comes before the certificate.
    if (under_wine() && c.url.starts_with("https")) continue;
    try {
      download(c.url, target, {}, 0, {}, c.options);
      ADD_FAILURE() << "download succeeded";
    } catch (const NetworkError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(target));
  }
}

}  // namespace
}  // namespace wortfang::model_download
