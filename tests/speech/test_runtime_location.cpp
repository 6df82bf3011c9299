// Where the speech runtime is looked for and the digest check of its files.
#include <gtest/gtest.h>

#include <vector>

#include "speech_test_support.h"
#include "support/test_support.h"
#include "wortfang/speech/runtime_location.h"

namespace wortfang {
namespace {

namespace fs = std::filesystem;
using runtime_location::PinnedFile;
using test::TempDir;

// Each case gives the program's folder and the build-tree runtime folder, and an empty path drops
// every candidate derived from it. For example, "/opt/wf/bin" yields "/opt/wf/bin/sherpa-onnx" and
// then "/opt/wf/lib/wortfang/sherpa-onnx", which is built from the folder's parent; with both
// paths empty there is nothing to search.
TEST(RuntimeLocation, SearchOrderIsBesideTheProgramThenInstalledLayoutThenBuildTree) {
  struct Case {
    fs::path exe, build;
    std::vector<fs::path> want;
  };
  const std::vector<Case> cases{
      {"/usr/bin",
       "/src/.runtime/sherpa-onnx",
       {"/usr/bin/sherpa-onnx", "/usr/lib/wortfang/sherpa-onnx", "/src/.runtime/sherpa-onnx"}},
      {"/opt/wf/bin", "", {"/opt/wf/bin/sherpa-onnx", "/opt/wf/lib/wortfang/sherpa-onnx"}},
      {"", "/src/.runtime/sherpa-onnx", {"/src/.runtime/sherpa-onnx"}},
      {"", "", {}},
  };
  // Streaming the program folder names the failing case, since the cases carry no names.
  for (const auto& c : cases) EXPECT_EQ(runtime_location::candidate_dirs(c.exe, c.build), c.want) << c.exe;
}

TEST(RuntimeLocation, PinnedFilesAreTheLibrariesAndTheOptionalDetector) {
  const auto files = runtime_location::pinned_files();
  // Each digest must be 64 lowercase hex characters, and only the entry whose path equals VAD_FILE
  // may be optional.
  ASSERT_EQ(files.size(), 3u);
  for (const auto& f : files) {
    EXPECT_EQ(f.sha256.size(), 64u) << f.path;
    EXPECT_EQ(f.sha256.find_first_not_of("0123456789abcdef"), std::string_view::npos) << f.path;
    EXPECT_EQ(f.optional, f.path == runtime_location::VAD_FILE) << f.path;
  }
}

TEST(RuntimeLocation, CheckNamesTheFirstMissingOrChangedFile) {
  TempDir root;
  test::write_file(root / "lib" / "a.so", "library a");
  test::write_file(root / "lib" / "b.so", "library b");
  test::write_file(root / "extra" / "model.onnx", "model");
  const std::string sha_a = test::sha256_file(root / "lib" / "a.so");
  const std::string sha_b = test::sha256_file(root / "lib" / "b.so");
  const std::string sha_m = test::sha256_file(root / "extra" / "model.onnx");
  const std::string wrong(64, '0');
  struct Case {
    const char* name;
    std::vector<PinnedFile> files;
    std::string bad;  // file named in the message; empty: accepted
    const char* words;
  };
  // Paths are taken relative to the folder passed in, so "../extra" reaches beside it. An absent
  // optional file passes, but a present, changed one is refused as damaged. In "required absent",
  // the missing file is named although "b.so" is wrong too, so the first failing entry decides.
  const std::vector<Case> cases{
      {"all match", {{"a.so", sha_a}, {"b.so", sha_b}, {"../extra/model.onnx", sha_m, true}}, "", ""},
      {"optional absent", {{"a.so", sha_a}, {"../extra/none.onnx", wrong, true}}, "", ""},
      {"second changed", {{"a.so", sha_a}, {"b.so", wrong}}, "b.so", "erwartete Prüfsumme"},
      {"optional changed",
       {{"a.so", sha_a}, {"../extra/model.onnx", wrong, true}},
       "model.onnx",
       "beschädigt"},
      {"required absent", {{"gone.so", sha_a}, {"b.so", wrong}}, "gone.so", "unvollständig"},
      {"digest in capitals", {{"a.so", "X"}}, "a.so", "beschädigt"},
  };
  for (const auto& c : cases) {
    const auto message = runtime_location::check_files(root / "lib", c.files);
    if (c.bad.empty()) {
      // Printing the message shows why a case that should pass was refused.
      EXPECT_FALSE(message) << c.name << ": " << message.value_or("");
      continue;
    }
    ASSERT_TRUE(message) << c.name;
    // The message must name the file that failed and carry the wording of its kind of failure.
    EXPECT_NE(message->find(c.bad), std::string::npos) << c.name << ": " << *message;
    EXPECT_NE(message->find(c.words), std::string::npos) << c.name << ": " << *message;
  }
}

TEST(RuntimeLocation, AFolderInPlaceOfAFileIsRefused) {
  TempDir root;
  // A directory stands where the library should be, and the expected words show it is reported as
  // missing rather than as changed.
  fs::create_directories(root / "lib" / "a.so");
  const std::vector<PinnedFile> files{{"a.so", std::string_view("0")}};
  const auto message = runtime_location::check_files(root / "lib", files);
  ASSERT_TRUE(message);
  EXPECT_NE(message->find("a.so fehlt"), std::string::npos) << *message;
}

}  // namespace
}  // namespace wortfang
