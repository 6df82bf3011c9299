// Rules of the speech units that need no runtime: windows, resampling, splitting, candidate pairs,
// engine selection texts, the Parakeet file and thread rules, the Whisper cache rules, prechecks.
#include <cmath>
#include <fstream>

#include <gtest/gtest.h>

#include "speech_test_support.h"
#include "support/test_support.h"
#include "wortfang/config/config.h"
#include "wortfang/speech/audio_prep.h"
#include "wortfang/speech/engines.h"
#include "wortfang/speech/loaded_model.h"
#include "wortfang/speech/parakeet_engine.h"
#include "wortfang/speech/sherpa.h"
#include "wortfang/speech/whisper_engine.h"

namespace wortfang {
namespace {

namespace fs = std::filesystem;
using test::message_of;
using test::SearchDirsGuard;
using test::TempDir;
using test::write_file;

// Makes a file of the wanted size while writing a single byte, because resize_file grows it to the
// full length; this lets the size checks against the model minimums pass without writing hundreds
// of megabytes. The parent folders are created first because the model folder does not exist yet.
void sparse_file(const fs::path& p, std::uintmax_t size) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).put('x');
  fs::resize_file(p, size);
}

TEST(ChunkLength, FollowsTheWindowRule) {
  const struct {
    double seconds;
    std::optional<int> window;
  } cases[] = {{0, 10},    {9.0, 10},          {9.01, 15}, {14.0, 15},
               {14.5, 20}, {19.0, 20},         {24.0, 25}, {24.01, std::nullopt},
               {-3, 10},   {900, std::nullopt}};
  // Streaming the duration names the failing row.
  for (const auto& c : cases) EXPECT_EQ(audio_prep::chunk_length_for(c.seconds), c.window) << c.seconds;
}

// The output length is the input length times 16000/rate, rounded half to even. So 48000 samples
// at 48 kHz give exactly 16000, and one sample at 32 kHz gives 0.5, which rounds to 0.
TEST(Resample, CountsAndValues) {
  EXPECT_EQ(audio_prep::resample_to_16k(std::vector<float>(48000, 0.25f), 48000).size(), 16000u);
  EXPECT_TRUE(audio_prep::resample_to_16k(std::vector<float>{0.5f}, 32000).empty());  // 0.5 rounds to even 0
  const std::vector<float> same{0.1f, -0.2f, 0.3f};
  // At the target rate the samples come back unchanged.
  EXPECT_EQ(audio_prep::resample_to_16k(same, 16000), same);
  EXPECT_TRUE(audio_prep::resample_to_16k({}, 44100).empty());
  // Up-sampling 8 kHz doubles the count; targets between two sources are interpolated and the ones
  // past the last source take its value.
  const auto up = audio_prep::resample_to_16k(std::vector<float>{0, 1, 2, 3}, 8000);
  // Target i sits at source position i/2. Target 1 falls at 0.5 between the values 0 and 1, giving
  // 0.5. Target 7 falls at 3.5, past the last source, and keeps its value 3.
  EXPECT_EQ(up, (std::vector<float>{0, 0.5f, 1, 1.5f, 2, 2.5f, 3, 3}));
  // 2.5 samples' worth rounds to the even 2.
  EXPECT_EQ(audio_prep::resample_to_16k(std::vector<float>(5, 1.0f), 32000).size(), 2u);
}

// Each segment is trimmed, segments that are only whitespace are dropped, and the rest are joined
// with single spaces; no segments give an empty string.
TEST(JoinSegments, TrimsAndDropsEmptyOnes) {
  EXPECT_EQ(whisper::join_segments({" Hallo", " ", "Welt "}), "Hallo Welt");
  EXPECT_EQ(whisper::join_segments({}), "");
}

// Each row lists the (device, compute type) pairs in the order they are to be tried, and every row
// here ends with cpu/int8 as the last fallback. A compute type of auto becomes float16 on cuda and
// int8_float32 on cpu. A device of auto becomes cpu without CUDA, or cuda then cpu with it. An
// explicit cuda stays first even when the flag is false. When int8 itself was asked for, the
// cpu/int8 pair is not repeated.
TEST(Candidates, PairsPerDeviceAndComputeType) {
  using P = std::vector<std::pair<std::string, std::string>>;
  const struct {
    std::string device, compute;
    bool cuda;
    P pairs;
  } cases[] = {
      {"cpu", "auto", false, {{"cpu", "int8_float32"}, {"cpu", "int8"}}},
      {"auto", "auto", false, {{"cpu", "int8_float32"}, {"cpu", "int8"}}},
      {"cpu", "float32", false, {{"cpu", "float32"}, {"cpu", "int8"}}},
      {"cpu", "int8", false, {{"cpu", "int8"}}},
      {"cuda", "auto", false, {{"cuda", "float16"}, {"cpu", "int8"}}},
      {"cuda", "int8_float16", false, {{"cuda", "int8_float16"}, {"cpu", "int8"}}},
      {"auto", "auto", true, {{"cuda", "float16"}, {"cpu", "int8_float32"}, {"cpu", "int8"}}},
      {"auto", "float32", true, {{"cuda", "float32"}, {"cpu", "float32"}, {"cpu", "int8"}}},
      {"auto", "int8", true, {{"cuda", "int8"}, {"cpu", "int8"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(whisper::candidates(c.device, c.compute, c.cuda), c.pairs)
        << c.device << "/" << c.compute << " " << c.cuda;
  EXPECT_FALSE(whisper::cuda_available());  // the pinned runtime has no CUDA provider
}

TEST(SplitPieces, CoversEverythingAndCutsInQuietStretches) {
  // 70 s of "speech" with one silent tenth of a second at 25 s and at 50 s.
  const std::size_t rate = 16000, max = 29 * rate;
  std::vector<float> audio(70 * rate);
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
  // The quiet stretches are rate/5 samples of exact zeros, long enough for a cut to land inside
  // them.
  for (std::size_t quiet : {25 * rate, 50 * rate})
    std::fill(audio.begin() + static_cast<long>(quiet), audio.begin() + static_cast<long>(quiet + rate / 5),
              0.0f);
  const auto pieces = audio_prep::split_pieces(audio, max);
  ASSERT_EQ(pieces.size(), 3u);
  std::size_t expected_begin = 0;
  // Each piece must begin where the previous one ended, starting at 0, and no piece may be longer
  // than max. After the loop, the last end must equal the audio length, so no sample is lost or
  // covered twice.
  for (const auto& [b, e] : pieces) {
    EXPECT_EQ(b, expected_begin);
    EXPECT_LE(e - b, max);
    expected_begin = e;
  }
  EXPECT_EQ(expected_begin, audio.size());
  // Only the first two ends are cuts; the third end equals audio.size() and would index past the
  // buffer.
  for (std::size_t k = 0; k < 2; ++k)
    EXPECT_EQ(audio[pieces[k].second], 0.0f) << "cut " << k << " not in silence";
  // Empty audio yields no pieces, and audio shorter than max yields one piece.
  EXPECT_TRUE(audio_prep::split_pieces({}, max).empty());
  EXPECT_EQ(audio_prep::split_pieces(std::vector<float>(100), max).size(), 1u);
}

// A sherpa::MissingFiles is recognised by its type, and other exceptions by known phrases in their
// message. A sherpa::RuntimeError with unrelated text does not count as missing files.
TEST(MissingFilesClassification, TypedAndByText) {
  EXPECT_TRUE(whisper::looks_like_missing_files(sherpa::MissingFiles("Modelldatei fehlt: x")));
  EXPECT_TRUE(whisper::looks_like_missing_files(std::runtime_error("No such file or directory")));
  EXPECT_TRUE(whisper::looks_like_missing_files(std::runtime_error("Not found in the local cache")));
  EXPECT_FALSE(whisper::looks_like_missing_files(sherpa::RuntimeError("Die Probe endete mit Code 255")));
}

// The code is trimmed and compared regardless of case, so " DE " and "Auto" are both found. An
// unknown code such as "sv" comes back as is, and an empty code is treated like auto.
TEST(Engines, LanguageNames) {
  EXPECT_EQ(engines::language_name(" DE "), "Deutsch");
  EXPECT_EQ(engines::language_name("sv"), "sv");
  EXPECT_EQ(engines::language_name(""), "automatisch");
  EXPECT_EQ(engines::language_name("Auto"), "automatisch");
  EXPECT_EQ(engines::language_name("tr"), "Türkisch");
}

// Only the engine, name, language and download flag are set; every other field keeps the Config
// default.
Config whisper_config(const std::string& name, const std::string& language, bool download) {
  Config c;
  c.model.engine = "whisper";
  c.model.name = name;
  c.model.language = language;
  c.model.auto_download = download;
  return c;
}

// A model that is not downloaded gives three lines: name, language and the pending download with
// its size. Even an unknown name like huge-v9 gets a size line. When the second argument says the
// model is present, only two lines remain: ready, and the configured language.
TEST(Engines, StatusText) {
  EXPECT_EQ(
      engines::status_text(whisper_config("small", "auto", true), false),
      (std::vector<std::string>{"Whisper small", "Die Sprache wird automatisch erkannt.",
                                "Das Sprachmodell wird beim nächsten Start einmalig geladen (480 MB)."}));
  EXPECT_EQ(engines::status_text(whisper_config("huge-v9", "de", true), false)[2],
            "Das Sprachmodell wird beim nächsten Start einmalig geladen (500 MB).");
  EXPECT_EQ(engines::status_text(whisper_config("base", "fr", false), true),
            (std::vector<std::string>{"Whisper base ist eingerichtet und bereit.",
                                      "Eingestellte Sprache: Französisch."}));
  // A default Config describes the parakeet engine. With download switched off, the third line
  // says nothing can be recognised until the model arrives.
  Config p;
  p.model.auto_download = false;
  const auto lines = engines::status_text(p, false);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Parakeet TDT 0.6B v3");
  EXPECT_EQ(lines[1], "Erkennt 25 europäische Sprachen von allein - auch gemischt, ohne Umschalten.");
  EXPECT_EQ(lines[2],
            "Das Sprachmodell fehlt, und der automatische Download ist abgeschaltet. Bis dahin kann nichts "
            "erkannt werden.");
  p.model.auto_download = true;
  EXPECT_EQ(engines::status_text(p, false)[2],
            "Das Sprachmodell wird beim nächsten Start einmalig geladen (465 MB).");
}

// Known whisper names carry an approximate size, while an unknown name like "eigenes" shows only
// the name.
TEST(Engines, Describe) {
  EXPECT_EQ(engines::describe(whisper_config("large-v3", "de", true)), "Whisper large-v3, ca. 3100 MB");
  EXPECT_EQ(engines::describe(whisper_config("small", "de", true)), "Whisper small, ca. 480 MB");
  EXPECT_EQ(engines::describe(whisper_config("eigenes", "de", true)), "Whisper eigenes");
  EXPECT_EQ(engines::describe(Config{}), "Parakeet TDT 0.6B v3, 465 MB");
}

// build adjusts out-of-range values: beam_size 0 becomes 1 and cpu_threads -2 becomes 0. The cache
// folder is handed on unchanged, and nothing is loaded yet.
TEST(Engines, BuildHandsOverTheSettings) {
  TempDir dir;
  Config c = whisper_config("base", "en", true);
  c.model.cache_dir = dir.path().string();
  c.model.beam_size = 0;
  c.model.cpu_threads = -2;
  auto w = engines::build(c);
  ASSERT_EQ(w->engine(), "whisper");
  auto* t = dynamic_cast<WhisperEngine*>(w.get());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->name(), "base");
  EXPECT_EQ(t->language(), "en");
  EXPECT_EQ(t->beam_size(), 1);
  EXPECT_EQ(t->cpu_threads(), 0);
  EXPECT_EQ(t->cache_dir(), dir.path());
  EXPECT_FALSE(w->is_loaded());
  EXPECT_EQ(w->backend(), "nicht geladen");
  // Only the exact string "whisper" selects that engine; any other value, including the
  // capitalised "Whisper" and the empty string, builds parakeet.
  for (const char* other : {"parakeet", "", "Whisper", "irgendwas"}) {
    c.model.engine = other;
    EXPECT_EQ(engines::build(c)->engine(), "parakeet") << other;
  }
}

// Both engines depend on sherpa::LIBRARY_FILE being found in one of the search folders. Without it
// the list is empty; with it the list is parakeet then whisper. A selection is needed only when
// more than one engine is offered.
TEST(Engines, AvailabilityFollowsTheRuntime) {
  SearchDirsGuard guard;
  TempDir empty, fake;
  sherpa::set_search_dirs({empty.path()});
  EXPECT_TRUE(engines::available().empty());
  EXPECT_FALSE(engines::is_available("parakeet"));
  // The file is only looked for, never loaded, so any content will do.
  write_file(fake / sherpa::LIBRARY_FILE, "not loaded by a file test");
  sherpa::set_search_dirs({empty.path(), fake.path()});
  EXPECT_EQ(engines::available(), (std::vector<std::string>{"parakeet", "whisper"}));
  EXPECT_FALSE(engines::is_available("ctranslate2"));
  EXPECT_TRUE(engines::selection_needed(engines::available()));
  EXPECT_FALSE(engines::selection_needed({"parakeet"}));
  EXPECT_TRUE(engines::uses_whisper_options("whisper"));
  EXPECT_FALSE(engines::uses_whisper_options("parakeet"));
}

TEST(Parakeet, ThreadEstimate) {
  // In these rows an odd count or zero gives 1, 2 stays 2, and larger even counts are halved.
  const std::pair<int, int> cases[] = {{1, 1}, {2, 2}, {3, 1}, {4, 2}, {8, 4}, {16, 8}, {0, 1}};
  for (const auto& [logical, threads] : cases) EXPECT_EQ(physical_cores(logical), threads) << logical;
  EngineSettings s;
  s.model.cpu_threads = 3;
  // A positive setting is used as it stands, while -1 falls back to the estimate from the logical
  // processor count.
  EXPECT_EQ(ParakeetEngine(s).threads(), 3);
  s.model.cpu_threads = -1;
  EXPECT_EQ(ParakeetEngine(s).threads(), physical_cores(logical_processors()));
}

TEST(Parakeet, FilesTooSmallCountAsMissing) {
  TempDir cache;
  // The model folder is the archive's folder name directly below the cache.
  const auto dir = parakeet::model_dir(cache.path());
  EXPECT_EQ(dir, cache.path() / "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8");
  // Each file is created exactly at its minimum size, which counts as present.
  for (const auto& [name, least] : parakeet::MODEL_FILES) sparse_file(dir / std::string(name), least);
  EXPECT_TRUE(parakeet::missing_files(cache.path()).empty());
  // A file below its minimum counts as missing, just like a folder standing where a file should
  // be.
  fs::resize_file(dir / "tokens.txt", 49999);
  fs::remove(dir / "decoder.int8.onnx");
  fs::create_directory(dir / "decoder.int8.onnx");  // a folder is not a file
  EXPECT_EQ(parakeet::missing_files(cache.path()),
            (std::vector<std::string>{"decoder.int8.onnx", "tokens.txt"}));

  EngineSettings s;
  s.cache_dir = cache.path();
  ParakeetEngine engine(s);
  EXPECT_FALSE(engine.is_downloaded());
  // load(false) may not download, so it throws ModelNotAvailable naming the missing files and the
  // download size, and the engine stays unloaded.
  EXPECT_EQ(message_of<ModelNotAvailable>([&] { engine.load(false); }),
            "Das Sprachmodell liegt nicht vollständig vor (fehlt: decoder.int8.onnx, tokens.txt). Einmaliger "
            "Download: 465 MB.");
  EXPECT_FALSE(engine.is_loaded());
}

TEST(Parakeet, WithoutCacheFolderOrModel) {
  // A default engine has no cache folder, so load and ensure_downloaded both throw
  // ModelNotAvailable. transcribe throws TranscriptionError because no model is loaded.
  ParakeetEngine engine;
  EXPECT_FALSE(engine.is_downloaded());
  EXPECT_EQ(message_of<ModelNotAvailable>([&] { engine.load(true); }),
            "Es ist kein Modellverzeichnis eingestellt.");
  EXPECT_EQ(message_of<ModelNotAvailable>([&] { engine.ensure_downloaded(); }),
            "Es ist kein Modellverzeichnis eingestellt.");
  EXPECT_EQ(message_of<TranscriptionError>([&] { engine.transcribe(std::vector<float>(10), 16000); }),
            "Es ist kein Modell geladen.");
  EXPECT_EQ(engine.repo_id(),
            "https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models/"
            "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8.tar.bz2");
  EXPECT_NO_THROW(engine.warmup());  // nothing loaded: nothing to do
  // ARCHIVE_MB must equal ARCHIVE_BYTES in mebibytes, rounded to the nearest whole number, so the
  // shown size agrees with the byte count.
  EXPECT_EQ(parakeet::ARCHIVE_MB, static_cast<int>(std::lround(parakeet::ARCHIVE_BYTES / 1048576.0)));
}

TEST(Whisper, IsDownloadedLooksAtTheFolders) {
  TempDir tmp;
  EngineSettings s;
  s.model.name = "small";
  // With filtering off, only the model files decide the result.
  s.model.vad_filter = false;
  s.cache_dir = tmp / "fehlt";
  // A missing cache folder and an empty cache both count as not downloaded.
  EXPECT_FALSE(WhisperEngine(s).is_downloaded());
  s.cache_dir = tmp.path();
  EXPECT_FALSE(WhisperEngine(s).is_downloaded());
  // The hub layout of the other runtime does not count here.
  write_file(tmp / "small" / "model.bin", "x");
  EXPECT_FALSE(WhisperEngine(s).is_downloaded());
  // The three int8 files in a folder named after the model are enough.
  for (const char* f : {"small-encoder.int8.onnx", "small-decoder.int8.onnx", "small-tokens.txt"})
    write_file(tmp / "small" / f, "x");
  WhisperEngine hand_made(s);
  EXPECT_TRUE(hand_made.is_downloaded());
  EXPECT_EQ(hand_made.model_folder(), tmp / "small");
  // The archive's folder, with the float files only, wins over the hand-made one.
  for (const char* f : {"small-encoder.onnx", "small-decoder.onnx", "small-tokens.txt"})
    write_file(tmp / "sherpa-onnx-whisper-small" / f, "x");
  EXPECT_EQ(WhisperEngine(s).model_folder(), tmp / "sherpa-onnx-whisper-small");
  // A name that is a path never reaches outside the cache.
  s.model.name = "../small";
  EXPECT_FALSE(WhisperEngine(s).is_downloaded());
}

// Since the search folders hold no runtime and no bundled detector, filtering also needs
// silero_vad.onnx directly in the cache; it is the only file added between the two checks.
TEST(Whisper, IsDownloadedWantsTheVoiceActivityModelWhenFiltering) {
  SearchDirsGuard guard;
  TempDir tmp, no_runtime;
  sherpa::set_search_dirs({no_runtime.path()});  // no bundled detector either
  EngineSettings s;
  s.model.name = "tiny";
  s.model.vad_filter = true;
  s.cache_dir = tmp.path();
  for (const char* f : {"tiny-encoder.int8.onnx", "tiny-decoder.int8.onnx", "tiny-tokens.txt"})
    write_file(tmp / "tiny" / f, "x");
  EXPECT_FALSE(WhisperEngine(s).is_downloaded());
  write_file(tmp / "silero_vad.onnx", "x");
  EXPECT_TRUE(WhisperEngine(s).is_downloaded());
}

TEST(Whisper, LoadWithoutDownloadOnEmptyCache) {
  TempDir cache;
  EngineSettings s;
  s.model.name = "small";
  s.cache_dir = cache.path();
  WhisperEngine engine(s);
  // On an empty cache, load(false) refuses without downloading, and the backend keeps its unloaded
  // text.
  EXPECT_EQ(message_of<ModelNotAvailable>([&] { engine.load(false); }),
            "Das Modell 'small' liegt nicht im lokalen Cache.");
  EXPECT_FALSE(engine.is_loaded());
  EXPECT_EQ(engine.backend(), "nicht geladen");
  EXPECT_EQ(message_of<TranscriptionError>([&] { engine.transcribe(std::vector<float>(10), 16000); }),
            "Es ist kein Modell geladen.");
}

TEST(Whisper, WithoutRuntimeTheEngineIsNotContained) {
  SearchDirsGuard guard;
  TempDir cache, none;
  sherpa::set_search_dirs({none.path()});
  EngineSettings s;
  s.cache_dir = cache.path();
  WhisperEngine engine(s);
  // Without the runtime library, load(true) fails before any download starts, so no partial
  // archive file is left in the cache.
  EXPECT_EQ(message_of<ModelNotAvailable>([&] { engine.load(true); }),
            "Die Whisper-Engine ist in dieser Fassung nicht enthalten. Bitte unter Einstellungen -> Modell "
            "-> Engine "
            "'Parakeet TDT' wählen.");
  EXPECT_FALSE(fs::exists(cache / "sherpa-onnx-whisper-small.tar.bz2.part"));
}

TEST(Whisper, RepoIdIsTheArchiveAddress) {
  EngineSettings s;
  s.model.name = "tiny";
  EXPECT_EQ(
      WhisperEngine(s).repo_id(),
      "https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models/sherpa-onnx-whisper-tiny.tar.bz2");
  // A known name maps to an archive with a list of digests. large-v2 is known but has an empty
  // digest list, and a repository-style name is passed through as repo_id with no archive.
  const auto tiny = whisper::archive_for("tiny");
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->sha256,
            (std::vector<std::string>{"c46116994e539aa165266d96b325252728429c12535eb9d8b6a2b10f129e66b1"}));
  EXPECT_TRUE(whisper::archive_for("large-v2")->sha256.empty());  // published, digest unknown
  s.model.name = "Systran/faster-whisper-small";
  EXPECT_EQ(WhisperEngine(s).repo_id(), "Systran/faster-whisper-small");
  EXPECT_FALSE(whisper::archive_for(s.model.name));
}

TEST(Precheck, RefusesWhatWouldEndTheProcess) {
  TempDir dir;
  sherpa::ModelSpec spec;
  spec.encoder = dir / "e.onnx";
  spec.decoder = dir / "d.onnx";
  spec.joiner = dir / "j.onnx";
  spec.tokens = dir / "tokens.txt";
  for (const auto* p : {&spec.encoder, &spec.decoder, &spec.joiner}) write_file(*p, "onnx");
  // A missing tokens file is a MissingFiles error.
  EXPECT_THROW(sherpa::precheck(spec), sherpa::MissingFiles);
  write_file(spec.tokens, "\xe2\x96\x81hallo 0\n\xe2\x96\x81welt 1\n");
  // Transducer tokens without the blank entry are refused with a message that names it; once it is
  // present, a trailing blank line is accepted.
  EXPECT_NE(message_of<sherpa::RuntimeError>([&] { sherpa::precheck(spec); }).find("<blk>"),
            std::string::npos);
  write_file(spec.tokens, "\xe2\x96\x81hallo 0\n<blk> 1\n\n");
  EXPECT_NO_THROW(sherpa::precheck(spec));

  spec.kind = sherpa::ModelKind::Whisper;
  // CRLF line ends and blank lines are tolerated in a Whisper tokens file.
  write_file(spec.tokens, "aGFsbG8= 0\r\n\nIHdlbHQ= 1\n");  // base64 of each token, its id
  spec.language = "xx";
  EXPECT_EQ(message_of<sherpa::RuntimeError>([&] { sherpa::precheck(spec); }),
            "Whisper kennt die Sprache 'xx' nicht.");
  // An empty language passes, as do the two-letter and three-letter codes shown; an unknown code
  // such as "xx" is refused by name.
  for (const char* ok : {"de", "haw", ""}) {
    spec.language = ok;
    EXPECT_NO_THROW(sherpa::precheck(spec)) << ok;
  }
  // A Whisper tokens file the library would choke on, or whose bytes it would pass on raw.
  const struct {
    std::string body;
    std::string message;
  } tokens[] = {
      {"aGFsbG8= 0\n\x01\xff\xfe 1\n", "Die Datei tokens.txt ist beschädigt (Zeile 2)."},
      {"\xe2\x96\x81hallo 0\n", "Die Datei tokens.txt ist beschädigt (Zeile 1)."},
      {"aGFsbG8=\n", "Die Datei tokens.txt ist beschädigt (Zeile 1)."},
      {"aGFsbG8= \n", "Die Datei tokens.txt ist beschädigt (Zeile 1)."},
      {" 0\n", "Die Datei tokens.txt ist beschädigt (Zeile 1)."},
      {"aGFsbG8= -1\n", "Die Datei tokens.txt ist beschädigt (Zeile 1)."},
      {"aGFsbG8= 0 1\n", "Die Datei tokens.txt ist beschädigt (Zeile 1)."},
      {"aGFsbG8=  0\n", "Die Datei tokens.txt ist beschädigt (Zeile 1)."},
      {"\n\r\n\n", "Die Datei tokens.txt enthält keine lesbaren Einträge."},
  };
  // The reported line is 1-based and counts blank lines. The failing rows are: a token that is not
  // in the expected encoding, a missing id, a trailing space, an empty token, a negative id, an
  // extra field and a doubled space. A file of nothing but blank lines gets its own message.
  for (const auto& t : tokens) {
    write_file(spec.tokens, t.body);
    EXPECT_EQ(message_of<sherpa::RuntimeError>([&] { sherpa::precheck(spec); }), t.message) << t.body;
  }
}

TEST(ModelSpec, ArgumentsRoundTrip) {
  sherpa::ModelSpec s;
  s.kind = sherpa::ModelKind::Whisper;
  s.encoder = "/a b/enc=1.onnx";
  s.decoder = "/d.onnx";
  s.tokens = "/t.txt";
  s.language = "de";
  s.provider = "cuda";
  s.threads = 3;
  s.tail_paddings = 50;
  s.vad_model = "/v.onnx";
  // The encoder path holds a space and an '=', so the argument encoding must keep them intact for
  // the round trip to match.
  const auto back = sherpa::ModelSpec::from_args(s.to_args());
  EXPECT_EQ(back.kind, s.kind);
  EXPECT_EQ(back.encoder, s.encoder);
  EXPECT_EQ(back.language, "de");
  EXPECT_EQ(back.provider, "cuda");
  EXPECT_EQ(back.threads, 3);
  EXPECT_EQ(back.tail_paddings, 50);
  EXPECT_EQ(back.vad_model, s.vad_model);
}

}  // namespace
}  // namespace wortfang
