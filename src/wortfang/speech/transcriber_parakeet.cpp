/*
 * Locates, downloads and runs one NeMo transducer speech model through sherpa-onnx. The free
 * functions judge the model folder in the cache by the names and minimum byte sizes in
 * MODEL_FILES, and they hand an archive description to model_download. ParakeetTranscriber::load
 * uses them. It fetches missing files only when that is allowed, then builds a single recognizer
 * from the int8 encoder, decoder and joiner. load must succeed before warmup or transcribe do any
 * work, and unload clears the recognizer and the loaded flag together.
 */
#include "wortfang/speech/transcriber_parakeet.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "wortfang/base/logging_setup.h"
#include "wortfang/platform/system_info.h"
#include "wortfang/base/text_helpers.h"
#include "wortfang/speech/sherpa.h"
#include "wortfang/speech/transcriber.h"
#include "wortfang/text/textpolish.h"

namespace wortfang::parakeet {
namespace fs = std::filesystem;

namespace {
auto log = logging::get_logger("transcriber_parakeet");
}

fs::path model_dir(const fs::path& cache_dir) { return cache_dir / std::string(MODEL_ID); }

// Returns the name of every listed file that is absent, is not a regular file, has an unreadable
// size or is smaller than its minimum byte count. An empty result means the folder is usable.
// Filesystem errors are collected in ec rather than thrown.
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

int logische_kerne() {
  const int n = platform::logical_processors();
  // A non-positive count from the platform is taken as 2 logical cores.
  return n > 0 ? n : 2;
}

// Halves the logical count when it exceeds 2 and never goes below 1. For example, 8 gives 4, 3
// gives 1, 2 gives 2 and 1 gives 1.
int physische_kerne(int logische) {
  if (logische > 2) return std::max(1, logische / 2);
  return std::max(1, logische);
}

}  // namespace wortfang::parakeet

namespace wortfang {
namespace fs = std::filesystem;
using namespace parakeet;

namespace {
auto plog = logging::get_logger("transcriber_parakeet");
}

// Negative thread counts are clamped to 0, which threads() reads as a request to derive the count
// from the cores.
ParakeetTranscriber::ParakeetTranscriber(EngineSettings s)
    : language_(std::move(s.language)),
      device_(std::move(s.device)),
      cpu_threads_(std::max(0LL, s.cpu_threads)),
      cache_dir_(std::move(s.cache_dir)) {}

ParakeetTranscriber::~ParakeetTranscriber() = default;

bool ParakeetTranscriber::is_loaded() const {
  // Acquire pairs with the release stores in load and unload. A reader that sees true therefore
  // also sees the recognizer assignment made before the store.
  return loaded_.load(std::memory_order_acquire);
}

std::string ParakeetTranscriber::backend() const {
  if (!recognizer_ || !loaded_pair_) return "nicht geladen";
  return loaded_pair_->first + "/" + loaded_pair_->second;
}

bool ParakeetTranscriber::is_downloaded() const {
  if (!cache_dir_) return false;
  return missing_files(*cache_dir_).empty();
}

int ParakeetTranscriber::threads() const {
  // An explicit positive setting wins. Otherwise, for example, 8 logical cores give 4 threads.
  return cpu_threads_ > 0 ? static_cast<int>(cpu_threads_) : physische_kerne(logische_kerne());
}

void ParakeetTranscriber::ensure_downloaded(const DownloadProgress& progress) {
  if (!cache_dir_) throw ModelNotAvailable("Es ist kein Modellverzeichnis eingestellt.");
  ensure_model(*cache_dir_, progress, options_);
}

void ParakeetTranscriber::load(bool allow_download) {
  // When a recognizer already exists the call returns at once, so repeated calls neither re-check
  // nor re-download files.
  if (recognizer_) return;
  if (!cache_dir_) throw ModelNotAvailable("Es ist kein Modellverzeichnis eingestellt.");
  const auto missing = missing_files(*cache_dir_);
  if (!missing.empty()) {
    if (!allow_download)
      throw ModelNotAvailable(fmt::format(
          "Das Sprachmodell liegt nicht vollständig vor (fehlt: {}). Einmaliger Download: {} MB.",
          model_download::join(missing, ", "), ARCHIVE_MB));
    plog.info("Sprachmodell wird einmalig heruntergeladen ({} MB)", ARCHIVE_MB);
    // The download runs without progress reporting, and any failure propagates out of load.
    ensure_model(*cache_dir_, {}, options_);
  }
  if (!sherpa::find_runtime())
    throw ModelNotAvailable("Die Laufzeit der Spracherkennung (sherpa-onnx) ist in dieser Installation nicht vorhanden.");

  const auto t0 = std::chrono::steady_clock::now();
  const int n = threads();
  // Any device other than exactly "cuda", including "auto", runs on the CPU.
  const std::string provider = device_ == "cuda" ? "cuda" : "cpu";
  const auto dir = model_dir(*cache_dir_);
  sherpa::ModelSpec spec;
  spec.kind = sherpa::ModelKind::NemoTransducer;
  spec.encoder = dir / "encoder.int8.onnx";
  spec.decoder = dir / "decoder.int8.onnx";
  spec.joiner = dir / "joiner.int8.onnx";
  spec.tokens = dir / "tokens.txt";
  spec.provider = provider;
  spec.threads = n;
  try {
    recognizer_ = std::make_unique<sherpa::Recognizer>(spec);
  } catch (const std::exception& e) {
    throw TranscriptionError(fmt::format("Erkenner konnte nicht geladen werden: {}", e.what()));
  }
  // This is set only after the recognizer was built. A failed construction therefore leaves
  // backend reporting "nicht geladen" and is_loaded false.
  loaded_pair_ = std::make_pair(provider, std::string("int8"));
  loaded_.store(true, std::memory_order_release);
  plog.info("Modell {} geladen ({}, {} Threads) in {:.1f} s", MODEL_ID, backend(), n,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
}

void ParakeetTranscriber::warmup() {
  if (!recognizer_) return;
  try {
    // 8000 zero samples are decoded once. A failure is logged at debug level and not rethrown.
    const std::vector<float> silence(8000, 0.0f);
    recognizer_->decode(silence, SAMPLERATE);
  } catch (const std::exception&) {
    plog.exception(logging::Level::Debug, "Aufwärmen fehlgeschlagen");
  }
}

void ParakeetTranscriber::unload() {
  // The flag is cleared before the recognizer is released, so is_loaded turns false first.
  loaded_.store(false, std::memory_order_release);
  recognizer_.reset();
  loaded_pair_.reset();
}

Transcript ParakeetTranscriber::transcribe(std::span<const float> samples, double samplerate,
                                           const TranscribeProgress& progress) {
  if (!recognizer_) throw TranscriptionError("Es ist kein Modell geladen.");
  const auto audio = transcriber::resample_to_16k(samples, samplerate);
  const double audio_seconds = static_cast<double>(audio.size()) / SAMPLERATE;
  // Timing starts after resampling, so compute_seconds covers only decoding and text polishing.
  const auto t0 = std::chrono::steady_clock::now();
  std::string raw;
  // Empty audio skips the recognizer and yields an empty text.
  if (!audio.empty()) raw = recognizer_->decode(audio, SAMPLERATE).text;
  // A single decode call has no intermediate steps, so progress is reported once, as complete.
  if (progress) progress(1.0);
  Transcript t;
  t.text = textpolish::sentence_case(ascii::trim(raw, ascii::BLANKS_AND_LINE_BREAKS));
  // No language is detected here. The configured language is echoed, or "auto" when it is unset,
  // and the probability stays 0.
  t.language = language_.empty() ? "auto" : language_;
  t.language_probability = 0.0;
  t.audio_seconds = audio_seconds;
  t.compute_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return t;
}

}  // namespace wortfang
