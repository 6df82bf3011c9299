// The Parakeet TDT engine on the speech runtime, with its verified model download. Free functions from
// any thread (ensure_model from one thread per cache folder); a ParakeetEngine from one thread at a
// time (is_downloaded from any thread on an object of its own).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wortfang/speech/engines.h"
#include "wortfang/speech/loaded_model.h"
#include "wortfang/speech/model_download.h"

namespace wortfang::parakeet {

inline constexpr std::string_view MODEL_ID = "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8";
inline constexpr std::string_view MODEL_URL =
    "https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models/"
    "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8.tar.bz2";
// The archive was published twice under the same name; both digests are genuine.
inline constexpr std::array<std::string_view, 2> MODEL_SHA256{
    "5793d0fd397c5778d2cf2126994d58e9d56b1be7c04d13c7a15bb1b4eafb16bf",
    "1495e91b59d7fc53ddca91f3431758ec99f8fa253fdb0e1e851be0f72b14b0f9"};
inline constexpr std::uint64_t ARCHIVE_BYTES = 487170055;
inline constexpr int ARCHIVE_MB = 465;
inline constexpr int MODEL_SIZE_MB = 670;

inline constexpr std::array<std::pair<std::string_view, std::uintmax_t>, 4> MODEL_FILES{{
    {"encoder.int8.onnx", 600000000},
    {"decoder.int8.onnx", 10000000},
    {"joiner.int8.onnx", 5000000},
    {"tokens.txt", 50000},
}};

inline constexpr std::string_view LANGUAGE_NOTE =
    "Parakeet TDT 0.6B v3 erkennt 25 europäische Sprachen und bestimmt die Sprache selbst. Eine "
    "Sprachvorgabe "
    "gibt es nicht.";
inline constexpr std::string_view LICENSE_NOTE =
    "Modell: NVIDIA Parakeet TDT 0.6B v3, CC-BY-4.0 (Namensnennung nötig). Laufzeit: sherpa-onnx, "
    "Apache-2.0.";

std::filesystem::path model_dir(const std::filesystem::path& cache_dir);
std::vector<std::string> missing_files(const std::filesystem::path& cache_dir);
// The archive description of the model, for ensure_model and for tests that serve it themselves.
model_download::ArchiveModel archive();
std::filesystem::path ensure_model(const std::filesystem::path& cache_dir,
                                   const model_download::Progress& progress = {},
                                   const model_download::Options& options = {});

}  // namespace wortfang::parakeet

namespace wortfang {

class ParakeetEngine : public ModelEngine {
 public:
  explicit ParakeetEngine(EngineSettings settings = {});
  ~ParakeetEngine() override;

  std::string engine() const override { return "parakeet"; }
  std::string name() const { return std::string(parakeet::MODEL_ID); }
  std::string repo_id() const override { return std::string(parakeet::MODEL_URL); }
  bool is_downloaded() const override;
  void ensure_downloaded(const DownloadProgress& progress = {}) override;
  void load(bool allow_download = false) override;
  void warmup() override;
  void unload() override;
  Transcript transcribe(std::span<const float> samples, double samplerate,
                        const TranscribeProgress& progress = {}) override;

  const std::string& device() const { return settings_.model.device; }

  // Tests: the CA of a test server for downloads.
  void set_download_options(model_download::Options options) { options_ = std::move(options); }

 private:
  model_download::Options options_;
};

}  // namespace wortfang
