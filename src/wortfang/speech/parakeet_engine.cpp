/*
 * Fetches, checks and runs the Parakeet transducer model through the sherpa runtime. The free
 * functions find model files in the cache that are missing or too small, and fetch the verified
 * archive. ParakeetEngine loads the four files into a recognizer held by model_, downloading first
 * only when allowed. transcribe resamples the input, splits long audio into ranges, decodes each
 * range on its own and joins the trimmed texts into one sentence-cased transcript; it throws
 * unless load has run.
 */
#include "wortfang/speech/parakeet_engine.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "wortfang/base/logging_setup.h"
#include "wortfang/base/text_helpers.h"
#include "wortfang/speech/audio_prep.h"
#include "wortfang/speech/segmenter.h"
#include "wortfang/speech/sherpa.h"
#include "wortfang/speech/silero_detector.h"
#include "wortfang/speech/whisper_engine.h"
#include "wortfang/text/textpolish.h"

namespace wortfang::parakeet {
namespace fs = std::filesystem;

fs::path model_dir(const fs::path& cache_dir) {
  return cache_dir / std::string(MODEL_ID);
}

// Names the files of MODEL_FILES, in table order, that are absent, unreadable or below their
// minimum size. A 500 MB encoder.int8.onnx is under its 600000000-byte floor, so it counts as
// missing. An empty result means the model is complete.
std::vector<std::string> missing_files(const fs::path& cache_dir) {
  std::vector<std::string> missing;
  const auto dir = model_dir(cache_dir);
  for (const auto& [name, least] : MODEL_FILES) {
    std::error_code ec;
    const auto file = dir / std::string(name);
    const bool regular = fs::is_regular_file(file, ec);
    const auto size = regular ? fs::file_size(file, ec) : 0;
    if (!regular || ec || size < least) missing.emplace_back(name);
  }
  return missing;
}

model_download::ArchiveModel archive() {
  model_download::ArchiveModel m;
  m.id = std::string(MODEL_ID);
  m.url = std::string(MODEL_URL);
  m.sha256.assign(MODEL_SHA256.begin(), MODEL_SHA256.end());
  m.fallback_total = ARCHIVE_BYTES;
  // The archive's folder is checked with the same rule as the model folder in the cache.
  m.missing = [](const fs::path& dir) { return missing_files(dir.parent_path()); };
  return m;
}

fs::path ensure_model(const fs::path& cache_dir, const model_download::Progress& progress,
                      const model_download::Options& options) {
  return model_download::ensure_archive_model(cache_dir, archive(), progress, options);
}

}  // namespace wortfang::parakeet

namespace wortfang {
namespace fs = std::filesystem;
using namespace parakeet;

namespace {
auto log = logging::get_logger("transcriber_parakeet");
}

ParakeetEngine::ParakeetEngine(EngineSettings s) : ModelEngine(std::move(s)) {}

ParakeetEngine::~ParakeetEngine() = default;

bool ParakeetEngine::is_downloaded() const {
  if (!cache_dir()) return false;
  return missing_files(*cache_dir()).empty();
}

void ParakeetEngine::ensure_downloaded(const DownloadProgress& progress) {
  ensure_model(require_cache_dir(cache_dir()), progress, options_);
}

void ParakeetEngine::load(bool allow_download) {
  if (model_.is_loaded()) return;
  const auto& cache = require_cache_dir(cache_dir());
  const auto missing = missing_files(cache);
  // A partial model is never loaded. Without permission to download, the message lists the missing
  // names and the archive size; with it, the download runs without progress reports and loading
  // then continues.
  if (!missing.empty()) {
    if (!allow_download)
      throw ModelNotAvailable(
          fmt::format("Das Sprachmodell liegt nicht vollständig vor (fehlt: {}). Einmaliger Download: {} MB.",
                      join(missing, ", "), ARCHIVE_MB));
    log.info("Sprachmodell wird einmalig heruntergeladen ({} MB)", ARCHIVE_MB);
    ensure_model(cache, {}, options_);
  }
  // Comes after the model check, so a missing model is reported or downloaded even when the
  // runtime is absent too.
  if (!sherpa::find_runtime())
    throw ModelNotAvailable(
        "Die Laufzeit der Spracherkennung (sherpa-onnx) ist in dieser Installation nicht vorhanden.");

  const auto t0 = std::chrono::steady_clock::now();
  const int n = threads();
  const std::string provider = device() == "cuda" ? "cuda" : "cpu";
  const auto dir = model_dir(cache);
  sherpa::ModelSpec spec;
  spec.kind = sherpa::ModelKind::NemoTransducer;
  spec.encoder = dir / "encoder.int8.onnx";
  spec.decoder = dir / "decoder.int8.onnx";
  spec.joiner = dir / "joiner.int8.onnx";
  spec.tokens = dir / "tokens.txt";
  spec.provider = provider;
  spec.threads = n;
  // The Recognizer constructor checks the files, loads the runtime and may first try the model in
  // a child process. Any failure there surfaces as TranscriptionError carrying the original text.
  try {
    model_.hold(std::make_unique<sherpa::Recognizer>(spec), provider, "int8");
  } catch (const std::exception& e) {
    throw TranscriptionError(fmt::format("Erkenner konnte nicht geladen werden: {}", e.what()));
  }
  log.info("Modell {} geladen ({}, {} Threads) in {:.1f} s", MODEL_ID, backend(), n, seconds_since(t0));
}

void ParakeetEngine::warmup() {
  if (!model_.is_loaded()) return;
  try {
    // 8000 samples of silence pass once through the recognizer. A failure is only logged at debug
    // level, so warmup never blocks use of the engine.
    const std::vector<float> silence(8000, 0.0f);
    model_.recognizer().decode(silence, audio_prep::SAMPLERATE);
  } catch (const std::exception&) {
    log.exception(logging::Level::Debug, "Aufwärmen fehlgeschlagen");
  }
}

void ParakeetEngine::unload() {
  model_.drop();
}

namespace {

// The stretches recognised one by one. The model holds a fixed table of 5 000 encoder positions
// (400 s) and its memory grows with the square of the length, so no stream may be longer than a
// segment. A recording that fits into one segment is recognised whole, as it always was.
std::vector<SampleRange> parakeet_ranges(std::span<const float> audio) {
  const SegmenterSettings settings;
  const auto total = static_cast<int64_t>(audio.size());
  // With the default 20 s at 16000 Hz the limit is 320000 samples, so a 15 s recording of 240000
  // samples becomes the single range {0, 240000}.
  if (total <= static_cast<int64_t>(settings.max_length * settings.samplerate)) return {{0, total}};
  // Longer audio is cut at speech pauses by the bundled voice-activity model when it exists, and
  // the segmenter's rest is appended as the last range.
  if (const auto vad = sherpa::bundled_vad_model()) {
    Segmenter segmenter(std::make_unique<SileroDetector>(*vad), settings);
    return ranges_of(segmenter, audio);
  }
  // Without the detector: pieces of the longest segment, cut at quiet stretches.
  std::vector<SampleRange> ranges;
  const auto max_samples = static_cast<std::size_t>(settings.max_length * settings.samplerate);
  for (const auto& [b, e] : audio_prep::split_pieces(audio, max_samples))
    ranges.push_back({static_cast<int64_t>(b), static_cast<int64_t>(e)});
  return ranges;
}

}  // namespace

Transcript ParakeetEngine::transcribe(std::span<const float> samples, double samplerate,
                                      const TranscribeProgress& progress) {
  const auto& recognizer = model_.recognizer();  // throws without a model
  const auto audio = audio_prep::resample_to_16k(samples, samplerate);
  const double audio_seconds = static_cast<double>(audio.size()) / audio_prep::SAMPLERATE;
  // The clock starts after resampling, so compute_seconds covers decoding and text assembly but
  // not resampling.
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::string> texts;
  if (!audio.empty()) {
    const auto ranges = parakeet_ranges(audio);
    for (const SampleRange& r : ranges) {
      const std::span<const float> part(audio.data() + r.begin, static_cast<std::size_t>(r.length()));
      const std::string text = recognizer.decode(part, audio_prep::SAMPLERATE).text;
      texts.emplace_back(ascii::trim(text, ascii::BLANKS_AND_LINE_BREAKS));
      // Progress is the end of the finished range as a fraction of the audio, reported after every
      // range but the last. For ranges ending at 320000 and 480000 of 480000 samples the calls are
      // 0.667 and then the final 1.0 below, which also comes for empty audio.
      if (progress && &r != &ranges.back())
        progress(static_cast<double>(r.end) / static_cast<double>(audio.size()));
    }
    if (ranges.size() > 1) log.info("{:.1f} s in {} Abschnitten erkannt", audio_seconds, ranges.size());
  }
  if (progress) progress(1.0);
  Transcript t;
  t.text = textpolish::sentence_case(whisper::join_segments(texts));
  // The recognizer's detected language is not used here: the transcript carries the configured
  // language or "auto", with probability 0.0.
  t.language = language().empty() ? "auto" : language();
  t.language_probability = 0.0;
  t.audio_seconds = audio_seconds;
  t.compute_seconds = seconds_since(t0);
  return t;
}

}  // namespace wortfang
