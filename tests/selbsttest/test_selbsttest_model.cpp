// The diagnostic program's model commands, run as the user runs them: --install-model brings in an
// archive with the download's checks, --transcribe downloads only when asked, --report names the
// engines whose model is there; the help lists what a user may call, in one column.
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "wortfang/speech/model_download.h"
#include "wortfang/speech/parakeet_engine.h"
#include "wortfang/speech/sherpa.h"

namespace wortfang {
namespace {

namespace fs = std::filesystem;
const fs::path FIXTURES = WORTFANG_SPEECH_FIXTURES;

struct Outcome {
  int rc = -1;
  std::string out, err;
};

class Selbsttest : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::EnvGuard appdata{"APPDATA", dir.path().string()};

  fs::path models() const { return dir / "Wortfang" / "models"; }

  // With `limit_seconds`, a run that takes longer is ended (exit code 124).
  Outcome run(const std::string& args, const std::string& config_extra = {}, int limit_seconds = 0) const {
    const auto config = dir / "config.toml";
    if (!config_extra.empty()) test::write_file(config, config_extra);
    const auto tool = test::binary_dir() / "bin" / "wortfang-selbsttest";
    const std::string command =
        (limit_seconds > 0 ? "timeout " + std::to_string(limit_seconds) + " " : std::string()) + "'" +
        tool.string() + "'" + (config_extra.empty() ? std::string() : " --config '" + config.string() + "'") +
        " " + args + " >'" + (dir / "out.txt").string() + "' 2>'" + (dir / "err.txt").string() + "'";
    const int status = std::system(command.c_str());
    Outcome r;
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = test::read_file(dir / "out.txt");
    r.err = test::read_file(dir / "err.txt");
    return r;
  }
  bool leftovers() const {
    const std::string id(parakeet::MODEL_ID);
    return fs::exists(models() / id) || fs::exists(models() / (id + ".entpacken")) ||
           fs::exists(models() / (id + ".tar.bz2.part"));
  }
};

TEST_F(Selbsttest, InstallModelRefusesWhatIsNotThePublishedArchive) {
  const auto good = FIXTURES / "archives" / "good.tar.bz2";
  const auto cut = dir / "halb.tar.bz2";
  test::write_file(cut, test::read_file(good).substr(0, fs::file_size(good) / 2));
  const std::string wrong_archive =
      "Modell nicht eingespielt: Die Datei ist nicht das Modellarchiv "
      "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8.tar.bz2 (Prüfsumme stimmt nicht).\n";
  const struct {
    std::string args;
    int rc;
    std::string err;
  } cases[] = {
      {"--install-model '" + good.string() + "'", 1,
       wrong_archive},
      {"--install-model '" + cut.string() + "'", 1,
       wrong_archive},
      {"--install-model '" + (dir / "fehlt.tar.bz2").string() + "'", 1,
       "Modell nicht eingespielt: Die Datei " + (dir / "fehlt.tar.bz2").string() + " ist nicht vorhanden.\n"},
      {"--install-model", 2, "Aufruf: wortfang-selbsttest --install-model ARCHIV.tar.bz2\n"},
  };
  for (const auto& c : cases) {
    const auto r = run(c.args);
    EXPECT_EQ(r.rc, c.rc) << c.args;
    EXPECT_EQ(r.err, c.err) << c.args;
    EXPECT_FALSE(leftovers()) << c.args;
  }
  // Whisper also takes its voice-activity model as a file; a wrong one is refused the same way.
  const auto r = run("--install-model '" + (FIXTURES / "whisper-tiny" / "tiny-tokens.txt").string() + "'",
                     "[model]\nengine = \"whisper\"\nname = \"tiny\"\n");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err,
            "Modell nicht eingespielt: Die Datei ist nicht das Modellarchiv sherpa-onnx-whisper-tiny.tar.bz2 "
            "(Prüfsumme stimmt nicht).\n");
  EXPECT_FALSE(fs::exists(models() / "sherpa-onnx-whisper-tiny"));
}

// What is no regular file, or larger than any published archive, is refused by its directory entry:
// a device is never hashed without end, a pipe never blocks the opening.
TEST_F(Selbsttest, InstallModelRefusesWhatIsNoArchiveFileBeforeReadingIt) {
  const auto pipe = dir / "modell.tar.bz2";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const auto vad_pipe = dir / "silero_vad.onnx";
  ASSERT_EQ(::mkfifo(vad_pipe.c_str(), 0600), 0);
  const auto large = dir / "riesig.tar.bz2";
  std::ofstream(large).put('x');
  fs::resize_file(large, model_download::MAX_ARCHIVE_BYTES + 1);  // sparse
  const auto folder = dir / "ordner.tar.bz2";
  fs::create_directories(folder);
  const std::string whisper = "[model]\nengine = \"whisper\"\nname = \"tiny\"\n";
  const struct {
    fs::path file;
    std::string config;
    std::string err;
  } cases[] = {
      {"/dev/zero", {}, "/dev/zero ist keine gewöhnliche Datei, sondern ein Gerät, und wird nicht gelesen."},
      {pipe, {}, pipe.string() + " ist keine gewöhnliche Datei, sondern eine Pipe, und wird nicht gelesen."},
      {vad_pipe, whisper,
       vad_pipe.string() + " ist keine gewöhnliche Datei, sondern eine Pipe, und wird nicht gelesen."},
      {folder, {}, folder.string() + " ist ein Ordner, keine Archivdatei."},
      {large,
       {},
       "Die Datei " + large.string() +
           " ist größer als jedes veröffentlichte Modellarchiv (1841 MB) und kann keines sein."},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    // A hang would end at the time-out with its own code instead of the refusal's.
    const auto r = run("--install-model '" + c.file.string() + "'", c.config, 30);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.file;
    EXPECT_EQ(r.rc, 1) << c.file;
    EXPECT_EQ(r.err, "Modell nicht eingespielt: " + c.err + "\n") << c.file;
    EXPECT_FALSE(leftovers()) << c.file;
  }
}

TEST_F(Selbsttest, TranscribeDownloadsOnlyWhenAsked) {
  const auto r = run("--transcribe '" + (FIXTURES / "speech.wav").string() + "'");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(
      r.err,
      "Das Sprachmodell fehlt. Herunterladen mit --download (Parakeet TDT 0.6B v3, 465 MB) oder aus einer "
      "Datei einspielen mit --install-model ARCHIV.tar.bz2.\n");
  EXPECT_FALSE(leftovers());
}

// A Whisper folder whose set of files is there but holds an empty file is a damaged model: the
// diagnosis says so instead of calling the model missing.
TEST_F(Selbsttest, TranscribeNamesAnEmptyModelFileAsDamage) {
  const auto wav = "--transcribe '" + (FIXTURES / "speech.wav").string() + "'";
  const std::string config = "[model]\nengine = \"whisper\"\nname = \"tiny\"\nvad_filter = false\n";
  const std::string next =
      " Neu herunterladen mit --download (Whisper tiny, ca. 75 MB) oder aus einer Datei einspielen mit "
      "--install-model ARCHIV.tar.bz2.\n";
  const struct {
    std::vector<const char*> empty;
    std::vector<const char*> removed;
    std::string damage;  // after "Das Sprachmodell in <folder> ist beschädigt: "
  } cases[] = {
      {{"tiny-encoder.int8.onnx"},
       {"tiny-encoder.onnx", "tiny-decoder.onnx"},
       "die Datei tiny-encoder.int8.onnx ist leer."},
      {{"tiny-tokens.txt"}, {}, "die Datei tiny-tokens.txt ist leer."},
      {{"tiny-encoder.int8.onnx", "tiny-encoder.onnx"},
       {},
       "die Dateien tiny-encoder.int8.onnx, tiny-encoder.onnx sind leer."},
  };
  for (const auto& c : cases) {
    const auto folder = models() / "sherpa-onnx-whisper-tiny";
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& e : fs::directory_iterator(FIXTURES / "whisper-tiny"))
      fs::copy_file(e.path(), folder / e.path().filename());
    for (const char* f : c.empty) fs::resize_file(folder / f, 0);
    for (const char* f : c.removed) fs::remove(folder / f);
    const auto r = run(wav, config);
    EXPECT_EQ(r.rc, 1) << c.damage;
    EXPECT_EQ(r.err, "Das Sprachmodell in " + folder.string() + " ist beschädigt: " + c.damage + next);
  }
  // Without any file of the model it is missing, as before.
  fs::remove_all(models() / "sherpa-onnx-whisper-tiny");
  EXPECT_EQ(
      run(wav, config).err.rfind("Das Sprachmodell fehlt. Herunterladen mit --download (Whisper tiny", 0),
      0u);
}

TEST_F(Selbsttest, ReportNamesTheEnginesWhoseModelIsThere) {
  auto r = run("--report");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out.find("Installierte Engines"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Engines mit vorhandenem Modell: keine\n"), std::string::npos) << r.out;
  const bool runtime = r.out.find("Laufzeit der Spracherkennung: vorhanden\n") != std::string::npos;
  if (runtime) {
    EXPECT_NE(r.out.find("Modell Parakeet TDT 0.6B v3, 465 MB: fehlt\n"), std::string::npos) << r.out;
  }

  // A complete Parakeet folder (sparse files of the least sizes).
  const auto model = models() / std::string(parakeet::MODEL_ID);
  fs::create_directories(model);
  for (const auto& [name, least] : parakeet::MODEL_FILES) {
    std::ofstream(model / std::string(name)).put('x');
    fs::resize_file(model / std::string(name), least);
  }
  r = run("--report");
  EXPECT_EQ(r.rc, 0);
  if (!runtime) GTEST_SKIP() << "speech runtime not found";
  EXPECT_NE(r.out.find("Modell Parakeet TDT 0.6B v3, 465 MB: vorhanden\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Engines mit vorhandenem Modell: parakeet\n"), std::string::npos) << r.out;
}

TEST_F(Selbsttest, HelpAlignsItsColumnAndLeavesOutInternalCommands) {
  const auto r = run("--help");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out.find(sherpa::PROBE_COMMAND), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("intern"), std::string::npos) << r.out;

  // Every command line starts with "  --"; its description begins after the synopsis's two spaces,
  // or on the next line when the synopsis is too long for the column.
  std::istringstream in(r.out.substr(r.out.find("Befehle:")));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::set<std::size_t> columns;
  std::set<std::string> names;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].starts_with("  --")) continue;
    names.insert(lines[i].substr(2, lines[i].find(' ', 2) - 2));
    const auto gap = lines[i].find("  ", 2);
    if (gap != std::string::npos) {
      columns.insert(lines[i].find_first_not_of(' ', gap));
    } else {
      ASSERT_LT(i + 1, lines.size()) << r.out;
      columns.insert(lines[i + 1].find_first_not_of(' '));
    }
  }
  EXPECT_EQ(names,
            (std::set<std::string>{"--devices", "--install-model", "--record", "--report", "--transcribe"}))
      << r.out;
  EXPECT_EQ(columns.size(), 1u) << r.out;
  EXPECT_EQ(columns.count(std::string::npos), 0u) << r.out;
}

}  // namespace
}  // namespace wortfang
