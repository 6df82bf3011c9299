// The Whisper engine on the speech runtime: its model names and archives, which files make a model,
// and the engine. Free functions from any thread; a WhisperEngine from one thread at a time
// (is_downloaded from any thread on an object of its own).
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wortfang/speech/engines.h"
#include "wortfang/speech/loaded_model.h"
#include "wortfang/speech/model_download.h"

namespace wortfang::sherpa {
class Vad;
}  // namespace wortfang::sherpa

namespace wortfang::whisper {

// The encoder takes at most ~29.5 s; longer audio is cut into pieces of at most this length.
inline constexpr double PIECE_MAX_SECONDS = 29.0;
// Silence after each piece in feature frames (10 ms each); the rest of the window is padded by us.
inline constexpr int TAIL_PADDING_FRAMES = 50;

inline constexpr std::array<std::string_view, 6> AVAILABLE_MODELS{"tiny",   "base",     "small",
                                                                  "medium", "large-v3", "distil-large-v3"};
inline constexpr std::array<std::pair<std::string_view, int>, 6> MODEL_SIZES_MB{{{"tiny", 75},
                                                                                 {"base", 145},
                                                                                 {"small", 480},
                                                                                 {"medium", 1500},
                                                                                 {"large-v3", 3100},
                                                                                 {"distil-large-v3", 1500}}};
std::optional<int> model_size_mb(std::string_view name);

// Release downloads of the runtime project, where its Whisper archives lie.
inline constexpr std::string_view ARCHIVE_BASE =
    "https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models/";
// The voice-activity model published beside them, fetched with a Whisper model.
inline constexpr std::string_view VAD_FILE = "silero_vad.onnx";
inline constexpr std::string_view VAD_SHA256 =
    "9e2449e1087496d8d4caba907f23e0bd3f78d91fa552479bb9c23ac09cbb1fd6";

// Published archive of a model name: folder name, address, accepted digests (empty when unknown),
// approximate size. Nothing for names that are not archive names (for example ones with "/").
struct WhisperArchive {
  std::string folder;
  std::string url;
  std::vector<std::string> sha256;
  std::uint64_t bytes = 0;
};
std::optional<WhisperArchive> archive_for(const std::string& name);
// The archive of a model name as the download and the import take it; nothing as for archive_for.
std::optional<model_download::ArchiveModel> archive_model(const std::string& name);

// Whether a usable CUDA device is present (the runtime is asked through the driver figures).
bool cuda_available();
// Segment texts trimmed, empty ones dropped, joined with single blanks.
std::string join_segments(const std::vector<std::string>& texts);
// The (device, compute type) pairs tried in order.
std::vector<std::pair<std::string, std::string>> candidates(const std::string& device,
                                                            const std::string& compute_type, bool cuda);
// Whether a load failure means missing files (then no further pair is tried offline).
bool looks_like_missing_files(const std::exception& failure);

// The model files for a compute type inside a folder: int8 files for the int8 types, float otherwise.
struct WhisperFiles {
  std::filesystem::path encoder, decoder, tokens;
  bool int8 = false;
};
WhisperFiles files_for(const std::filesystem::path& folder, const std::string& name,
                       const std::string& compute_type);
// The files to load for a compute type: its own precision when that set is complete, else the other
// complete set (a hand-made folder may hold just one). Nothing when neither set is complete.
std::optional<WhisperFiles> present_files(const std::filesystem::path& folder, const std::string& name,
                                          const std::string& compute_type);
// Names of files missing in `folder` for either precision (empty when one complete set is there).
std::vector<std::string> missing_files(const std::filesystem::path& folder, const std::string& name);
// Names of files that are there but empty while no complete set is: a damaged model, not a missing
// one (empty when one complete set is there).
std::vector<std::string> empty_files(const std::filesystem::path& folder, const std::string& name);

}  // namespace wortfang::whisper

namespace wortfang {

class WhisperEngine : public Engine {
 public:
  explicit WhisperEngine(EngineSettings settings = {});
  ~WhisperEngine() override;

  std::string engine() const override { return "whisper"; }
  bool is_loaded() const override { return model_.is_loaded(); }
  std::string backend() const override { return model_.backend(); }
  std::string repo_id() const override;
  bool is_downloaded() const override;
  std::string damaged() const override;
  void ensure_downloaded(const DownloadProgress& progress = {}) override;
  void load(bool allow_download = false) override;
  void warmup() override;
  void unload() override;
  Transcript transcribe(std::span<const float> samples, double samplerate,
                        const TranscribeProgress& progress = {}) override;

  const std::string& name() const { return settings_.model.name; }
  const std::string& language() const { return settings_.model.language; }
  long long beam_size() const { return settings_.model.beam_size; }
  long long cpu_threads() const { return settings_.model.cpu_threads; }
  bool vad_filter() const { return settings_.model.vad_filter; }
  const std::optional<std::filesystem::path>& cache_dir() const { return settings_.cache_dir; }
  // The folder the model loads from: the archive's folder or a hand-made one named like the model.
  std::optional<std::filesystem::path> model_folder() const;

  // Tests: where archives and the voice-activity model come from, and the server's CA.
  struct DownloadSource {
    std::string archive_url;
    std::vector<std::string> archive_sha256;
    std::string vad_url;
    std::vector<std::string> vad_sha256;
    model_download::Options options;
  };
  void set_download_source(DownloadSource source) { source_ = std::move(source); }

 private:
  void build_(bool local_only);
  void download_(const DownloadProgress& progress);
  std::optional<std::filesystem::path> vad_model_() const;
  std::string runtime_language_() const;
  std::string decode_piece_(std::span<const float> piece, std::string* lang);

  EngineSettings settings_;
  LoadedModel model_;
  std::unique_ptr<sherpa::Vad> vad_;
  std::optional<DownloadSource> source_;
};

}  // namespace wortfang
