/*
 * Binds the sherpa-onnx shared library once per process, after its pinned files and its version
 * string match. Recognizer, stream, result, detector and segment handles are wrapped in owners
 * that release them through the bound table. Before a model reaches the library in this process,
 * precheck tests its files cheaply and ensure_loadable loads it in a child process running
 * probe_main. A passing signature is kept in memory and in a marker file beside the model, so the
 * child runs once per signature. Recognizer decodes one buffer per fresh stream, Vad splits a
 * buffer into speech segments, and the overrides, runtime and known-good set share g_mutex.
 */
#include "wortfang/speech/sherpa.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <unordered_set>

#include <fmt/format.h>

#include "wortfang/base/atomic_file.h"
#include "wortfang/base/logging_setup.h"
#include "wortfang/base/text_helpers.h"
#include "wortfang/base/utf8.h"
#include "wortfang/platform/library.h"
#include "wortfang/platform/process.h"
#include "wortfang/platform/sha256.h"
#include "wortfang/speech/runtime_location.h"

namespace wortfang::sherpa {
namespace fs = std::filesystem;

namespace {

auto log = logging::get_logger("sherpa");

// ---------------------------------------------------------------- the library

using platform::SharedLibrary;

// Entry points of the library, each bound by its exported name in load_runtime. A missing symbol
// fails the whole load, so no field is left null once a Runtime exists.
struct Api {
  const char* (*version)();
  const void* (*create_recognizer)(const abi::RecognizerConfig*);
  void (*destroy_recognizer)(const void*);
  const void* (*create_stream)(const void*);
  void (*destroy_stream)(const void*);
  void (*accept_waveform)(const void*, int32_t, const float*, int32_t);
  void (*decode_stream)(const void*, const void*);
  const abi::Result* (*get_result)(const void*);
  void (*destroy_result)(const abi::Result*);
  const void* (*create_vad)(const abi::VadConfig*, float);
  void (*destroy_vad)(const void*);
  void (*vad_accept)(const void*, const float*, int32_t);
  int32_t (*vad_empty)(const void*);
  const abi::SpeechSegment* (*vad_front)(const void*);
  void (*vad_pop)(const void*);
  void (*vad_flush)(const void*);
  void (*vad_reset)(const void*);
  void (*destroy_segment)(const abi::SpeechSegment*);
};

// The library object is kept with the table so that the bound addresses stay valid. dir is the
// library's folder, which is handed to the probe child.
struct Runtime {
  std::unique_ptr<SharedLibrary> lib;
  Api api{};
  fs::path dir;
};

// Guards g_search_override, g_probe_override, g_runtime and g_known_good. It is not recursive, so
// code holding it must not call search_dirs, find_runtime or anything else that locks it.
std::mutex g_mutex;
std::vector<fs::path> g_search_override;
fs::path g_probe_override;
// Never destroyed: the runtime's thread pools may outlive any static destructor order we could pick.
Runtime* g_runtime = nullptr;

fs::path exe_dir() {
  return platform::own_program().parent_path();
}

// The void pointer from the symbol lookup is cast to the exact function type of the target field.
// The error names the missing symbol.
template <class F>
void bind(const SharedLibrary& lib, F& target, const char* name) {
  void* p = lib.symbol(name);
  if (!p) throw RuntimeMissing(fmt::format("Die Laufzeit sherpa-onnx ist unvollständig: {} fehlt.", name));
  target = reinterpret_cast<F>(p);
}

// Loads the runtime on first use. After that g_runtime stays set for the rest of the process,
// since it is never reset or deleted.
const Api& api() {
  load_runtime();
  return g_runtime->api;
}

// ---------------------------------------------------------------- owners of runtime handles

struct RecognizerDeleter {
  // Each deleter skips null and releases through the bound table, which is already loaded because
  // the handle was created through it.
  void operator()(const void* p) const {
    if (p) api().destroy_recognizer(p);
  }
};
struct StreamDeleter {
  void operator()(const void* p) const {
    if (p) api().destroy_stream(p);
  }
};
struct ResultDeleter {
  void operator()(const abi::Result* p) const {
    if (p) api().destroy_result(p);
  }
};
struct VadDeleter {
  void operator()(const void* p) const {
    if (p) api().destroy_vad(p);
  }
};
struct SegmentDeleter {
  void operator()(const abi::SpeechSegment* p) const {
    if (p) api().destroy_segment(p);
  }
};
using RecognizerPtr = std::unique_ptr<const void, RecognizerDeleter>;
using StreamPtr = std::unique_ptr<const void, StreamDeleter>;
using ResultPtr = std::unique_ptr<const abi::Result, ResultDeleter>;
using VadPtr = std::unique_ptr<const void, VadDeleter>;
using SegmentPtr = std::unique_ptr<const abi::SpeechSegment, SegmentDeleter>;

// Language codes accepted for Whisper; precheck rejects any code outside this list before the
// library sees it.
constexpr std::array<const char*, 99> WHISPER_LANGUAGES{
    "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt",  "tr", "pl", "ca", "nl", "ar", "sv", "it", "id",
    "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro",  "da", "hu", "ta", "no", "th", "ur", "hr", "bg",
    "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv",  "bn", "sr", "az", "sl", "kn", "et", "mk", "br",
    "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw",  "gl", "mr", "pa", "si", "km", "sn", "yo", "so",
    "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi",  "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt",
    "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su"};

// A zero-byte file, an empty path or any file-system error also counts as missing.
void require_file(const fs::path& p) {
  std::error_code ec;
  if (p.empty() || !fs::is_regular_file(p, ec) || fs::file_size(p, ec) == 0 || ec)
    throw MissingFiles(fmt::format("Modelldatei fehlt: {}", p.string()));
}

// The last non-empty line of a text file (only its tail is read).
std::string last_line(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // Reading at most the last 4096 bytes keeps this cheap for large token tables. Trailing
  // newlines, carriage returns and blanks are stripped, so "a 1\n<blk> 8192\r\n" yields "<blk>
  // 8192".
  const std::streamoff start = std::max<std::streamoff>(0, size - 4096);
  in.seekg(start);
  std::string tail(static_cast<std::size_t>(size - start), '\0');
  in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r' || tail.back() == ' ')) tail.pop_back();
  const auto nl = tail.rfind('\n');
  return nl == std::string::npos ? tail : tail.substr(nl + 1);
}

// One line of a Whisper tokens file as its export writes it: the token's bytes in base64, a blank,
// the id.
bool whisper_token_line(std::string_view line) {
  const auto blank = line.find(' ');
  // Splits at the first blank: the token must be non-empty base64 characters and the id non-empty
  // digits. So "abc+ 42" passes, while "abc+ 4 2" and "abc+" fail.
  if (blank == 0 || blank == std::string_view::npos || blank + 1 == line.size()) return false;
  const auto token = line.substr(0, blank), id = line.substr(blank + 1);
  const auto base64 = [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '/' || c == '='; };
  const auto digit = [](unsigned char c) { return std::isdigit(c) != 0; };
  return std::all_of(token.begin(), token.end(), base64) && std::all_of(id.begin(), id.end(), digit);
}

// A damaged Whisper tokens file ends the library or hands the file's raw bytes on into messages and
// texts, so it is read here first.
void check_whisper_tokens(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::size_t number = 0, tokens = 0;
  for (std::string line; std::getline(in, line);) {
    // number counts every line, empty ones included, so the message names the line as an editor
    // shows it.
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;  // the library skips empty lines
    if (!whisper_token_line(line))
      throw RuntimeError(
          fmt::format("Die Datei {} ist beschädigt (Zeile {}).", p.filename().string(), number));
    ++tokens;
  }
  // A read error, or a file with no entries at all, is refused as well.
  if (in.bad() || tokens == 0)
    throw RuntimeError(fmt::format("Die Datei {} enthält keine lesbaren Einträge.", p.filename().string()));
}

}  // namespace

// ---------------------------------------------------------------- finding and loading

std::vector<fs::path> search_dirs() {
  {
    std::lock_guard lock(g_mutex);
    // A non-empty override replaces the usual folders entirely; it is copied out while the lock is
    // held.
    if (!g_search_override.empty()) return g_search_override;
  }
#ifdef WORTFANG_SHERPA_BUILD_DIR
  return runtime_location::candidate_dirs(exe_dir(), WORTFANG_SHERPA_BUILD_DIR);
#else
  return runtime_location::candidate_dirs(exe_dir(), {});
#endif
}

void set_search_dirs(std::vector<fs::path> dirs) {
  std::lock_guard lock(g_mutex);
  g_search_override = std::move(dirs);
}

// The first folder, in search_dirs order, that holds LIBRARY_FILE as a regular file wins.
std::optional<fs::path> find_runtime() {
  for (const auto& d : search_dirs()) {
    std::error_code ec;
    const auto file = d / LIBRARY_FILE;
    if (fs::is_regular_file(file, ec)) return file;
  }
  return std::nullopt;
}

std::optional<fs::path> bundled_vad_model() {
  auto lib = find_runtime();
  if (!lib) return std::nullopt;
  // The detector lies in silero-vad beside the library's folder, the same place as
  // runtime_location::VAD_FILE.
  const auto file = lib->parent_path().parent_path() / "silero-vad" / "silero_vad.onnx";
  std::error_code ec;
  if (fs::is_regular_file(file, ec)) return file;
  return std::nullopt;
}

void load_runtime() {
  {
    std::lock_guard lock(g_mutex);
    if (g_runtime) return;
  }
  // The search runs outside the lock because find_runtime locks g_mutex itself through
  // search_dirs. The second check drops this result when another thread finished loading in the
  // meantime.
  const auto file = find_runtime();
  std::lock_guard lock(g_mutex);
  if (g_runtime) return;
  if (!file) throw RuntimeMissing("Die Laufzeit der Spracherkennung (sherpa-onnx) wurde nicht gefunden.");
  // The file check and every step below run under the lock, so only one thread hashes and opens
  // the library. Any throw leaves g_runtime null, and the next call tries again.
  if (auto damaged = runtime_location::check_files(file->parent_path())) throw RuntimeMissing(*damaged);
  auto lib = std::make_unique<SharedLibrary>(*file);
  if (!lib->loaded()) {
    throw RuntimeMissing(fmt::format("Die Laufzeit der Spracherkennung konnte nicht geladen werden: {}",
                                     lib->error().empty() ? file->string() : lib->error()));
  }
  Api a{};
  bind(*lib, a.version, "SherpaOnnxGetVersionStr");
  const std::string version = a.version() ? a.version() : "";
  // The version must equal RUNTIME_VERSION exactly and is checked before any other symbol is
  // bound. An empty or null version string shows as "?".
  if (version != RUNTIME_VERSION)
    throw RuntimeMissing(
        fmt::format("Die Laufzeit sherpa-onnx hat die Version {}, erwartet wird {}. Bitte scripts/setup "
                    "erneut ausführen.",
                    version.empty() ? "?" : version, RUNTIME_VERSION));
  bind(*lib, a.create_recognizer, "SherpaOnnxCreateOfflineRecognizer");
  bind(*lib, a.destroy_recognizer, "SherpaOnnxDestroyOfflineRecognizer");
  bind(*lib, a.create_stream, "SherpaOnnxCreateOfflineStream");
  bind(*lib, a.destroy_stream, "SherpaOnnxDestroyOfflineStream");
  bind(*lib, a.accept_waveform, "SherpaOnnxAcceptWaveformOffline");
  bind(*lib, a.decode_stream, "SherpaOnnxDecodeOfflineStream");
  bind(*lib, a.get_result, "SherpaOnnxGetOfflineStreamResult");
  bind(*lib, a.destroy_result, "SherpaOnnxDestroyOfflineRecognizerResult");
  bind(*lib, a.create_vad, "SherpaOnnxCreateVoiceActivityDetector");
  bind(*lib, a.destroy_vad, "SherpaOnnxDestroyVoiceActivityDetector");
  bind(*lib, a.vad_accept, "SherpaOnnxVoiceActivityDetectorAcceptWaveform");
  bind(*lib, a.vad_empty, "SherpaOnnxVoiceActivityDetectorEmpty");
  bind(*lib, a.vad_front, "SherpaOnnxVoiceActivityDetectorFront");
  bind(*lib, a.vad_pop, "SherpaOnnxVoiceActivityDetectorPop");
  bind(*lib, a.vad_flush, "SherpaOnnxVoiceActivityDetectorFlush");
  bind(*lib, a.vad_reset, "SherpaOnnxVoiceActivityDetectorReset");
  bind(*lib, a.destroy_segment, "SherpaOnnxDestroySpeechSegment");
  g_runtime = new Runtime{std::move(lib), a, file->parent_path()};
  log.debug("Laufzeit sherpa-onnx {} geladen aus {}", version, g_runtime->dir.string());
}

// ---------------------------------------------------------------- checks before the library

bool is_whisper_language(const std::string& code) {
  // Exact, case-sensitive match against the list, so "DE" is refused.
  return std::find(WHISPER_LANGUAGES.begin(), WHISPER_LANGUAGES.end(), code) != WHISPER_LANGUAGES.end();
}

// Files are checked first and content second. The joiner is needed only by the transducer, and the
// VAD file only when one is named. For Whisper an empty language passes, and only a given code is
// checked.
void precheck(const ModelSpec& spec) {
  require_file(spec.encoder);
  require_file(spec.decoder);
  if (spec.kind == ModelKind::NemoTransducer) require_file(spec.joiner);
  require_file(spec.tokens);
  if (!spec.vad_model.empty()) require_file(spec.vad_model);
  if (spec.kind == ModelKind::NemoTransducer) {
    // Without <blk> as the last symbol the library ends the process instead of reporting.
    const auto line = last_line(spec.tokens);
    // The first word of the last line must be <blk>: "<blk> 8192" passes and "x 8192" fails.
    if (line.substr(0, line.find(' ')) != "<blk>")
      throw RuntimeError(
          fmt::format("Die Datei {} endet nicht mit dem Symbol <blk>.", spec.tokens.filename().string()));
  } else {
    if (!spec.language.empty() && !is_whisper_language(spec.language))
      throw RuntimeError(fmt::format("Whisper kennt die Sprache '{}' nicht.", spec.language));
    check_whisper_tokens(spec.tokens);
  }
}

// ---------------------------------------------------------------- argument form

std::vector<std::string> ModelSpec::to_args() const {
  // One key=value string per field, read back by from_args in the probe child. A field left empty
  // still appears, as in "joiner=".
  return {
      std::string("kind=") + (kind == ModelKind::Whisper ? "whisper" : "nemo_transducer"),
      "encoder=" + encoder.string(),
      "decoder=" + decoder.string(),
      "joiner=" + joiner.string(),
      "tokens=" + tokens.string(),
      "language=" + language,
      "provider=" + provider,
      "threads=" + std::to_string(threads),
      "tail=" + std::to_string(tail_paddings),
      "vad=" + vad_model.string(),
  };
}

ModelSpec ModelSpec::from_args(const std::vector<std::string>& args) {
  ModelSpec s;
  for (const auto& a : args) {
    // Items without '=' and unknown keys are ignored. Splitting at the first '=' keeps any later
    // '=' inside a path.
    const auto eq = a.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = a.substr(0, eq), value = a.substr(eq + 1);
    // Any kind other than "whisper" selects the transducer. atoi gives 0 for non-numbers, so
    // "threads=x" becomes 1 and "tail=-5" becomes 0.
    if (key == "kind")
      s.kind = value == "whisper" ? ModelKind::Whisper : ModelKind::NemoTransducer;
    else if (key == "encoder")
      s.encoder = value;
    else if (key == "decoder")
      s.decoder = value;
    else if (key == "joiner")
      s.joiner = value;
    else if (key == "tokens")
      s.tokens = value;
    else if (key == "language")
      s.language = value;
    else if (key == "provider")
      s.provider = value;
    else if (key == "threads")
      s.threads = std::max(1, std::atoi(value.c_str()));
    else if (key == "tail")
      s.tail_paddings = std::max(0, std::atoi(value.c_str()));
    else if (key == "vad")
      s.vad_model = value;
  }
  return s;
}

// ---------------------------------------------------------------- recogniser

struct Recognizer::Impl {
  RecognizerPtr handle;
};

namespace {

RecognizerPtr create_recognizer(const ModelSpec& spec) {
  const auto& a = api();
  abi::RecognizerConfig c;
  std::memset(&c, 0, sizeof c);  // zero fields take the library's defaults
  // The library gets only c_str pointers, so these strings must live until the create_recognizer
  // call below has returned.
  const std::string encoder = spec.encoder.string(), decoder = spec.decoder.string(),
                    joiner = spec.joiner.string(), tokens = spec.tokens.string();
  c.feat.sample_rate = 16000;
  c.feat.feature_dim = 80;
  if (spec.kind == ModelKind::NemoTransducer) {
    c.model.transducer = {encoder.c_str(), decoder.c_str(), joiner.c_str()};
    c.model.model_type = "nemo_transducer";
  } else {
    c.model.whisper.encoder = encoder.c_str();
    c.model.whisper.decoder = decoder.c_str();
    c.model.whisper.language = spec.language.c_str();
    c.model.whisper.task = "transcribe";
    c.model.whisper.tail_paddings = spec.tail_paddings;
  }
  c.model.tokens = tokens.c_str();
  c.model.num_threads = std::max(1, spec.threads);
  c.model.provider = spec.provider.c_str();
  c.decoding_method = "greedy_search";
  // A null handle means the library refused the model; the message names the encoder's folder.
  RecognizerPtr r(a.create_recognizer(&c));
  if (!r)
    throw RuntimeError(
        fmt::format("Die Laufzeit hat das Modell in {} abgelehnt.", spec.encoder.parent_path().string()));
  return r;
}

}  // namespace

Recognizer::Recognizer(const ModelSpec& spec) : impl_(std::make_unique<Impl>()) {
  // Order matters: cheap file checks run first, then the runtime loads, whose folder
  // ensure_loadable passes to the child. Only after the child has survived loading the model does
  // this process load it.
  precheck(spec);
  load_runtime();
  ensure_loadable(spec);
  impl_->handle = create_recognizer(spec);
}

Recognizer::~Recognizer() = default;
Recognizer::Recognizer(Recognizer&&) noexcept = default;
Recognizer& Recognizer::operator=(Recognizer&&) noexcept = default;

Decoded Recognizer::decode(std::span<const float> samples, int32_t samplerate) const {
  const auto& a = api();
  // A fresh stream per call, so consecutive decodes share no state. A null result leaves both
  // fields empty.
  StreamPtr stream(a.create_stream(impl_->handle.get()));
  if (!stream) throw RuntimeError("Die Laufzeit konnte keinen Datenstrom anlegen.");
  a.accept_waveform(stream.get(), samplerate, samples.data(), static_cast<int32_t>(samples.size()));
  a.decode_stream(impl_->handle.get(), stream.get());
  ResultPtr result(a.get_result(stream.get()));
  Decoded d;
  // The text is made of the model's own token table: what it holds goes on to the clipboard, the
  // focused window and the history, so no control character may pass.
  if (result) {
    if (result->text) d.text = utf8::without_controls(result->text);
    if (result->lang) d.lang = utf8::without_controls(result->lang);
  }
  return d;
}

// ---------------------------------------------------------------- voice activity

struct Vad::Impl {
  VadPtr handle;
};

namespace {

VadPtr create_vad(const fs::path& model, float max_speech_seconds) {
  const auto& a = api();
  abi::VadConfig c;
  std::memset(&c, 0, sizeof c);
  const std::string file = model.string();
  c.silero.model = file.c_str();
  // 0.5 s of silence closes a stretch, matching SegmenterSettings::pause, and the 512-sample
  // window matches the step Vad::segments feeds.
  c.silero.threshold = 0.5f;
  c.silero.min_silence_duration = 0.5f;
  c.silero.min_speech_duration = 0.25f;
  c.silero.window_size = 512;
  c.silero.max_speech_duration = max_speech_seconds;
  c.sample_rate = 16000;
  c.num_threads = 1;
  c.provider = "cpu";
  VadPtr v(a.create_vad(&c, 60.0f));
  if (!v) throw RuntimeError(fmt::format("Die Laufzeit hat das Sprachaktivitätsmodell {} abgelehnt.", file));
  return v;
}

}  // namespace

Vad::Vad(const fs::path& model, float max_speech_seconds) : impl_(std::make_unique<Impl>()) {
  require_file(model);
  load_runtime();
  // A probe spec with only the detector file, the same shape that ensure_loadable records after a
  // full model trial naming this detector. Such a detector therefore needs no child of its own.
  ModelSpec probe;
  probe.kind = ModelKind::Whisper;
  probe.vad_model = model;
  ensure_loadable(probe);
  impl_->handle = create_vad(model, max_speech_seconds);
}

Vad::~Vad() = default;
Vad::Vad(Vad&&) noexcept = default;
Vad& Vad::operator=(Vad&&) noexcept = default;

std::vector<Segment> Vad::segments(std::span<const float> samples) {
  const auto& a = api();
  const void* v = impl_->handle.get();
  // Resetting first keeps speech from an earlier call out of this one.
  a.vad_reset(v);
  std::vector<Segment> out;
  auto drain = [&] {
    while (!a.vad_empty(v)) {
      SegmentPtr seg(a.vad_front(v));
      // Segments without samples are dropped. The samples are copied before pop, and SegmentPtr
      // releases each front.
      if (seg && seg->n > 0)
        out.push_back({seg->start, std::vector<float>(seg->samples, seg->samples + seg->n)});
      a.vad_pop(v);
    }
  };
  constexpr std::size_t WINDOW = 512;
  // Fed in 512-sample windows and drained after each, so 1300 samples go in as 512, 512 and 276.
  for (std::size_t i = 0; i < samples.size(); i += WINDOW) {
    const auto n = std::min(WINDOW, samples.size() - i);
    a.vad_accept(v, samples.data() + i, static_cast<int32_t>(n));
    drain();
  }
  // Flushing closes speech that is still open at the end of the buffer.
  a.vad_flush(v);
  drain();
  return out;
}

// ---------------------------------------------------------------- trial load in a child

namespace {

// Signatures that passed a trial, or were found in a marker, during this process; guarded by
// g_mutex.
std::unordered_set<std::string> g_known_good;

// Canonical path, size and modification time, so replacing or touching a model file changes the
// stamp and forces a new trial. An empty path stamps as "-".
std::string file_stamp(const fs::path& p) {
  if (p.empty()) return "-";
  std::error_code ec;
  const auto canon = fs::weakly_canonical(p, ec);
  const auto size = fs::file_size(p, ec);
  const auto time = fs::last_write_time(p, ec).time_since_epoch().count();
  return fmt::format("{}|{}|{}", (ec ? p : canon).string(), size, time);
}

// SHA-256 over the runtime version, the kind, the five file stamps, language, provider and tail
// paddings. Threads are not part of it, so a new thread count reuses a passed trial.
std::string signature(const ModelSpec& s) {
  std::string text =
      fmt::format("{}\n{}\n", RUNTIME_VERSION, s.kind == ModelKind::Whisper ? "whisper" : "nemo");
  for (const auto* p : {&s.encoder, &s.decoder, &s.joiner, &s.tokens, &s.vad_model})
    text += file_stamp(*p) + "\n";
  text += fmt::format("{}\n{}\n{}\n", s.language, s.provider, s.tail_paddings);
  return platform::sha256_hex(text);
}

fs::path marker_file(const ModelSpec& s) {
  // Beside the encoder, or beside the detector when only that is named.
  const auto& anchor = s.encoder.empty() ? s.vad_model : s.encoder;
  return anchor.parent_path() / PROBE_MARKER;
}

std::set<std::string> read_marker(const fs::path& marker) {
  std::set<std::string> lines;
  std::ifstream in(marker);
  // Only 64-character lines, the length of a hex SHA-256, are kept. A missing file gives an empty
  // set.
  for (std::string line; std::getline(in, line);)
    if (line.size() == 64) lines.insert(line);
  return lines;
}

// Merges the new signature into the lines read earlier and rewrites the whole file. A failed write
// only costs a repeated trial in a later process.
void write_marker(const fs::path& marker, std::set<std::string> lines, const std::string& sig) {
  lines.insert(sig);
  std::string text;
  for (const auto& l : lines) text += l + '\n';
  try {
    replace_file_atomically(marker, text);
  } catch (const fs::filesystem_error&) {
    log.debug("Prüfvermerk {} nicht schreibbar", marker.string());
  }
}

std::string last_output_line(const std::string& out) {
  std::istringstream in(out);
  std::string last;
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) last = line;
  }
  // The runtime quotes what it could not read from a model file byte for byte.
  return utf8::escaped(utf8::shorten_chars(last, 300));
}

// What the runtime says before it ends itself on a model it cannot use, and what that means. A model
// that gets this far passed our own checks, so its files belong to different or damaged models.
std::optional<std::string> known_failure(const std::string& line, const ModelSpec& spec) {
  if (line.find("<blk> is not the last token") != std::string::npos)
    return fmt::format(
        "Das Modell ist beschädigt: Die Datei {} passt nicht zum Encoder (das Symbol <blk> steht nicht an "
        "letzter Stelle). Bitte das Modell neu herunterladen oder aus einer Datei einspielen.",
        spec.tokens.filename().string());
  constexpr std::string_view missing = "does not exist in the metadata";
  if (const auto at = line.find(missing); at != std::string::npos) {
    // The key is the text between the last two single quotes before the phrase. "x: 'dim' does not
    // exist in the metadata" gives dim, and a line without such quotes gives "?".
    const auto close = line.rfind('\'', at);
    const auto open =
        close == std::string::npos || close == 0 ? std::string::npos : line.rfind('\'', close - 1);
    const std::string key = open == std::string::npos ? "?" : line.substr(open + 1, close - open - 1);
    return fmt::format(
        "Das Modell ist beschädigt: {} fehlt die Angabe {}. Bitte das Modell neu herunterladen oder aus "
        "einer Datei einspielen.",
        (spec.encoder.empty() ? spec.vad_model : spec.encoder).filename().string(), key);
  }
  return std::nullopt;
}

}  // namespace

fs::path probe_program() {
  {
    std::lock_guard lock(g_mutex);
    if (!g_probe_override.empty()) return g_probe_override;
  }
  // Named like the running program: with ".exe" on Windows.
  return exe_dir() / ("wortfang-selbsttest" + platform::own_program().extension().string());
}

void set_probe_program(fs::path program) {
  std::lock_guard lock(g_mutex);
  g_probe_override = std::move(program);
}

void ensure_loadable(const ModelSpec& spec) {
  // Three levels: the in-process set, then the marker file, then a trial in a child. The lock is
  // held only around the set, never while reading files or waiting for the child.
  const auto sig = signature(spec);
  const auto marker = marker_file(spec);
  {
    std::lock_guard lock(g_mutex);
    if (g_known_good.count(sig)) return;
  }
  auto lines = read_marker(marker);
  if (lines.count(sig)) {
    std::lock_guard lock(g_mutex);
    g_known_good.insert(sig);
    return;
  }
  const auto program = probe_program();
  std::error_code ec;
  if (!fs::is_regular_file(program, ec))
    throw RuntimeError(fmt::format(
        "Das Prüfprogramm {} fehlt; ein neues Modell wird nur nach einer Probe geladen.", program.string()));
  std::vector<std::string> argv{program.string(), PROBE_COMMAND};
  std::string runtime_dir;
  {
    std::lock_guard lock(g_mutex);
    if (g_runtime) runtime_dir = g_runtime->dir.string();
  }
  // Passing the loaded library's folder makes the child load the same runtime instead of searching
  // its own folders. With no runtime loaded, the child searches as usual.
  if (!runtime_dir.empty()) argv.push_back("runtime=" + runtime_dir);
  for (auto& a : spec.to_args()) argv.push_back(std::move(a));

  const auto t0 = std::chrono::steady_clock::now();
  using End = platform::ChildRun::End;
  // The child gets 600 s. Pipe, start and time-out failures each get their own message.
  const auto r = platform::run_child(argv, 600.0);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (r.end == End::no_channel) throw RuntimeError("Prüfprozess konnte nicht gestartet werden (pipe).");
  if (r.end == End::not_started)
    throw RuntimeError(fmt::format("Prüfprogramm {} konnte nicht gestartet werden: {}", argv[0], r.reason));
  if (r.end == End::timed_out) throw RuntimeError("Die Probe des Modells hat nach 600 s nicht geantwortet.");
  // On a non-zero exit or a signal, a recognised last line becomes the German explanation.
  // Anything else is reported with the exit code or signal and the line.
  if (r.end != End::exited || r.code != 0) {
    const auto line = last_output_line(r.output);
    const std::string how =
        r.end == End::signalled ? fmt::format("Signal {}", r.code) : fmt::format("Code {}", r.code);
    if (const auto german = known_failure(line, spec)) {
      log.warning("{} (Probe endete mit {}: {})", *german, how, line);
      throw RuntimeError(*german);
    }
    throw RuntimeError(
        fmt::format("Die Probe des Modells endete mit {}{}{}", how, line.empty() ? "" : ": ", line));
  }
  log.debug("Modell in eigenem Prozess geprüft in {:.1f} s", secs);
  std::string vad_sig;
  // A trial with both encoder and detector proves the detector too. Its detector-only signature is
  // therefore recorded as well, matching the probe that the Vad constructor builds.
  if (!spec.vad_model.empty() && !spec.encoder.empty()) {
    // The detector was loaded by the same trial; its own check need not run again.
    ModelSpec vad_only;
    vad_only.kind = ModelKind::Whisper;
    vad_only.vad_model = spec.vad_model;
    vad_sig = signature(vad_only);
  }
  {
    std::lock_guard lock(g_mutex);
    g_known_good.insert(sig);
    if (!vad_sig.empty()) g_known_good.insert(vad_sig);
  }
  // Written after the set is updated; a failed write is logged in write_marker and not raised.
  write_marker(marker, std::move(lines), sig);
}

int probe_main(const std::vector<std::string>& args) {
  std::vector<std::string> rest;
  for (const auto& a : args) {
    // "runtime=" is 8 characters long. The folder after it becomes the only search folder, and the
    // other items are ModelSpec arguments.
    if (a.rfind("runtime=", 0) == 0)
      set_search_dirs({fs::path(a.substr(8))});
    else
      rest.push_back(a);
  }
  const auto spec = ModelSpec::from_args(rest);
  load_runtime();
  const std::vector<float> silence(8000, 0.0f);
  // create_recognizer is called directly rather than through Recognizer, whose constructor would
  // start another trial. A library that ends the process here ends only the child, which the
  // parent then reports.
  if (!spec.encoder.empty()) {
    precheck(spec);
    auto rec = create_recognizer(spec);
    const auto& a = api();
    StreamPtr stream(a.create_stream(rec.get()));
    if (!stream) return 3;
    a.accept_waveform(stream.get(), 16000, silence.data(), static_cast<int32_t>(silence.size()));
    a.decode_stream(rec.get(), stream.get());
    ResultPtr result(a.get_result(stream.get()));
  }
  if (!spec.vad_model.empty()) {
    // The detector is tried with a 20 s maximum speech length and fed the same 8000 samples of
    // silence.
    auto vad = create_vad(spec.vad_model, 20.0f);
    api().vad_accept(vad.get(), silence.data(), static_cast<int32_t>(silence.size()));
    api().vad_flush(vad.get());
  }
  // Reaching this point returns 0, the only result that ensure_loadable accepts.
  std::printf("ok\n");
  return 0;
}

}  // namespace wortfang::sherpa
