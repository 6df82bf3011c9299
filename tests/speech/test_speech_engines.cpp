// Both engines on the real runtime with generated models: decoding through our binding, the trial
// load that keeps a broken model from ending our process, long audio, voice activity, the Whisper
// download, and the diagnostic program's transcription.
#include <openssl/evp.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "speech_test_support.h"
#include "support/https_server.h"
#include "support/test_support.h"
#include "wortfang/audio/wav.h"
#include "wortfang/base/logging_setup.h"
#include "wortfang/base/utf8.h"
#include "wortfang/speech/parakeet_engine.h"
#include "wortfang/speech/runtime_location.h"
#include "wortfang/speech/sherpa.h"
#include "wortfang/speech/whisper_engine.h"

namespace wortfang {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::message_of;
using test::SearchDirsGuard;
using test::sha256_file;
using test::TempDir;

const fs::path FIX = WORTFANG_SPEECH_FIXTURES;
constexpr const char* PARAKEET_TEXT = "Hallo welt. Das ist ein test";
constexpr const char* WHISPER_TEXT = "Das ist ein Test mit Whisper.";

std::vector<float> tone(double seconds, int rate, float level = 0.3f) {
  std::vector<float> s(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = level * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) / static_cast<float>(rate));
  return s;
}

// A model folder whose files point at the generated ones (sparse files stay sparse).
void link_model(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& e : fs::directory_iterator(from))
    if (e.path().filename().string()[0] != '.') fs::create_symlink(e.path(), to / e.path().filename());
}

// Puts a file of its own in place of a linked one.
void overwrite(const fs::path& file, const std::string& body) {
  fs::remove(file);
  test::write_file(file, body);
}

struct ProbeGuard {
  ~ProbeGuard() { sherpa::set_probe_program({}); }
};

class Engines : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sherpa::find_runtime()) << "speech runtime missing: run scripts/setup";
  }
  TempDir cache;

  EngineSettings settings() const {
    EngineSettings s;
    s.cache_dir = cache.path();
    return s;
  }
  void parakeet_model(const char* fixture) { link_model(FIX / fixture, parakeet::model_dir(cache.path())); }
  void whisper_model(const std::string& folder) { link_model(FIX / "whisper-tiny", cache / folder); }
  // Whisper "tiny" from a folder of its own, unfiltered.
  static EngineSettings tiny_in(const fs::path& dir) {
    EngineSettings s;
    s.cache_dir = dir;
    s.model.name = "tiny";
    s.model.vad_filter = false;
    return s;
  }
};

TEST_F(Engines, BindingDecodesTheGeneratedTransducers) {
  for (const char* fixture : {"parakeet", "parakeet-int8"}) {
    sherpa::ModelSpec spec;
    link_model(FIX / fixture, cache / fixture);
    spec.encoder = cache / fixture / "encoder.int8.onnx";
    spec.decoder = cache / fixture / "decoder.int8.onnx";
    spec.joiner = cache / fixture / "joiner.int8.onnx";
    spec.tokens = cache / fixture / "tokens.txt";
    const sherpa::Recognizer rec(spec);
    EXPECT_EQ(rec.decode(tone(1.0, 16000), 16000).text, "hallo welt. das ist ein test") << fixture;
    EXPECT_EQ(rec.decode(std::vector<float>(16000), 16000).text, "") << fixture;
    EXPECT_TRUE(fs::exists(cache / fixture / sherpa::PROBE_MARKER)) << fixture;
  }
}

TEST_F(Engines, ParakeetLoadsWarmsUpAndTranscribes) {
  parakeet_model("parakeet-full");
  auto s = settings();
  s.model.language = "fr";
  ParakeetEngine engine(s);
  EXPECT_TRUE(engine.is_downloaded());
  engine.load(false);
  ASSERT_TRUE(engine.is_loaded());
  EXPECT_EQ(engine.backend(), "cpu/int8");
  engine.warmup();
  std::vector<double> progress;
  const auto t = engine.transcribe(tone(2.0, 48000), 48000, [&](double f) { progress.push_back(f); });
  EXPECT_EQ(t.text, PARAKEET_TEXT);  // the sentence-start correction has run
  EXPECT_EQ(t.language, "fr");       // the configured code, whatever was spoken
  EXPECT_EQ(t.language_probability, 0.0);
  EXPECT_DOUBLE_EQ(t.audio_seconds, 2.0);
  EXPECT_GT(t.compute_seconds, 0.0);
  EXPECT_EQ(progress, std::vector<double>{1.0});
  EXPECT_EQ(engine.transcribe(std::vector<float>(24000), 48000).text, "");
  EXPECT_EQ(engine.transcribe({}, 16000).text, "");
  engine.unload();
  EXPECT_FALSE(engine.is_loaded());
  EXPECT_EQ(engine.backend(), "nicht geladen");
  EXPECT_THROW(engine.transcribe(tone(1.0, 16000), 16000), TranscriptionError);
}

TEST_F(Engines, ParakeetDeviceAndInt8Joiner) {
  parakeet_model("parakeet-full-int8");
  auto s = settings();
  s.model.device = "cuda";
  s.model.language = "";
  ParakeetEngine engine(s);
  engine.load();
  // The pinned runtime runs a "cuda" request on the processor; the engine reports what was asked.
  EXPECT_EQ(engine.backend(), "cuda/int8");
  const auto t = engine.transcribe(tone(1.0, 16000), 16000);
  EXPECT_EQ(t.text, PARAKEET_TEXT);
  EXPECT_EQ(t.language, "auto");
}

TEST_F(Engines, BrokenModelDoesNotEndOurProcess) {
  parakeet_model("parakeet-full-novocab");
  ParakeetEngine engine(settings());
  const auto msg = message_of<TranscriptionError>([&] { engine.load(); });
  EXPECT_EQ(msg.rfind("Erkenner konnte nicht geladen werden: ", 0), 0u) << msg;
  EXPECT_NE(msg.find("vocab_size"), std::string::npos) << msg;
  EXPECT_FALSE(engine.is_loaded());
  EXPECT_FALSE(fs::exists(parakeet::model_dir(cache.path()) / sherpa::PROBE_MARKER));
  // The runtime quotes the unreadable bytes of a damaged tokens file; they never reach a message.
  link_model(FIX / "parakeet", cache / "kaputt");
  overwrite(cache / "kaputt" / "tokens.txt", "\xe2\x96\x81" "a 0\n\x1b[31m\x07\xff x\n<blk> 2\n");
  sherpa::ModelSpec spec;
  spec.encoder = cache / "kaputt" / "encoder.int8.onnx";
  spec.decoder = cache / "kaputt" / "decoder.int8.onnx";
  spec.joiner = cache / "kaputt" / "joiner.int8.onnx";
  spec.tokens = cache / "kaputt" / "tokens.txt";
  const auto damaged = message_of<sherpa::RuntimeError>([&] { sherpa::Recognizer{spec}; });
  EXPECT_EQ(damaged.rfind("Die Probe des Modells endete mit ", 0), 0u) << damaged;
  EXPECT_TRUE(damaged.ends_with("Error: \\x1b[31m\\x07\\xff x")) << damaged;  // the quoted line, escaped
  EXPECT_TRUE(std::none_of(damaged.begin(), damaged.end(), [](unsigned char c) {
    return c < 0x20 || c == 0x7f;
  })) << damaged;
  EXPECT_EQ(damaged, wortfang::utf8_clean(damaged));
  EXPECT_EQ(damaged.find("\xef\xbf\xbd"), std::string::npos) << damaged;  // no replacement characters either
}

// A tokens file that does not fit its encoder ends the runtime with an English line; the user reads
// what it means, the log keeps the runtime's own words after the German ones.
TEST_F(Engines, TokensThatDoNotFitTheEncoderAreExplainedInGerman) {
  const auto log_file = cache / "wortfang.log";
  logging::setup_logging(log_file, "DEBUG");
  parakeet_model("parakeet-full");
  // One symbol more than the encoder's vocabulary: <blk> is still the last line, but not where the
  // encoder expects it.
  const auto tokens = parakeet::model_dir(cache.path()) / "tokens.txt";
  auto body = test::read_file(tokens);
  const auto blk = body.rfind("<blk> ");
  const int id = std::stoi(body.substr(blk + 6));
  body = body.substr(0, blk) + fmt::format("\u2581zuviel {}\n<blk> {}\n", id, id + 1);
  overwrite(tokens, body);
  ParakeetEngine engine(settings());
  const auto msg = message_of<TranscriptionError>([&] { engine.load(); });
  const std::string german =
      "Das Modell ist beschädigt: Die Datei tokens.txt passt nicht zum Encoder (das Symbol <blk> steht nicht "
      "an letzter Stelle). Bitte das Modell neu herunterladen oder aus einer Datei einspielen.";
  EXPECT_EQ(msg, "Erkenner konnte nicht geladen werden: " + german);
  logging::shutdown_logging();
  const auto log = test::read_file(log_file);
  const auto line = log.find(german + " (Probe endete mit Code 255: ");
  ASSERT_NE(line, std::string::npos) << log;
  EXPECT_NE(log.find("<blk> is not the last token!", line), std::string::npos) << log;
  EXPECT_FALSE(engine.is_loaded());
}

// Whatever control characters the token table holds, the text that comes out has none: it goes on to
// the clipboard, the focused window and the history.
TEST_F(Engines, ControlCharactersOfTheTokenTableNeverReachTheText) {
  parakeet_model("parakeet-full-controls");
  ParakeetEngine parakeet(settings());
  parakeet.load();
  EXPECT_EQ(parakeet.transcribe(tone(1.0, 16000), 16000).text, PARAKEET_TEXT);

  link_model(FIX / "whisper-tiny-controls", cache / "tiny");
  auto s = settings();
  s.model.name = "tiny";
  s.model.vad_filter = false;
  WhisperEngine whisper(s);
  whisper.load();
  EXPECT_EQ(whisper.transcribe(tone(1.0, 16000), 16000).text, WHISPER_TEXT);
}

// A Whisper model whose files are there but empty is damaged, not missing: the engine says so.
TEST_F(Engines, WhisperWithAnEmptyFileNamesTheDamage) {
  link_model(FIX / "whisper-tiny", cache / "tiny");
  overwrite(cache / "tiny" / "tiny-tokens.txt", "");
  WhisperEngine engine(tiny_in(cache.path()));
  EXPECT_FALSE(engine.is_downloaded());
  EXPECT_EQ(
      message_of<ModelNotAvailable>([&] { engine.load(false); }),
      "Das Sprachmodell in " + (cache / "tiny").string() +
          " ist beschädigt: die Datei tiny-tokens.txt ist leer. Bitte das Modell neu herunterladen oder "
          "aus einer Datei einspielen.");
  fs::remove_all(cache / "tiny");
  EXPECT_EQ(engine.damaged(), "");
  EXPECT_EQ(message_of<ModelNotAvailable>([&] { engine.load(false); }),
            "Das Modell 'tiny' liegt nicht im lokalen Cache.");
}

// A Whisper model that is there but does not load says why, whether or not a download is allowed:
// a download would not change it, and "not in the cache" would send the user looking elsewhere.
TEST_F(Engines, WhisperModelThatDoesNotLoadNamesTheCause) {
  using Files = std::vector<std::pair<const char*, std::string>>;
  const struct {
    const char* what;
    const char* language;
    Files replaced;
    std::string cause;  // start of the text after "Modell konnte nicht geladen werden: "
  } cases[] = {
      {"unknown language", "deutsch", {}, "Whisper kennt die Sprache 'deutsch' nicht."},
      {"damaged encoder",
       "de",
       {{"tiny-encoder.int8.onnx", "kein ONNX-Modell"}, {"tiny-encoder.onnx", "kein ONNX-Modell"}},
       "Die Probe des Modells endete mit "},
      {"damaged tokens",
       "de",
       {{"tiny-tokens.txt", "Zm9v 0\n\x01\xff\xfe\x80\x1b[31m 1\n"}},
       "Die Datei tiny-tokens.txt ist beschädigt (Zeile 2)."},
      {"tokens without ids",
       "de",
       {{"tiny-tokens.txt", "Zm9v\n\n"}},
       "Die Datei tiny-tokens.txt ist beschädigt (Zeile 1)."},
      {"tokens without entries",
       "de",
       {{"tiny-tokens.txt", "\n\r\n"}},
       "Die Datei tiny-tokens.txt enthält keine lesbaren Einträge."},
  };
  for (const auto& c : cases) {
    TempDir folder;
    link_model(FIX / "whisper-tiny", folder / "tiny");
    for (const auto& [name, body] : c.replaced) overwrite(folder / "tiny" / name, body);
    for (const bool download : {false, true}) {
      auto s = tiny_in(folder.path());
      s.model.language = c.language;
      WhisperEngine engine(s);
      ASSERT_TRUE(engine.is_downloaded()) << c.what;
      const auto msg = message_of<TranscriptionError>([&] { engine.load(download); });
      EXPECT_EQ(msg.rfind("Modell konnte nicht geladen werden: " + c.cause, 0), 0u) << c.what << ": " << msg;
      EXPECT_TRUE(std::none_of(msg.begin(), msg.end(), [](unsigned char ch) { return ch < 0x20; })) << msg;
      EXPECT_FALSE(engine.is_loaded());
    }
  }
}

// A folder holding one precision loads that one, and the backend names what was loaded.
TEST_F(Engines, WhisperLoadsTheSetThatIsThere) {
  const struct {
    const char* what;
    const char* compute;
    std::vector<const char*> remove;
    std::vector<const char*> empty;
    const char* backend;
  } cases[] = {
      {"float only", "auto", {"tiny-encoder.int8.onnx", "tiny-decoder.int8.onnx"}, {}, "cpu/float32"},
      {"int8 only", "float32", {"tiny-encoder.onnx", "tiny-decoder.onnx"}, {}, "cpu/int8"},
      {"int8 decoder missing", "int8", {"tiny-decoder.int8.onnx"}, {}, "cpu/float32"},
      {"int8 encoder empty", "auto", {}, {"tiny-encoder.int8.onnx"}, "cpu/float32"},
      {"both", "float32", {}, {}, "cpu/float32"},
  };
  for (const auto& c : cases) {
    TempDir folder;
    link_model(FIX / "whisper-tiny", folder / "tiny");
    for (const char* f : c.remove) fs::remove(folder / "tiny" / f);
    for (const char* f : c.empty) overwrite(folder / "tiny" / f, "");
    auto s = tiny_in(folder.path());
    s.model.compute_type = c.compute;
    WhisperEngine engine(s);
    ASSERT_TRUE(engine.is_downloaded()) << c.what;
    try {
      engine.load(false);
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.what << ": " << e.what();
      continue;
    }
    EXPECT_EQ(engine.backend(), c.backend) << c.what;
    EXPECT_EQ(engine.transcribe(tone(1.0, 16000), 16000).text, WHISPER_TEXT) << c.what;
  }
}

TEST_F(Engines, AModelThatLoadedBeforeSkipsTheTrial) {
  ProbeGuard guard;
  parakeet_model("parakeet-full");
  ParakeetEngine(settings()).load();
  sherpa::set_probe_program(cache / "kein-pruefprogramm");
  ParakeetEngine again(settings());
  EXPECT_NO_THROW(again.load());
  EXPECT_EQ(again.transcribe(tone(1.0, 16000), 16000).text, PARAKEET_TEXT);
  // A changed file is a new model: it needs a trial again, which cannot run now.
  const auto tokens = parakeet::model_dir(cache.path()) / "tokens.txt";
  const auto body = test::read_file(tokens);
  fs::remove(tokens);
  test::write_file(tokens, body);
  const auto msg = message_of<TranscriptionError>([&] { ParakeetEngine(settings()).load(); });
  EXPECT_NE(msg.find("kein-pruefprogramm"), std::string::npos) << msg;
}

TEST_F(Engines, WhisperDecodesWithBothPrecisionsAndDetectsLanguage) {
  whisper_model("sherpa-onnx-whisper-tiny");
  const struct {
    const char* compute;
    const char* language;
    const char* backend;
    const char* reported;
  } cases[] = {{"auto", "de", "cpu/int8_float32", "de"},
               {"float32", "auto", "cpu/float32", "de"},
               {"int8", " EN ", "cpu/int8", "en"}};
  for (const auto& c : cases) {
    auto s = settings();
    s.model.name = "tiny";
    s.model.compute_type = c.compute;
    s.model.language = c.language;
    s.model.vad_filter = false;
    s.model.beam_size = 5;  // greedy anyway
    WhisperEngine engine(s);
    ASSERT_TRUE(engine.is_downloaded());
    engine.load();
    EXPECT_EQ(engine.backend(), c.backend);
    engine.warmup();
    const auto t = engine.transcribe(tone(3.0, 44100), 44100);
    EXPECT_EQ(t.text, WHISPER_TEXT) << c.compute;
    EXPECT_EQ(t.language, c.reported) << c.compute;
    EXPECT_EQ(t.language_probability, 0.0);
    EXPECT_NEAR(t.audio_seconds, 3.0, 1e-3);
    EXPECT_EQ(engine.transcribe(std::vector<float>(16000), 16000).text, "");
  }
}

TEST_F(Engines, WhisperHandMadeFolderAndNoModel) {
  auto s = settings();
  s.model.name = "tiny";
  s.model.vad_filter = false;
  EXPECT_THROW(WhisperEngine(s).load(false), ModelNotAvailable);
  whisper_model("tiny");
  WhisperEngine engine(s);
  engine.load(false);
  EXPECT_EQ(engine.transcribe(tone(1.0, 16000), 16000).text, WHISPER_TEXT);
}

// The idle watchdog asks is_loaded from its own thread while the worker loads and unloads.
TEST_F(Engines, IsLoadedAnswersOtherThreadsDuringLoadAndUnload) {
  parakeet_model("parakeet-full");
  whisper_model("tiny");
  auto whisper = settings();
  whisper.model.name = "tiny";
  whisper.model.vad_filter = false;
  std::vector<std::unique_ptr<Engine>> engines;
  engines.push_back(std::make_unique<ParakeetEngine>(settings()));
  engines.push_back(std::make_unique<WhisperEngine>(whisper));
  for (auto& engine : engines) {
    std::atomic<bool> done{false};
    std::atomic<long> seen_loaded{0}, seen_unloaded{0};
    std::thread watchdog([&] {
      while (!done.load()) ++(engine->is_loaded() ? seen_loaded : seen_unloaded);
    });
    // Waits until the other thread has answered `loaded` once more than before.
    const auto seen_again = [](std::atomic<long>& counter) {
      const long before = counter.load();
      for (int i = 0; i < 20000 && counter.load() == before; ++i) std::this_thread::sleep_for(100us);
      return counter.load() > before;
    };
    for (int round = 0; round < 3; ++round) {
      engine->load(false);
      EXPECT_TRUE(engine->is_loaded()) << engine->engine();
      EXPECT_TRUE(seen_again(seen_loaded)) << engine->engine() << " round " << round;
      engine->unload();
      EXPECT_FALSE(engine->is_loaded()) << engine->engine();
      EXPECT_TRUE(seen_again(seen_unloaded)) << engine->engine() << " round " << round;
    }
    done = true;
    watchdog.join();
  }
}

TEST_F(Engines, LongDictationIsTranscribedWhole) {
  whisper_model("tiny");
  auto s = settings();
  s.model.name = "tiny";
  s.model.vad_filter = false;
  WhisperEngine engine(s);
  engine.load();
  // 900 s of silence with sound only in the first and in the last two seconds.
  std::vector<float> audio(900 * 16000, 0.0f);
  const auto burst = tone(2.0, 16000);
  std::copy(burst.begin(), burst.end(), audio.begin());
  std::copy(burst.begin(), burst.end(), audio.end() - static_cast<long>(burst.size()));
  std::vector<double> progress;
  const auto t = engine.transcribe(audio, 16000, [&](double f) { progress.push_back(f); });
  EXPECT_EQ(t.text, std::string(WHISPER_TEXT) + " " + WHISPER_TEXT);
  EXPECT_DOUBLE_EQ(t.audio_seconds, 900.0);
  ASSERT_GE(progress.size(), 31u);  // at most 29 s per piece
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_DOUBLE_EQ(progress.back(), 1.0);
}

std::vector<float> speech_16k() {
  const auto pcm = read_pcm16_mono(test::read_file(FIX / "speech.wav"));
  EXPECT_TRUE(pcm && pcm->samplerate == 16000);
  std::vector<float> out;
  for (auto v : pcm->samples) out.push_back(static_cast<float>(v) / 32768.0f);
  return out;
}

TEST_F(Engines, VoiceActivityFilterKeepsSpeechAndDropsSilence) {
  whisper_model("tiny");
  auto s = settings();
  s.model.name = "tiny";
  s.model.vad_filter = true;  // the bundled Silero model serves when the cache has none
  WhisperEngine engine(s);
  ASSERT_TRUE(engine.is_downloaded());
  engine.load();
  engine.warmup();
  std::vector<float> audio(3 * 16000, 0.0f);
  const auto speech = speech_16k();
  audio.insert(audio.end(), speech.begin(), speech.end());
  audio.resize(audio.size() + 3 * 16000, 0.0f);
  EXPECT_EQ(engine.transcribe(audio, 16000).text, WHISPER_TEXT);
  // A pure tone is no speech: the filter leaves nothing to decode.
  const auto t = engine.transcribe(tone(3.0, 16000), 16000);
  EXPECT_EQ(t.text, "");
  EXPECT_EQ(t.language, "?");
}

TEST_F(Engines, WhisperDownloadsModelAndDetectorThenLoads) {
  TempDir root;
  fs::copy_file(FIX / "archives" / "whisper-tiny.tar.bz2", root / "whisper-tiny.tar.bz2");
  const auto vad = sherpa::bundled_vad_model();
  ASSERT_TRUE(vad);
  fs::copy_file(*vad, root / "silero_vad.onnx");
  test::HttpsServer server(root.path());
  // A runtime folder without the bundled detector beside it, so that the engine has to fetch one.
  SearchDirsGuard guard;
  TempDir runtime;
  for (const auto& e : fs::directory_iterator(sherpa::find_runtime()->parent_path()))
    fs::copy_file(e.path(), runtime / e.path().filename().string());
  sherpa::set_search_dirs({runtime.path()});
  ASSERT_FALSE(sherpa::bundled_vad_model());
  auto s = settings();
  s.model.name = "tiny";
  WhisperEngine engine(s);
  EXPECT_FALSE(engine.is_downloaded());
  engine.set_download_source({server.url("/nolength/whisper-tiny.tar.bz2"),
                              {sha256_file(root / "whisper-tiny.tar.bz2")},
                              server.url("/files/silero_vad.onnx"),
                              {sha256_file(root / "silero_vad.onnx")},
                              {test::HttpsServer::ca_file()}});
  std::uint64_t last_total = 0;
  engine.ensure_downloaded([&](std::uint64_t, std::uint64_t total) { last_total = total; });
  EXPECT_EQ(last_total, 116204861u);  // no length sent: the published archive's size
  EXPECT_TRUE(engine.is_loaded());
  EXPECT_TRUE(fs::is_regular_file(cache / "silero_vad.onnx"));
  EXPECT_TRUE(fs::is_regular_file(cache / "sherpa-onnx-whisper-tiny" / "tiny-decoder.onnx"));
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(Engines, SelbsttestTranscribesAFile) {
  parakeet_model("parakeet-full");
  const auto wav = cache / "speech.wav";
  const auto tone48 = tone(2.0, 48000);
  test::write_file(wav, wav_bytes_pcm16(tone48, 48000));
  const auto cfg = cache / "config.toml";
  test::write_file(
      cfg, fmt::format("[model]\ncache_dir = \"{}\"\nauto_download = false\n", cache.path().string()));
  const auto program = test::binary_dir() / "bin" / "wortfang-selbsttest";
  const auto out_file = cache / "out.txt";
  const auto cmd = fmt::format("'{}' --config '{}' --transcribe '{}' > '{}' 2>&1", program.string(),
                               cfg.string(), wav.string(), out_file.string());
  ASSERT_EQ(std::system(cmd.c_str()), 0) << test::read_file(out_file);
  const auto out = test::read_file(out_file);
  EXPECT_NE(out.find(std::string("\n") + PARAKEET_TEXT + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Transkribiert: 2.0 s Audio in "), std::string::npos) << out;
  EXPECT_NE(out.find("(cpu/int8, Sprache de, "), std::string::npos) << out;
  EXPECT_NE(out.find(" MB im System frei)"), std::string::npos) << out;

  // A header asking for one sample a second is refused before anything is loaded or allocated.
  auto slow = wav_bytes_pcm16(tone48, 48000);
  slow.replace(24, 4, std::string("\x01\0\0\0", 4));
  test::write_file(wav, slow);
  ASSERT_NE(std::system(cmd.c_str()), 0);
  EXPECT_EQ(test::read_file(out_file),
            "Keine lesbare WAV-Datei (PCM oder 32-Bit-Gleitkomma): " + wav.string() +
                "\nEine Abtastrate von 1 Hz ist nicht plausibel (8000 bis 384000 Hz).\n");
}

// A copy of the runtime in the installed layout: accepted as it is, refused with a German message once
// any of its files is changed, although the changed library itself would still load.
TEST(RuntimeDigest, DamagedCopyIsRefusedWhenLoaded) {
  const auto lib = sherpa::find_runtime();
  const auto vad = sherpa::bundled_vad_model();
  ASSERT_TRUE(lib && vad) << "speech runtime missing: run scripts/setup";
  // The runtime is loaded once per process; ctest runs every case in a process of its own.
  if (test::read_file("/proc/self/maps").find(sherpa::LIBRARY_FILE) != std::string::npos)
    GTEST_SKIP() << "runtime already loaded by an earlier case in this process";
  SearchDirsGuard guard;
  for (const auto& pinned : runtime_location::pinned_files()) {
    TempDir root;
    fs::create_directories(root / "sherpa-onnx");
    fs::create_directories(root / "silero-vad");
    for (const auto& e : fs::directory_iterator(lib->parent_path()))
      fs::copy_file(e.path(), root / "sherpa-onnx" / e.path().filename());
    fs::copy_file(*vad, root / "silero-vad" / "silero_vad.onnx");
    EXPECT_FALSE(runtime_location::check_files(root / "sherpa-onnx")) << "an intact copy is refused";
    // One byte more at the end: the file still loads, but it is not the pinned one.
    std::ofstream(root / "sherpa-onnx" / std::string(pinned.path), std::ios::binary | std::ios::app) << '\0';
    sherpa::set_search_dirs({root / "sherpa-onnx"});
    const auto message = message_of<sherpa::RuntimeMissing>([] { sherpa::load_runtime(); });
    EXPECT_NE(message.find("nicht die erwartete Prüfsumme"), std::string::npos)
        << pinned.path << ": " << message;
    EXPECT_NE(message.find(fs::path(pinned.path).filename().string()), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace wortfang
