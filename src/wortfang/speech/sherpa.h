// Our binding to the sherpa-onnx runtime, loaded with dlopen when a model is loaded. find_runtime and
// the search-folder functions from any thread; everything that loads or runs a model from one thread
// per object (the engines use it from the worker only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "wortfang/base/error.h"
#include "wortfang/speech/runtime_files.h"

namespace wortfang::sherpa {

// The runtime could not be found or is not the pinned version.
WORTFANG_ERROR_KIND(RuntimeMissing);
// The runtime refused a model or failed while loading it (also: the trial load in a child failed).
WORTFANG_ERROR_KIND(RuntimeError);
// A model file is absent or unusable; checked before the library ever sees it.
WORTFANG_ERROR_KIND(MissingFiles);

inline constexpr const char* RUNTIME_VERSION = "2.0.3";
// The runtime library of this system ("libsherpa-onnx-c-api.so", "sherpa-onnx-c-api.dll").
inline constexpr const char* LIBRARY_FILE = runtime_files::LIBRARY;

// Folders searched for the runtime, in order: beside the executable (installed layout), then the
// build tree's pinned copy. Tests replace the list; an empty list restores the default.
std::vector<std::filesystem::path> search_dirs();
void set_search_dirs(std::vector<std::filesystem::path> dirs);
// The runtime library file, by a file test only (nothing is loaded).
std::optional<std::filesystem::path> find_runtime();
// Loads the runtime once and checks its version; throws RuntimeMissing with a German message.
void load_runtime();
// The Silero model shipped with the build (scripts/lib/fetch-extras), if any.
std::optional<std::filesystem::path> bundled_vad_model();

// ---- ABI of the C API (sherpa-onnx 2.0.3, x86_64), declared here for exactly what we use.
namespace abi {

struct FeatureConfig {
  int32_t sample_rate;
  int32_t feature_dim;
};
struct TransducerConfig {
  const char* encoder;
  const char* decoder;
  const char* joiner;
};
struct WhisperConfig {
  const char* encoder;
  const char* decoder;
  const char* language;
  const char* task;
  int32_t tail_paddings;
  int32_t enable_token_timestamps;
  int32_t enable_segment_timestamps;
  int32_t reserved_;
};
struct ModelConfig {
  TransducerConfig transducer;
  const char* paraformer;
  const char* nemo_ctc;
  WhisperConfig whisper;
  const char* tdnn;
  const char* tokens;
  int32_t num_threads;
  int32_t debug;
  const char* provider;
  const char* model_type;
  const char* modeling_unit;
  const char* bpe_vocab;
  const char* telespeech_ctc;
  unsigned char other_models_[352];  // model families we never use; zero = unused
};
struct RecognizerConfig {
  FeatureConfig feat;
  ModelConfig model;
  const char* lm_model;
  float lm_scale;
  int32_t reserved1_;
  const char* decoding_method;
  int32_t max_active_paths;
  int32_t reserved2_;
  const char* hotwords_file;
  float hotwords_score;
  int32_t reserved3_;
  const char* rule_fsts;
  const char* rule_fars;
  float blank_penalty;
  int32_t reserved4_;
  const char* hr_dict_dir;
  const char* hr_lexicon;
  const char* hr_rule_fsts;
  const char* ctc_fst_graph;
  int32_t ctc_fst_max_active;
  int32_t reserved5_;
};
struct Result {
  const char* text;
  unsigned char unused1_[40];
  const char* lang;
  unsigned char unused2_[72];
};
struct SileroVadConfig {
  const char* model;
  float threshold;
  float min_silence_duration;
  float min_speech_duration;
  int32_t window_size;
  float max_speech_duration;
  int32_t reserved_;
};
struct VadConfig {
  SileroVadConfig silero;
  int32_t sample_rate;
  int32_t num_threads;
  const char* provider;
  int32_t debug;
  int32_t reserved_;
  SileroVadConfig ten_vad;
};
struct SpeechSegment {
  int64_t start;
  const float* samples;
  int32_t n;
};

static_assert(sizeof(RecognizerConfig) == 624);
static_assert(offsetof(RecognizerConfig, model) == 8);
static_assert(offsetof(RecognizerConfig, model) + offsetof(ModelConfig, whisper) == 48);
static_assert(offsetof(RecognizerConfig, model) + offsetof(ModelConfig, whisper) +
                  offsetof(WhisperConfig, tail_paddings) ==
              80);
static_assert(offsetof(RecognizerConfig, model) + offsetof(ModelConfig, tokens) == 104);
static_assert(offsetof(RecognizerConfig, model) + offsetof(ModelConfig, provider) == 120);
static_assert(offsetof(RecognizerConfig, model) + offsetof(ModelConfig, model_type) == 128);
static_assert(sizeof(ModelConfig) == 504);
static_assert(offsetof(RecognizerConfig, decoding_method) == 528);
static_assert(offsetof(RecognizerConfig, blank_penalty) == 576);
static_assert(offsetof(RecognizerConfig, ctc_fst_max_active) == 616);
static_assert(sizeof(Result) == 128 && offsetof(Result, lang) == 48);
static_assert(sizeof(VadConfig) == 88 && offsetof(VadConfig, sample_rate) == 32 &&
              offsetof(VadConfig, provider) == 40);
static_assert(offsetof(VadConfig, ten_vad) == 56 && offsetof(SileroVadConfig, max_speech_duration) == 24);
static_assert(sizeof(SpeechSegment) == 24 && offsetof(SpeechSegment, n) == 16);

}  // namespace abi

// ---- What we ask of the runtime, in our own terms.

enum class ModelKind { NemoTransducer, Whisper };

struct ModelSpec {
  ModelKind kind = ModelKind::NemoTransducer;
  std::filesystem::path encoder, decoder, joiner, tokens;
  std::string language;  // Whisper: code, empty = detect
  std::string provider = "cpu";
  int threads = 1;
  int tail_paddings = 0;  // Whisper: feature frames of silence after the audio (0 = library default)
  std::filesystem::path vad_model;  // optional Silero model that is loaded together with this one

  // Argument form for the trial load in a child process, and back.
  std::vector<std::string> to_args() const;
  static ModelSpec from_args(const std::vector<std::string>& args);
};

// Checks what can be checked without the library: files present, tokens.txt ending in <blk> for a
// transducer, a known Whisper language and a readable Whisper tokens file. Throws MissingFiles or
// RuntimeError (German).
void precheck(const ModelSpec& spec);

// The Whisper language codes the runtime knows.
bool is_whisper_language(const std::string& code);

struct Decoded {
  std::string text;
  std::string lang;
};

// An offline recogniser. Creation makes sure the library cannot end our process: a spec that did not
// load before is first loaded in a child process (see ensure_loadable).
class Recognizer {
 public:
  explicit Recognizer(const ModelSpec& spec);
  ~Recognizer();
  Recognizer(Recognizer&&) noexcept;
  Recognizer& operator=(Recognizer&&) noexcept;

  Decoded decode(std::span<const float> samples, int32_t samplerate) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One speech stretch found by the voice-activity detector; `start` in samples from the first input.
struct Segment {
  int64_t start = 0;
  std::vector<float> samples;
};

// Silero voice-activity detection at 16 kHz.
class Vad {
 public:
  Vad(const std::filesystem::path& model, float max_speech_seconds);
  ~Vad();
  Vad(Vad&&) noexcept;
  Vad& operator=(Vad&&) noexcept;

  // All speech stretches of the samples (the detector is reset first).
  std::vector<Segment> segments(std::span<const float> samples);

  // Streaming use, after a reset: takes the next samples in order and returns the stretches
  // [begin, end) that they ended, in samples from the first one since the reset.
  void reset();
  std::vector<std::pair<int64_t, int64_t>> accept(std::span<const float> samples);
  // Whether speech is going on at the end of what was accepted.
  bool detected() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Loads the model described by `spec` in a child process unless it (same files, sizes, times,
// runtime and settings) loaded before; remembers a success in memory and in a marker file beside the model.
// Throws RuntimeError "…" with the child's last message when the child fails or dies.
void ensure_loadable(const ModelSpec& spec);
// The program that performs the trial load: wortfang-selbsttest beside the running executable.
std::filesystem::path probe_program();
void set_probe_program(std::filesystem::path program);  // tests; empty = default
// Entry of the child: loads the model described by its arguments, decodes half a second of silence,
// returns 0 on success.
int probe_main(const std::vector<std::string>& args);
inline constexpr const char* PROBE_COMMAND = "--modell-pruefen";
inline constexpr const char* PROBE_MARKER = ".wortfang-geprueft";

}  // namespace wortfang::sherpa
