// Engine selection and the engine interface. Any thread for the constants and free functions; an
// Engine object from one thread at a time (the worker), except is_loaded, which any thread may call
// while the worker loads or unloads, and is_downloaded, which any thread may call on an object of its
// own.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wortfang/base/error.h"
#include "wortfang/config/choices.h"
#include "wortfang/config/config.h"

namespace wortfang {

// The result of one transcription by either engine.
struct Transcript {
  std::string text;
  std::string language;            // "?" when the runtime reported none
  double language_probability = 0.0;
  double audio_seconds = 0.0;      // after resampling to 16 kHz
  double compute_seconds = 0.0;    // wall time of the recognition (steady clock)
};

// The model is not present locally and may not be fetched now, or the engine is not installed.
WORTFANG_ERROR_KIND(ModelNotAvailable);
// Loading or recognition failed for any other reason.
WORTFANG_ERROR_KIND(TranscriptionError);

using DownloadProgress = std::function<void(std::uint64_t loaded, std::uint64_t total)>;
using TranscribeProgress = std::function<void(double fraction)>;

// What an engine is built with: the model part of the configuration (each engine keeps what makes
// sense for it) and the expanded model folder, nothing when none is set.
struct EngineSettings {
  ModelCfg model;
  std::optional<std::filesystem::path> cache_dir;
};

// What the application relies on in an engine. Holds at most one loaded model.
class Engine {
 public:
  virtual ~Engine() = default;
  virtual std::string engine() const = 0;  // "parakeet" or "whisper"
  virtual bool is_loaded() const = 0;
  // "nicht geladen", else "{device}/{precision}" of the loaded model.
  virtual std::string backend() const = 0;
  virtual std::string repo_id() const = 0;
  virtual bool is_downloaded() const = 0;
  // Why the model files that lie there cannot be used although the folder is there (an empty file:
  // a damaged model), in German; empty when nothing lies there or a file test sees nothing wrong.
  // Looks only at the file system, like is_downloaded.
  virtual std::string damaged() const { return {}; }
  virtual void ensure_downloaded(const DownloadProgress& progress = {}) = 0;
  virtual void load(bool allow_download = false) = 0;
  virtual void warmup() = 0;
  virtual void unload() = 0;
  virtual Transcript transcribe(std::span<const float> samples, double samplerate,
                                const TranscribeProgress& progress = {}) = 0;
};

}  // namespace wortfang

namespace wortfang::engines {

inline constexpr std::string_view label(std::string_view engine) {
  return engine == "whisper" ? "Whisper (saubere Schreibung)" : "Parakeet TDT (schnell)";
}
inline constexpr std::string_view description(std::string_view engine) {
  return engine == "whisper"
             ? "Langsamer, dafür zuverlässige Groß- und Kleinschreibung. Die Sprache wird fest vorgegeben."
             : "Schnell, besonders bei kurzen Diktaten. Erkennt Deutsch, Englisch und 23 weitere Sprachen von "
               "allein. Schreibt Hauptwörter nicht immer groß.";
}
// LABELS and DESCRIPTIONS in the order of ENGINES.
inline constexpr std::array<std::string_view, 2> LABELS{label("parakeet"), label("whisper")};
inline constexpr std::array<std::string_view, 2> DESCRIPTIONS{description("parakeet"), description("whisper")};

// Language code → German name.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 12> LANGUAGE_NAMES{{
    {"de", "Deutsch"}, {"en", "Englisch"}, {"fr", "Französisch"}, {"es", "Spanisch"},
    {"it", "Italienisch"}, {"nl", "Niederländisch"}, {"pl", "Polnisch"}, {"pt", "Portugiesisch"},
    {"ru", "Russisch"}, {"tr", "Türkisch"}, {"auto", "automatisch"}, {"", "automatisch"},
}};

inline constexpr int PARAKEET_SPRACHEN = 25;

// Both engines run on the speech runtime: an engine is available when the runtime library is found.
bool is_available(std::string_view engine);
std::vector<std::string> available();
bool uses_whisper_options(std::string_view engine);
bool selection_needed(const std::vector<std::string>& verfuegbar);
std::string language_name(std::string_view code);
// Two or three lines for the head of the model tab. `failure` is why the last download or import of
// the missing model failed (empty when none did); it replaces the promise of a download.
std::vector<std::string> status_text(const Config& config, bool model_present,
                                     const std::string& failure = {});
// Why the last download or import of the configured model failed in this process; empty when none did.
std::string model_failure(const Config& config);
// Brings in a model archive (or, for Whisper, the voice-activity model silero_vad.onnx) fetched
// elsewhere, for the engine and model named in `config`, with the download's checks; progress
// reports the hashing. Raises ModelNotAvailable without a model folder setting, DownloadError
// (German) when the file is refused. Returns the model folder (or the installed file).
std::filesystem::path import_model(const Config& config, const std::filesystem::path& file,
                                   const DownloadProgress& progress = {});
std::string describe(const Config& config);
EngineSettings settings_from(const Config& config);
// The engine for model.engine (Whisper for "whisper", Parakeet for anything else). Loads nothing.
std::unique_ptr<Engine> build(const Config& config);

}  // namespace wortfang::engines
