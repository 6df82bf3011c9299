/*
 * Runs Whisper through the sherpa runtime. It locates, downloads and checks model files in a cache
 * folder, loads them through a list of device and precision candidates, and cuts audio into pieces
 * that fit the encoder's window. load tries a local build first and downloads only on missing
 * files when allowed. build_ stops at the first candidate whose Recognizer constructs. transcribe
 * resamples, packs voice-activity segments or quiet-point cuts into pieces of at most
 * PIECE_MAX_SECONDS, decodes each padded to its window and joins the texts.
 */
#include "wortfang/speech/transcriber.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "wortfang/base/logging_setup.h"
#include "wortfang/base/text_helpers.h"
#include "wortfang/speech/sherpa.h"
#include "wortfang/speech/transcriber_parakeet.h"

namespace wortfang::transcriber {
namespace fs = std::filesystem;

namespace {

auto log = logging::get_logger("transcriber");

// The pinned runtime (npm sherpa-onnx-linux-x64) is built without a CUDA provider.
constexpr bool RUNTIME_HAS_CUDA = false;

// Digest and archive size per listed model name; archive_for uses them when the name matches.
struct KnownArchive {
  std::string_view name;
  std::string_view sha256;
  std::uint64_t bytes;
};
constexpr std::array<KnownArchive, 6> KNOWN_ARCHIVES{{
    {"tiny", "c46116994e539aa165266d96b325252728429c12535eb9d8b6a2b10f129e66b1", 116204861},
    {"base", "911b2083efd7c0dca2ac3b358b75222660dc09fb716d64fbfc417ba6c99ff3de", 207557382},
    {"small", "486a46afbb7ba798507190ffe02fea2dd726049af212e774537efac6afb210a6", 639387718},
    {"medium", "614b1172557049069d846c29d9399640bce83a4dd6c580decebd9ce2a4f32c33", 1931372882},
    {"large-v3", "2d0e134b3b5fc4a0533baf24a0c9d473b629aa47f030af0a165a05f461df7a03", 1068482488},
    {"distil-large-v3", "3c13a06664e66708180baf98d17a35a7bc59b3f0f926c0e300445ce0789b5a73", 529000000},
}};
// Each listed archive and the Parakeet archive must fit under the downloader's size limit, checked
// at compile time.
static_assert(std::all_of(KNOWN_ARCHIVES.begin(), KNOWN_ARCHIVES.end(), [](const KnownArchive& a) {
  return a.bytes <= model_download::MAX_ARCHIVE_BYTES;
}));
static_assert(parakeet::ARCHIVE_BYTES <= model_download::MAX_ARCHIVE_BYTES);

using ascii::lower;

// Only a non-empty regular file counts as present; a filesystem error counts as absent.
bool complete(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && fs::file_size(p, ec) > 0 && !ec;
}

// A model name that can stand for a folder of its own directly in the cache.
bool plain_folder_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos;
}

}  // namespace

std::optional<int> model_size_mb(std::string_view name) {
  for (const auto& [n, mb] : MODEL_SIZES_MB)
    if (n == name) return mb;
  return std::nullopt;
}

// "small" gives folder sherpa-onnx-whisper-small and URL ARCHIVE_BASE + that folder + ".tar.bz2",
// with the listed digest and size. An unlisted name with 300 in MODEL_SIZES_MB gets 300 × 1048576
// = 314572800 bytes, or 500 MiB if it is not listed there either.
std::optional<WhisperArchive> archive_for(const std::string& name) {
  if (!plain_folder_name(name)) return std::nullopt;
  WhisperArchive a;
  a.folder = "sherpa-onnx-whisper-" + name;
  a.url = std::string(ARCHIVE_BASE) + a.folder + ".tar.bz2";
  for (const auto& k : KNOWN_ARCHIVES) {
    if (k.name == name) {
      a.sha256 = {std::string(k.sha256)};
      a.bytes = k.bytes;
    }
  }
  if (a.bytes == 0) a.bytes = static_cast<std::uint64_t>(model_size_mb(name).value_or(500)) * 1048576ull;
  return a;
}

// The completeness check copies the name into the lambda, so it stays valid after this returns; a
// folder passes when either precision's three files are there.
std::optional<model_download::ArchiveModel> archive_model(const std::string& name) {
  const auto a = archive_for(name);
  if (!a) return std::nullopt;
  return model_download::ArchiveModel{a->folder, a->url, a->sha256, a->bytes,
                                      [name](const fs::path& dir) { return missing_files(dir, name); }};
}

// Negative durations count as zero. The duration plus the reserve is rounded up to a multiple of
// CHUNK_STEP_SECONDS, with at least CHUNK_MIN_SECONDS. A window reaching CHUNK_MAX_SECONDS gives
// nullopt, which decode_piece_ turns into the maximum.
std::optional<int> chunk_length_for(double audio_seconds) {
  const double needed = std::max(0.0, audio_seconds) + CHUNK_RESERVE_SECONDS;
  int window = static_cast<int>(std::ceil(needed / CHUNK_STEP_SECONDS)) * CHUNK_STEP_SECONDS;
  window = std::max(window, CHUNK_MIN_SECONDS);
  if (window >= CHUNK_MAX_SECONDS) return std::nullopt;
  return window;
}

std::vector<float> resample_to_16k(std::span<const float> samples, double samplerate) {
  if (samplerate == WHISPER_SAMPLERATE || samples.empty()) return {samples.begin(), samples.end()};
  // Zero, negative and NaN rates give no samples; the negated comparison is what lets NaN through
  // to this branch.
  if (!(samplerate > 0)) return {};
  const double count = static_cast<double>(samples.size());
  const double duration = count / samplerate;
  const double m = std::nearbyint(duration * WHISPER_SAMPLERATE);  // ties to even
  if (m <= 0) return {};
  const auto target = static_cast<std::size_t>(m);
  std::vector<float> out(target);
  const std::size_t last = samples.size() - 1;
  for (std::size_t j = 0; j < target; ++j) {
    const double x = static_cast<double>(j) * count / m;  // position in source samples
    const auto i = static_cast<std::size_t>(x);
    // Positions at or past the last sample repeat it, so i + 1 never reads past the end; a
    // one-sample input has last = 0 and copies that sample.
    if (i >= last) {
      out[j] = samples[last];
    } else {
      const double frac = x - static_cast<double>(i);
      out[j] = static_cast<float>(samples[i] + (samples[i + 1] - samples[i]) * frac);
    }
  }
  return out;
}

bool cuda_available() {
  return RUNTIME_HAS_CUDA;
}

// While more than max_samples remain, looks for the quietest 1600-sample frame in 800-sample hops
// within the last third of the allowed span, and cuts in that frame's middle. With max_samples
// 480000 the search covers 320000 to 480000 past begin, so the cut lands between 320800 and
// 479200. Pieces are half-open and cover the input without gaps.
std::vector<std::pair<std::size_t, std::size_t>> split_pieces(std::span<const float> samples,
                                                              std::size_t max_samples) {
  constexpr std::size_t FRAME = 1600, HOP = 800;
  std::vector<std::pair<std::size_t, std::size_t>> pieces;
  if (max_samples < 2 * FRAME) max_samples = 2 * FRAME;
  std::size_t begin = 0;
  const std::size_t n = samples.size();
  while (n - begin > max_samples) {
    const std::size_t lo = begin + max_samples * 2 / 3, hi = begin + max_samples;
    // best starts at lo, so when no whole frame fits between lo and hi the cut falls at lo + 800.
    std::size_t best = lo;
    double best_energy = INFINITY;
    for (std::size_t f = lo; f + FRAME <= hi; f += HOP) {
      double e = 0;
      for (std::size_t k = f; k < f + FRAME; ++k) e += static_cast<double>(samples[k]) * samples[k];
      if (e < best_energy) {
        best_energy = e;
        best = f;
      }
    }
    const std::size_t cut = best + FRAME / 2;
    pieces.emplace_back(begin, cut);
    begin = cut;
  }
  if (begin < n) pieces.emplace_back(begin, n);
  return pieces;
}

// Trims each text, drops the empty ones and joins the rest with single blanks: {" Hallo", "",
// "Welt "} gives "Hallo Welt".
std::string join_segments(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) {
    const auto s = ascii::trim(t);
    if (s.empty()) continue;
    if (!out.empty()) out += ' ';
    out += s;
  }
  return out;
}

// "cpu" or "cuda" pins one device; anything else tries cuda then cpu when CUDA is there. Device
// auto, compute auto and no CUDA give (cpu, int8_float32), (cpu, int8). (cpu, int8) is appended
// when absent, so device cuda with float16 gives (cuda, float16), (cpu, int8).
std::vector<std::pair<std::string, std::string>> candidates(const std::string& device,
                                                            const std::string& compute_type, bool cuda) {
  std::vector<std::string> devices;
  if (device == "cpu")
    devices = {"cpu"};
  else if (device == "cuda")
    devices = {"cuda"};
  else if (cuda)
    devices = {"cuda", "cpu"};
  else
    devices = {"cpu"};
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& d : devices) {
    if (compute_type != "auto")
      pairs.emplace_back(d, compute_type);
    else if (d == "cuda")
      pairs.emplace_back("cuda", "float16");
    else {
      pairs.emplace_back("cpu", "int8_float32");
      pairs.emplace_back("cpu", "int8");
    }
  }
  const std::pair<std::string, std::string> last{"cpu", "int8"};
  if (std::find(pairs.begin(), pairs.end(), last) == pairs.end()) pairs.push_back(last);
  return pairs;
}

// A MissingFiles exception, or a lowercased message containing any of these phrases, counts as
// missing files.
bool looks_like_missing_files(const std::exception& failure) {
  if (dynamic_cast<const sherpa::MissingFiles*>(&failure)) return true;
  const auto text = lower(failure.what());
  for (const char* key : {"local_files_only", "not found in the local cache", "cannot find", "no such file",
                          "offline mode", "we couldn't connect"})
    if (text.find(key) != std::string::npos) return true;
  return false;
}

// Any compute type containing int8 picks the .int8.onnx encoder and decoder; the tokens file is
// the same for both. For "small" with int8_float32 that is small-encoder.int8.onnx,
// small-decoder.int8.onnx and small-tokens.txt.
WhisperFiles files_for(const fs::path& folder, const std::string& name, const std::string& compute_type) {
  const bool int8 = compute_type.find("int8") != std::string::npos;
  const std::string ext = int8 ? ".int8.onnx" : ".onnx";
  return {folder / (name + "-encoder" + ext), folder / (name + "-decoder" + ext),
          folder / (name + "-tokens.txt"), int8};
}

namespace {

std::vector<std::string> missing_of(const WhisperFiles& f) {
  std::vector<std::string> missing;
  for (const auto* p : {&f.encoder, &f.decoder, &f.tokens})
    if (!complete(*p)) missing.push_back(p->filename().string());
  return missing;
}

}  // namespace

// Prefers the requested precision and falls back to the other one; build_ then renames the compute
// type after what was found.
std::optional<WhisperFiles> present_files(const fs::path& folder, const std::string& name,
                                          const std::string& compute_type) {
  auto wanted = files_for(folder, name, compute_type);
  if (missing_of(wanted).empty()) return wanted;
  auto other = files_for(folder, name, wanted.int8 ? "float32" : "int8");
  if (missing_of(other).empty()) return other;
  return std::nullopt;
}

// Empty when either precision is complete; otherwise the int8 set's missing names, which cannot be
// empty at that point.
std::vector<std::string> missing_files(const fs::path& folder, const std::string& name) {
  std::vector<std::string> first;
  for (const char* type : {"int8", "float32"}) {
    auto missing = missing_of(files_for(folder, name, type));
    if (missing.empty()) return {};
    if (first.empty()) first = std::move(missing);
  }
  return first;
}

// Only for an incomplete folder. Lists each zero-byte model file of both precisions once, since
// the shared tokens file would otherwise appear twice.
std::vector<std::string> empty_files(const fs::path& folder, const std::string& name) {
  if (missing_files(folder, name).empty()) return {};
  std::vector<std::string> empty;
  for (const char* type : {"int8", "float32"}) {
    const auto f = files_for(folder, name, type);
    for (const auto* p : {&f.encoder, &f.decoder, &f.tokens}) {
      std::error_code ec;
      const auto file = p->filename().string();
      if (fs::is_regular_file(*p, ec) && fs::file_size(*p, ec) == 0 && !ec &&
          std::find(empty.begin(), empty.end(), file) == empty.end())
        empty.push_back(file);
    }
  }
  return empty;
}

}  // namespace wortfang::transcriber

namespace wortfang {
namespace fs = std::filesystem;
using namespace transcriber;

namespace {
auto wlog = logging::get_logger("transcriber");
constexpr std::string_view NOT_INSTALLED =
    "Die Whisper-Engine ist in dieser Fassung nicht enthalten. Bitte unter Einstellungen -> Modell -> Engine "
    "'Parakeet TDT' wählen.";
}  // namespace

// beam_size is raised to at least 1 and cpu_threads to at least 0; build_ reads 0 as "derive from
// the core count".
Transcriber::Transcriber(EngineSettings s)
    : name_(std::move(s.name)),
      language_(std::move(s.language)),
      device_(std::move(s.device)),
      compute_type_(std::move(s.compute_type)),
      beam_size_(std::max(1LL, s.beam_size)),
      vad_filter_(s.vad_filter),
      cpu_threads_(std::max(0LL, s.cpu_threads)),
      cache_dir_(std::move(s.cache_dir)) {}

Transcriber::~Transcriber() = default;

// Pairs with the release store in build_, which comes after model_ and loaded_pair_ are set.
bool Transcriber::is_loaded() const {
  return loaded_.load(std::memory_order_acquire);
}

std::string Transcriber::backend() const {
  if (!model_ || !loaded_pair_) return "nicht geladen";
  return loaded_pair_->first + "/" + loaded_pair_->second;
}

// The archive URL for a name that has one, otherwise the name itself.
std::string Transcriber::repo_id() const {
  if (auto a = archive_for(name_)) return a->url;
  return name_;
}

// Tries the archive's folder name first and a folder named after the model second, each accepted
// only when one precision is complete.
std::optional<fs::path> Transcriber::model_folder() const {
  if (!cache_dir_) return std::nullopt;
  if (auto a = archive_for(name_)) {
    const auto dir = *cache_dir_ / a->folder;
    if (transcriber::missing_files(dir, name_).empty()) return dir;
    const auto own = *cache_dir_ / name_;
    if (transcriber::missing_files(own, name_).empty()) return own;
  }
  return std::nullopt;
}

// A detector file in the cache wins over the one bundled with the program.
std::optional<fs::path> Transcriber::vad_model_() const {
  if (cache_dir_) {
    const auto f = *cache_dir_ / std::string(VAD_FILE);
    std::error_code ec;
    if (fs::is_regular_file(f, ec)) return f;
  }
  return sherpa::bundled_vad_model();
}

// Needs a complete model folder and, when filtering is on, a detector model from the cache or the
// bundle.
bool Transcriber::is_downloaded() const {
  std::error_code ec;
  if (!cache_dir_ || !fs::is_directory(*cache_dir_, ec)) return false;
  if (!model_folder()) return false;
  return !vad_filter_ || vad_model_().has_value();
}

// Speaks only when no complete folder exists. It checks both candidate folders and describes the
// first one holding empty files, in German singular or plural.
std::string Transcriber::damaged() const {
  if (!cache_dir_ || model_folder()) return {};
  const auto a = archive_for(name_);
  if (!a) return {};
  for (const auto& folder : {*cache_dir_ / a->folder, *cache_dir_ / name_}) {
    const auto empty = transcriber::empty_files(folder, name_);
    if (empty.empty()) continue;
    return fmt::format("Das Sprachmodell in {} ist beschädigt: {} {} {} leer.", folder.string(),
                       empty.size() == 1 ? "die Datei" : "die Dateien", model_download::join(empty, ", "),
                       empty.size() == 1 ? "ist" : "sind");
  }
  return {};
}

// Lower-cased and trimmed; "auto" becomes empty, which precheck lets through without a language
// test.
std::string Transcriber::runtime_language_() const {
  const std::string code(ascii::trim(lower(language_), ascii::BLANKS));
  return code == "auto" ? std::string{} : code;
}

// Fetches only what is missing: the archive when no complete folder exists, and the detector when
// filtering is on and none is found. A configured source_ replaces URLs and digests. The detector
// is downloaded to a .part file and renamed only after download returns, so an interrupted
// transfer leaves nothing that vad_model_ accepts.
void Transcriber::download_(const DownloadProgress& progress) {
  if (!cache_dir_) throw ModelNotAvailable("Es ist kein Modellverzeichnis eingestellt.");
  const model_download::Options options = source_ ? source_->options : model_download::Options{};
  if (!model_folder()) {
    auto m = archive_model(name_);
    if (!m) throw DownloadError(fmt::format("Zum Modell '{}' ist keine Download-Adresse bekannt.", name_));
    if (source_) {
      m->url = source_->archive_url;
      m->sha256 = source_->archive_sha256;
    }
    model_download::ensure_archive_model(*cache_dir_, *m, progress, options);
  }
  if (vad_filter_ && !vad_model_()) {
    const auto target = *cache_dir_ / std::string(VAD_FILE);
    auto part = target;
    part += ".part";
    const std::string url = source_ ? source_->vad_url : std::string(ARCHIVE_BASE) + std::string(VAD_FILE);
    const auto sha = source_ ? source_->vad_sha256 : std::vector<std::string>{std::string(VAD_SHA256)};
    fs::create_directories(*cache_dir_);
    model_download::download(url, part, sha, 643854, {}, options);
    fs::rename(part, target);
  }
}

// Reports the engine as not installed when no runtime is found. It turns a missing runtime at load
// time into TranscriptionError, which load rethrows without trying a download.
void Transcriber::build_(bool local_only, const DownloadProgress&) {
  if (!sherpa::find_runtime()) throw ModelNotAvailable(std::string(NOT_INSTALLED));
  try {
    sherpa::load_runtime();
  } catch (const sherpa::RuntimeMissing& e) {
    throw TranscriptionError(fmt::format("Modell konnte nicht geladen werden: {}", e.what()));
  }
  const auto folder = model_folder();
  std::optional<fs::path> vad;
  if (vad_filter_) vad = vad_model_();
  // With cpu_threads 0 the thread count comes from parakeet's core-count helpers.
  const int threads = cpu_threads_ > 0 ? static_cast<int>(cpu_threads_)
                                       : parakeet::physische_kerne(parakeet::logische_kerne());
  std::string last = "keine Kombination versucht";
  std::vector<std::pair<std::string, std::string>> tried;
  // compute is a copy, so the precision rename below affects only this attempt.
  for (auto [device, compute] : candidates(device_, compute_type_, cuda_available())) {
    try {
      if (!folder)
        throw sherpa::MissingFiles(fmt::format("Modelldateien für '{}' fehlen in {}", name_,
                                               cache_dir_ ? cache_dir_->string() : std::string("-")));
      if (vad_filter_ && !vad) throw sherpa::MissingFiles(fmt::format("Modelldatei fehlt: {}", VAD_FILE));
      auto present = present_files(*folder, name_, compute);
      if (!present)
        throw sherpa::MissingFiles(
            fmt::format("Modelldateien für '{}' fehlen in {}", name_, folder->string()));
      const auto& files = *present;
      // Only the other precision is there: it is what loads, and what the backend names.
      if (files.int8 != files_for(*folder, name_, compute).int8) compute = files.int8 ? "int8" : "float32";
      // After the rename two candidates can name the same pair. When only float32 files exist,
      // (cpu, int8_float32) and (cpu, int8) both become (cpu, float32), and the second is skipped.
      if (std::find(tried.begin(), tried.end(), std::make_pair(device, compute)) != tried.end()) continue;
      tried.emplace_back(device, compute);
      sherpa::ModelSpec spec;
      spec.kind = sherpa::ModelKind::Whisper;
      spec.encoder = files.encoder;
      spec.decoder = files.decoder;
      spec.tokens = files.tokens;
      spec.language = runtime_language_();
      spec.provider = device == "cuda" ? "cuda" : "cpu";
      spec.threads = threads;
      spec.tail_paddings = TAIL_PADDING_FRAMES;
      if (vad) spec.vad_model = *vad;
      // Constructing the Recognizer runs precheck and the trial load. Members are assigned only
      // after the recogniser and detector both exist, so a failure leaves the previous model_ and
      // loaded_pair_ as they were.
      auto model = std::make_unique<sherpa::Recognizer>(spec);
      if (vad) vad_ = std::make_unique<sherpa::Vad>(*vad, static_cast<float>(PIECE_MAX_SECONDS - 1.0));
      model_ = std::move(model);
      loaded_pair_ = std::make_pair(device, compute);
      loaded_.store(true, std::memory_order_release);
      return;
    } catch (const std::exception& e) {
      // In the local-only pass, a missing-files error leaves the loop at once so load can
      // download. Every other error is logged, and the next candidate is tried.
      if (local_only && looks_like_missing_files(e)) throw;
      wlog.warning("Modell nicht mit {}/{} ladbar: {}", device, compute, e.what());
      last = e.what();
    }
  }
  // Only the last candidate's error reaches the caller; the earlier ones are in the log.
  throw TranscriptionError(fmt::format("Modell konnte nicht geladen werden: {}", last));
}

// Does nothing once a model is set. A TranscriptionError from the local build is rethrown
// unchanged. Any other failure is taken as missing files: with downloads off it becomes
// ModelNotAvailable with the original nested, otherwise a download and a second build follow.
void Transcriber::load(bool allow_download) {
  if (model_) return;
  const auto t0 = std::chrono::steady_clock::now();
  try {
    build_(true, {});
  } catch (const TranscriptionError&) {
    // The files are there but do not load: the cause is what helps, a download would not change it.
    throw;
  } catch (const std::exception&) {
    if (!allow_download) {
      const auto damage = damaged();
      std::throw_with_nested(ModelNotAvailable(
          damage.empty() ? fmt::format("Das Modell '{}' liegt nicht im lokalen Cache.", name_)
                         : damage + " Bitte das Modell neu herunterladen oder aus einer Datei einspielen."));
    }
    if (!sherpa::find_runtime()) throw ModelNotAvailable(std::string(NOT_INSTALLED));
    wlog.info("Modell '{}' wird einmalig heruntergeladen ...", name_);
    download_({});
    build_(false, {});
  }
  wlog.info("Modell '{}' geladen ({}) in {:.1f} s", name_, backend(),
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
}

// Downloads only when files are missing, then loads with downloads allowed; load returns at once
// if a model is already set.
void Transcriber::ensure_downloaded(const DownloadProgress& progress) {
  if (!is_downloaded()) {
    if (!sherpa::find_runtime()) throw ModelNotAvailable(std::string(NOT_INSTALLED));
    download_(progress);
  }
  load(true);
}

// loaded_ turns false before the handles are released, so is_loaded reports false from the start
// of unloading.
void Transcriber::unload() {
  loaded_.store(false, std::memory_order_release);
  vad_.reset();
  model_.reset();
  loaded_pair_.reset();
}

// Pads with zeros to (window × 100 − TAIL_PADDING_FRAMES − 2) × 160 samples; a longer piece stays
// as it is. lang takes the first reported language while still empty, so the first piece that
// reports one decides.
std::string Transcriber::decode_piece_(std::span<const float> piece, std::string* lang) {
  if (piece.empty()) return {};
  const double seconds = static_cast<double>(piece.size()) / WHISPER_SAMPLERATE;
  const int window = chunk_length_for(seconds).value_or(CHUNK_MAX_SECONDS);
  // The encoder sees window × 100 frames: the piece, silence up to the window, the runtime's tail.
  const std::size_t total = static_cast<std::size_t>(window * 100 - TAIL_PADDING_FRAMES - 2) * 160;
  std::vector<float> padded(piece.begin(), piece.end());
  if (padded.size() < total) padded.resize(total, 0.0f);
  auto d = model_->decode(padded, WHISPER_SAMPLERATE);
  if (lang && lang->empty()) *lang = d.lang;
  return d.text;
}

// Decodes 8000 zero samples, half a second at 16 kHz, so first-use setup happens before real
// audio; it does nothing before load.
void Transcriber::warmup() {
  if (!model_) return;
  const std::vector<float> silence(8000, 0.0f);
  decode_piece_(silence, nullptr);    // encoder and its kernels
  if (vad_) vad_->segments(silence);  // the voice-activity model
}

Transcript Transcriber::transcribe(std::span<const float> samples, double samplerate,
                                   const TranscribeProgress& progress) {
  if (!model_) throw TranscriptionError("Es ist kein Modell geladen.");
  const auto audio = resample_to_16k(samples, samplerate);
  const double audio_seconds = static_cast<double>(audio.size()) / WHISPER_SAMPLERATE;
  const auto t0 = std::chrono::steady_clock::now();
  if (beam_size_ > 1) wlog.debug("Strahlbreite {} nicht verfügbar, es wird gierig dekodiert", beam_size_);

  // Pieces of at most PIECE_MAX_SECONDS, each with the time (in samples) where it ends.
  const auto max_samples = static_cast<std::size_t>(PIECE_MAX_SECONDS * WHISPER_SAMPLERATE);
  std::vector<std::pair<std::vector<float>, std::size_t>> pieces;
  // With a detector, consecutive segments are packed into one piece while they fit max_samples,
  // and the silence between them is dropped. A longer segment is cut by split_pieces into pieces
  // of its own. Each piece carries the original sample position where it ends, for progress.
  if (vad_) {
    std::vector<float> current;
    std::size_t current_end = 0;
    auto flush = [&] {
      if (!current.empty()) pieces.emplace_back(std::move(current), current_end);
      current.clear();
    };
    for (auto& seg : vad_->segments(audio)) {
      const auto start = static_cast<std::size_t>(std::max<int64_t>(0, seg.start));
      if (seg.samples.size() > max_samples) {
        flush();
        for (const auto& [b, e] : split_pieces(seg.samples, max_samples))
          pieces.emplace_back(std::vector<float>(seg.samples.begin() + b, seg.samples.begin() + e),
                              start + e);
        continue;
      }
      if (current.size() + seg.samples.size() > max_samples) flush();
      current.insert(current.end(), seg.samples.begin(), seg.samples.end());
      // current_end follows the last segment added, so a packed piece ends where its last segment
      // ends.
      current_end = start + seg.samples.size();
    }
    flush();
  } else {
    for (const auto& [b, e] : split_pieces(audio, max_samples))
      pieces.emplace_back(std::vector<float>(audio.begin() + b, audio.begin() + e), e);
  }

  std::vector<std::string> texts;
  std::string lang;
  for (const auto& [piece, end] : pieces) {
    texts.push_back(decode_piece_(piece, &lang));
    // The piece's end over the audio length, capped at 1: a piece ending at sample 160000 of 20 s
    // of 16 kHz audio reports 0.5.
    if (progress && audio_seconds > 0)
      progress(std::min(1.0, static_cast<double>(end) / WHISPER_SAMPLERATE / audio_seconds));
  }
  Transcript t;
  t.text = join_segments(texts);
  // "?" when no piece reported a language; the probability is always set to 0.
  t.language = lang.empty() ? "?" : lang;
  t.language_probability = 0.0;
  t.audio_seconds = audio_seconds;
  t.compute_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return t;
}

}  // namespace wortfang
