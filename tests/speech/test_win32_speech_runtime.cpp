// The Windows build of the speech runtime under wine: found in the program's folder, checked
// against the pinned digests, loaded by full path, and decoding a generated model to its text.
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "speech/speech_test_support.h"
#include "support/test_support.h"
#include "wortfang/platform/library.h"
#include "wortfang/platform/process.h"
#include "wortfang/speech/runtime_location.h"
#include "wortfang/speech/sherpa.h"

namespace wortfang::sherpa {
namespace {

namespace fs = std::filesystem;
const fs::path FIX = WORTFANG_SPEECH_FIXTURES;

// The "sherpa-onnx" folder beside the running test program, where find_runtime is expected to find
// the DLL and from which the pinned files are copied.
fs::path runtime_folder() {
  return platform::own_program().parent_path() / "sherpa-onnx";
}

// find_runtime must pick the DLL in that folder, check_files must return nullopt (no complaint),
// and load_runtime must not throw. Then the DLL is opened a second time by full path so that its
// exported version functions can be called directly.
TEST(Win32SpeechRuntime, FoundInTheProgramFolderAndReportsItsVersion) {
  const auto file = find_runtime();
  ASSERT_TRUE(file.has_value()) << "runtime missing beside the program: run scripts/setup --test";
  EXPECT_EQ(*file, runtime_folder() / "sherpa-onnx-c-api.dll");
  EXPECT_EQ(runtime_location::check_files(runtime_folder()), std::nullopt);
  EXPECT_NO_THROW(load_runtime());

  const platform::SharedLibrary lib(*file);
  ASSERT_TRUE(lib.loaded()) << lib.error();
  using Text = const char* (*)();
  // Both exports are looked up by name and cast to functions returning a C string. The ASSERT_NE
  // checks stop the test before a missing symbol is called.
  const auto version = reinterpret_cast<Text>(lib.symbol("SherpaOnnxGetVersionStr"));
  const auto sha1 = reinterpret_cast<Text>(lib.symbol("SherpaOnnxGetGitSha1"));
  ASSERT_NE(version, nullptr);
  ASSERT_NE(sha1, nullptr);
  EXPECT_STREQ(version(), RUNTIME_VERSION);
  EXPECT_STREQ(sha1(), "38016c6e");
}

// Every pinned file of the Windows package is checked, and a changed or missing one is named.
TEST(Win32SpeechRuntime, ChangedOrMissingFilesAreRefusedByName) {
  const auto pins = runtime_location::pinned_files();
  std::vector<std::string> names;
  // Only the required pins are collected, so optional files of the package do not change the
  // expected list of three names.
  for (const auto& p : pins)
    if (!p.optional) names.emplace_back(p.path);
  EXPECT_EQ(names, (std::vector<std::string>{"sherpa-onnx-c-api.dll", "onnxruntime.dll",
                                             "onnxruntime_providers_shared.dll"}));
  // For each required file, a fresh folder holds copies of all three files and must pass the check
  // first; only that one file is then altered.
  for (const auto& name : names) {
    test::TempDir dir;
    for (const auto& n : names) fs::copy_file(runtime_folder() / n, dir / n);
    ASSERT_EQ(runtime_location::check_files(dir.path()), std::nullopt);
    {
      // Opening with in|out does not truncate the file, so only the byte at offset 4096 is
      // overwritten. The block closes the stream, so the change is on disk before check_files
      // reads the file.
      std::fstream f(dir / name, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(4096);
      f.put('\x5a');
    }
    const auto changed = runtime_location::check_files(dir.path());
    ASSERT_TRUE(changed.has_value()) << name;
    // The refusal must name the altered file by its full path in lexically normal form and call it
    // damaged or changed.
    EXPECT_NE(changed->find((dir / name).lexically_normal().string()), std::string::npos) << *changed;
    EXPECT_NE(changed->find("beschädigt oder verändert"), std::string::npos) << *changed;
    // Removing the file turns the same folder into an incomplete one, which must be refused with a
    // different wording.
    fs::remove(dir / name);
    const auto missing = runtime_location::check_files(dir.path());
    ASSERT_TRUE(missing.has_value()) << name;
    EXPECT_NE(missing->find("ist unvollständig"), std::string::npos) << *missing;
  }
}

TEST(Win32SpeechRuntime, AFolderWithoutTheRuntimeIsNotTaken) {
  test::TempDir empty;
  // With only an empty folder to search, no runtime is found. An empty list restores the lookup
  // that finds the runtime beside the program again, as the last check shows.
  set_search_dirs({empty.path()});
  EXPECT_FALSE(find_runtime().has_value());
  set_search_dirs({});
  EXPECT_TRUE(find_runtime().has_value());
}

TEST(Win32SpeechRuntime, GeneratedModelDecodesToItsText) {
  test::TempDir dir;
  for (const char* f : {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"})
    fs::copy_file(FIX / "parakeet" / f, dir / f);
  set_probe_program(platform::own_program().parent_path() / "wortfang-test-probe.exe");
  ModelSpec spec;
  spec.encoder = dir / "encoder.int8.onnx";
  spec.decoder = dir / "decoder.int8.onnx";
  spec.joiner = dir / "joiner.int8.onnx";
  spec.tokens = dir / "tokens.txt";
  {
    // The recognizer lives only within this block, so it is destroyed before the marker is checked
    // and the probe program is reset.
    const Recognizer rec(spec);
    // 16000 samples at 16000 Hz are one second of a 440 Hz sine at amplitude 0.3. The generated
    // model must turn it into its fixed sentence, and a second of zeros into empty text.
    std::vector<float> tone(16000);
    for (std::size_t i = 0; i < tone.size(); ++i)
      tone[i] = 0.3f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) / 16000.0f);
    EXPECT_EQ(rec.decode(tone, 16000).text, "hallo welt. das ist ein test");
    EXPECT_EQ(rec.decode(std::vector<float>(16000), 16000).text, "");
  }
  // The trial load ran in the child and left its mark beside the model.
  EXPECT_TRUE(fs::exists(dir / PROBE_MARKER));
  set_probe_program({});
}

// A model the library would end the process on is refused before it is handed over.
TEST(Win32SpeechRuntime, TokensWithoutBlankAreRefusedBeforeLoading) {
  test::TempDir dir;
  for (const char* f : {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx"})
    fs::copy_file(FIX / "parakeet" / f, dir / f);
  // The token list has two entries and no <blk>. Building the recognizer must throw a RuntimeError
  // with exactly this message.
  test::write_file(dir / "tokens.txt", "a 0\nb 1\n");
  ModelSpec spec;
  spec.encoder = dir / "encoder.int8.onnx";
  spec.decoder = dir / "decoder.int8.onnx";
  spec.joiner = dir / "joiner.int8.onnx";
  spec.tokens = dir / "tokens.txt";
  EXPECT_EQ(test::message_of<RuntimeError>([&] { Recognizer rec(spec); }),
            "Die Datei tokens.txt endet nicht mit dem Symbol <blk>.");
}

}  // namespace
}  // namespace wortfang::sherpa
