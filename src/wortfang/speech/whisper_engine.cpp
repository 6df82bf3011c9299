/*
 * Manages Whisper models for the sherpa-onnx runtime. It maps a model name to its download
 * archive, expected hash and size, decides which precision's files are present in the cache, and
 * lists the device and precision pairs to try. WhisperEngine ties these together. load first
 * builds from local files only; when files are missing and downloading is allowed, it fetches the
 * archive and the voice-activity model and builds again. transcribe resamples audio to 16 kHz and
 * cuts it into pieces of at most PIECE_MAX_SECONDS, using voice-activity segments when a VAD is
 * loaded. It then decodes each piece and joins the texts.
 */
#include "wortfang/speech/whisper_engine.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "wortfang/base/logging_setup.h"
#include "wortfang/base/text_helpers.h"
#include "wortfang/speech/audio_prep.h"
#include "wortfang/speech/parakeet_engine.h"
#include "wortfang/speech/sherpa.h"

namespace wortfang::whisper {
namespace fs = std::filesystem;

namespace {

// The pinned runtime (npm sherpa-onnx-linux-x64) is built without a CUDA provider.
constexpr bool RUNTIME_HAS_CUDA = false;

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
// Compile-time check that every known archive size, and the Parakeet archive size, stays within
// MAX_ARCHIVE_BYTES. Raising a table entry past that limit fails the build.
static_assert(std::all_of(KNOWN_ARCHIVES.begin(), KNOWN_ARCHIVES.end(), [](const KnownArchive& a) {
  return a.bytes <= model_download::MAX_ARCHIVE_BYTES;
}));
static_assert(parakeet::ARCHIVE_BYTES <= model_download::MAX_ARCHIVE_BYTES);

using ascii::lower;

bool complete(const fs::path& p) {
  std::error_code ec;
  // A file counts only if it is regular and non-empty. Any filesystem error makes it count as
  // incomplete.
  return fs::is_regular_file(p, ec) && fs::file_size(p, ec) > 0 && !ec;
}

// A model name that can stand for a folder of its own directly in the cache.
bool plain_folder_name(const std::string& name) {
  // Keeps the name to a single path component. "small" passes, while "", ".", "..", "a/b" and
  // "a\b" fail.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos;
}

}  // namespace

std::optional<int> model_size_mb(std::string_view name) {
  for (const auto& [n, mb] : MODEL_SIZES_MB)
    if (n == name) return mb;
  return std::nullopt;
}

std::optional<WhisperArchive> archive_for(const std::string& name) {
  if (!plain_folder_name(name)) return std::nullopt;
  WhisperArchive a;
  // For "small" the folder is sherpa-onnx-whisper-small, and the URL is ARCHIVE_BASE followed by
  // sherpa-onnx-whisper-small.tar.bz2.
  a.folder = "sherpa-onnx-whisper-" + name;
  a.url = std::string(ARCHIVE_BASE) + a.folder + ".tar.bz2";
  for (const auto& k : KNOWN_ARCHIVES) {
    // The hash and exact size come from the table only for listed names.
    if (k.name == name) {
      a.sha256 = {std::string(k.sha256)};
      a.bytes = k.bytes;
    }
  }
  // When no table entry set a size, the size is estimated from the listed megabytes, or 500 MB for
  // unknown names, which is 500 × 1048576 = 524288000 bytes.
  if (a.bytes == 0) a.bytes = static_cast<std::uint64_t>(model_size_mb(name).value_or(500)) * 1048576ull;
  return a;
}

std::optional<model_download::ArchiveModel> archive_model(const std::string& name) {
  const auto a = archive_for(name);
  if (!a) return std::nullopt;
  // The completeness callback accepts the folder when the file set of either precision is
  // complete.
  return model_download::ArchiveModel{a->folder, a->url, a->sha256, a->bytes,
                                      [name](const fs::path& dir) { return missing_files(dir, name); }};
}

bool cuda_available() {
  // This is a compile-time constant, so "auto" never lists CUDA. An explicit "cuda" device is
  // still tried.
  return RUNTIME_HAS_CUDA;
}

// Trims each text, drops empty ones and joins the rest with single spaces. For example, " Hallo ",
// "" and "Welt" become "Hallo Welt".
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
  // An explicit compute type is used as given for every device. With "auto", CUDA gets float16 and
  // the CPU gets int8_float32 followed by int8. For example, auto/auto with CUDA gives
  // cuda/float16, cpu/int8_float32, cpu/int8.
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
  // cpu/int8 is appended as the final fallback unless it is already listed, even when "cuda" or
  // another compute type was requested. For example, cuda with float16 gives cuda/float16, then
  // cpu/int8.
  if (std::find(pairs.begin(), pairs.end(), last) == pairs.end()) pairs.push_back(last);
  return pairs;
}

bool looks_like_missing_files(const std::exception& failure) {
  // The typed sherpa error is decisive. Otherwise the lowercased message is searched for phrases
  // that signal absent or unreachable files.
  if (dynamic_cast<const sherpa::MissingFiles*>(&failure)) return true;
  const auto text = lower(failure.what());
  for (const char* key : {"local_files_only", "not found in the local cache", "cannot find", "no such file",
                          "offline mode", "we couldn't connect"})
    if (text.find(key) != std::string::npos) return true;
  return false;
}

WhisperFiles files_for(const fs::path& folder, const std::string& name, const std::string& compute_type) {
  // Any compute type containing "int8", such as "int8_float32", selects the quantised files, and
  // the tokens file is shared by both precisions. For example, "tiny" with int8 gives
  // tiny-encoder.int8.onnx, tiny-decoder.int8.onnx and tiny-tokens.txt.
  const bool int8 = compute_type.find("int8") != std::string::npos;
  const std::string ext = int8 ? ".int8.onnx" : ".onnx";
  return {folder / (name + "-encoder" + ext), folder / (name + "-decoder" + ext),
          folder / (name + "-tokens.txt"), int8};
}

namespace {

// Lists the file names of the set that fail complete(), in encoder, decoder, tokens order.
std::vector<std::string> missing_of(const WhisperFiles& f) {
  std::vector<std::string> missing;
  for (const auto* p : {&f.encoder, &f.decoder, &f.tokens})
    if (!complete(*p)) missing.push_back(p->filename().string());
  return missing;
}

}  // namespace

std::optional<WhisperFiles> present_files(const fs::path& folder, const std::string& name,
                                          const std::string& compute_type) {
  auto wanted = files_for(folder, name, compute_type);
  if (missing_of(wanted).empty()) return wanted;
  // Falls back to the other precision. "float32" and "int8" serve here only to flip the int8 test
  // in files_for.
  auto other = files_for(folder, name, wanted.int8 ? "float32" : "int8");
  if (missing_of(other).empty()) return other;
  return std::nullopt;
}

std::vector<std::string> missing_files(const fs::path& folder, const std::string& name) {
  std::vector<std::string> first;
  for (const char* type : {"int8", "float32"}) {
    auto missing = missing_of(files_for(folder, name, type));
    // A complete set in either precision means nothing is missing.
    if (missing.empty()) return {};
    if (first.empty()) first = std::move(missing);
  }
  // Reaching this point means the int8 set was incomplete, so the names reported are always those
  // missing from the int8 set.
  return first;
}

std::vector<std::string> empty_files(const fs::path& folder, const std::string& name) {
  // Only a folder with no complete set in either precision is examined.
  if (missing_files(folder, name).empty()) return {};
  std::vector<std::string> empty;
  for (const char* type : {"int8", "float32"}) {
    const auto f = files_for(folder, name, type);
    for (const auto* p : {&f.encoder, &f.decoder, &f.tokens}) {
      std::error_code ec;
      const auto file = p->filename().string();
      // Zero-byte files from both precisions are collected once each, which keeps the shared
      // tokens file from appearing twice.
      if (fs::is_regular_file(*p, ec) && fs::file_size(*p, ec) == 0 && !ec &&
          std::find(empty.begin(), empty.end(), file) == empty.end())
        empty.push_back(file);
    }
  }
  return empty;
}

}  // namespace wortfang::whisper

namespace wortfang {
namespace fs = std::filesystem;
using namespace whisper;

namespace {
auto log = logging::get_logger("transcriber");
constexpr std::string_view NOT_INSTALLED =
    "Die Whisper-Engine ist in dieser Fassung nicht enthalten. Bitte unter Einstellungen -> Modell -> Engine "
    "'Parakeet TDT' wählen.";
}  // namespace

WhisperEngine::WhisperEngine(EngineSettings s) : settings_(std::move(s)) {
  // beam_size is kept at 1 or more and cpu_threads at 0 or more.
  settings_.model.beam_size = std::max(1LL, settings_.model.beam_size);
  settings_.model.cpu_threads = std::max(0LL, settings_.model.cpu_threads);
}

WhisperEngine::~WhisperEngine() = default;

std::string WhisperEngine::repo_id() const {
  // A name with an archive reports the archive URL. Other names, such as those containing a path
  // separator, are returned unchanged.
  if (auto a = archive_for(name())) return a->url;
  return name();
}

std::optional<fs::path> WhisperEngine::model_folder() const {
  if (!cache_dir()) return std::nullopt;
  // The archive's own folder is preferred, and a folder named exactly like the model is accepted
  // second. Either must hold a complete file set in one precision. Names that are not plain folder
  // names never resolve.
  if (auto a = archive_for(name())) {
    const auto dir = *cache_dir() / a->folder;
    if (whisper::missing_files(dir, name()).empty()) return dir;
    const auto own = *cache_dir() / name();
    if (whisper::missing_files(own, name()).empty()) return own;
  }
  return std::nullopt;
}

std::optional<fs::path> WhisperEngine::vad_model_() const {
  if (cache_dir()) {
    // A VAD file in the cache takes precedence over the one bundled with the runtime.
    const auto f = *cache_dir() / std::string(VAD_FILE);
    std::error_code ec;
    if (fs::is_regular_file(f, ec)) return f;
  }
  return sherpa::bundled_vad_model();
}

bool WhisperEngine::is_downloaded() const {
  std::error_code ec;
  if (!cache_dir() || !fs::is_directory(*cache_dir(), ec)) return false;
  if (!model_folder()) return false;
  // The VAD model matters only when VAD filtering is enabled.
  return !vad_filter() || vad_model_().has_value();
}

std::string WhisperEngine::damaged() const {
  // A message is produced only when no complete folder exists. It describes the first of the two
  // candidate folders that has zero-byte files, with singular or plural German wording chosen from
  // the count.
  if (!cache_dir() || model_folder()) return {};
  const auto a = archive_for(name());
  if (!a) return {};
  for (const auto& folder : {*cache_dir() / a->folder, *cache_dir() / name()}) {
    const auto empty = whisper::empty_files(folder, name());
    if (empty.empty()) continue;
    return fmt::format("Das Sprachmodell in {} ist beschädigt: {} {} {} leer.", folder.string(),
                       empty.size() == 1 ? "die Datei" : "die Dateien", join(empty, ", "),
                       empty.size() == 1 ? "ist" : "sind");
  }
  return {};
}

std::string WhisperEngine::runtime_language_() const {
  // The code is lowercased and trimmed, so " DE " becomes "de", and "auto" maps to an empty string
  // for the runtime.
  const std::string code(ascii::trim(lower(language()), ascii::BLANKS));
  return code == "auto" ? std::string{} : code;
}

void WhisperEngine::download_(const DownloadProgress& progress) {
  const auto& cache = require_cache_dir(cache_dir());
  const model_download::Options options = source_ ? source_->options : model_download::Options{};
  // The archive is fetched only when neither candidate folder holds a complete set.
  if (!model_folder()) {
    auto m = archive_model(name());
    if (!m) throw DownloadError(fmt::format("Zum Modell '{}' ist keine Download-Adresse bekannt.", name()));
    // A configured source replaces the download options, the archive URL and its hashes. The
    // folder name, size and completeness check still come from the built-in description.
    if (source_) {
      m->url = source_->archive_url;
      m->sha256 = source_->archive_sha256;
    }
    model_download::ensure_archive_model(cache, *m, progress, options);
  }
  if (vad_filter() && !vad_model_()) {
    const auto target = cache / std::string(VAD_FILE);
    auto part = target;
    // The VAD is written under a .part name and renamed only after download returns, so vad_model_
    // never finds an interrupted file under the final name.
    part += ".part";
    const std::string url = source_ ? source_->vad_url : std::string(ARCHIVE_BASE) + std::string(VAD_FILE);
    const auto sha = source_ ? source_->vad_sha256 : std::vector<std::string>{std::string(VAD_SHA256)};
    fs::create_directories(cache);
    model_download::download(url, part, sha, 643854, {}, options);
    fs::rename(part, target);
  }
}

void WhisperEngine::build_(bool local_only) {
  if (!sherpa::find_runtime()) throw ModelNotAvailable(std::string(NOT_INSTALLED));
  try {
    sherpa::load_runtime();
  } catch (const sherpa::RuntimeMissing& e) {
    throw TranscriptionError(fmt::format("Modell konnte nicht geladen werden: {}", e.what()));
  }
  const auto folder = model_folder();
  std::optional<fs::path> vad;
  if (vad_filter()) vad = vad_model_();
  const int threads = recognizer_threads(cpu_threads());
  std::string last = "keine Kombination versucht";
  std::vector<std::pair<std::string, std::string>> tried;
  for (auto [device, compute] :
       candidates(settings_.model.device, settings_.model.compute_type, cuda_available())) {
    try {
      // Missing files are raised inside the try as MissingFiles. With local_only they escape to
      // load, which can then download, instead of the loop moving on to the next pair.
      if (!folder)
        throw sherpa::MissingFiles(fmt::format("Modelldateien für '{}' fehlen in {}", name(),
                                               cache_dir() ? cache_dir()->string() : std::string("-")));
      if (vad_filter() && !vad) throw sherpa::MissingFiles(fmt::format("Modelldatei fehlt: {}", VAD_FILE));
      auto present = present_files(*folder, name(), compute);
      if (!present)
        throw sherpa::MissingFiles(
            fmt::format("Modelldateien für '{}' fehlen in {}", name(), folder->string()));
      const auto& files = *present;
      // Only the other precision is there: it is what loads, and what the backend names.
      if (files.int8 != files_for(*folder, name(), compute).int8) compute = files.int8 ? "int8" : "float32";
      // After the substitution above, several pairs can name the same combination. For example,
      // with only float32 files present, cpu/int8_float32 and cpu/int8 both become cpu/float32,
      // which is tried once.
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
      auto recognizer = std::make_unique<sherpa::Recognizer>(spec);
      // The VAD is created only after the recognizer was built successfully, and its maximum
      // segment length is set one second below the piece limit.
      if (vad) vad_ = std::make_unique<sherpa::Vad>(*vad, static_cast<float>(PIECE_MAX_SECONDS - 1.0));
      model_.hold(std::move(recognizer), device, compute);
      return;
    } catch (const std::exception& e) {
      // With local_only, missing-file errors end the loop at once. Any other error is logged and
      // the next pair is tried, and the last message ends up in the final TranscriptionError.
      if (local_only && looks_like_missing_files(e)) throw;
      log.warning("Modell nicht mit {}/{} ladbar: {}", device, compute, e.what());
      last = e.what();
    }
  }
  throw TranscriptionError(fmt::format("Modell konnte nicht geladen werden: {}", last));
}

void WhisperEngine::load(bool allow_download) {
  // Already loaded: returns without building anything.
  if (model_.is_loaded()) return;
  const auto t0 = std::chrono::steady_clock::now();
  try {
    build_(true);
  } catch (const TranscriptionError&) {
    // The files are there but do not load: the cause is what helps, a download would not change it.
    throw;
  } catch (const std::exception&) {
    if (!allow_download) {
      const auto damage = damaged();
      // The original error is nested inside ModelNotAvailable, whose message names the zero-byte
      // files when damaged() finds any.
      std::throw_with_nested(ModelNotAvailable(
          damage.empty() ? fmt::format("Das Modell '{}' liegt nicht im lokalen Cache.", name())
                         : damage + " Bitte das Modell neu herunterladen oder aus einer Datei einspielen."));
    }
    if (!sherpa::find_runtime()) throw ModelNotAvailable(std::string(NOT_INSTALLED));
    log.info("Modell '{}' wird einmalig heruntergeladen ...", name());
    download_({});
    // The second build runs with local_only false. Any remaining failure, missing files included,
    // becomes a TranscriptionError once every pair has been tried.
    build_(false);
  }
  log.info("Modell '{}' geladen ({}) in {:.1f} s", name(), backend(), seconds_since(t0));
}

void WhisperEngine::ensure_downloaded(const DownloadProgress& progress) {
  // Downloads only when something is missing, then loads in either case, so a normal return leaves
  // the model loaded.
  if (!is_downloaded()) {
    if (!sherpa::find_runtime()) throw ModelNotAvailable(std::string(NOT_INSTALLED));
    download_(progress);
  }
  load(true);
}

void WhisperEngine::unload() {
  model_.drop();
  // Both the recognizer and the VAD are released, and the next load rebuilds both.
  vad_.reset();
}

std::string WhisperEngine::decode_piece_(std::span<const float> piece, std::string* lang) {
  // An empty piece is not decoded and adds an empty text, which join_segments drops.
  if (piece.empty()) return {};
  auto d = model_.recognizer().decode(audio_prep::padded_to_window(piece, TAIL_PADDING_FRAMES),
                                      audio_prep::SAMPLERATE);
  // The language comes from the first piece that reports one. Later pieces never overwrite it, and
  // an empty report leaves it open for the next piece.
  if (lang && lang->empty()) *lang = d.lang;
  return d.text;
}

void WhisperEngine::warmup() {
  if (!model_.is_loaded()) return;
  const std::vector<float> silence(8000, 0.0f);
  decode_piece_(silence, nullptr);    // encoder and its kernels
  if (vad_) vad_->segments(silence);  // the voice-activity model
}

Transcript WhisperEngine::transcribe(std::span<const float> samples, double samplerate,
                                     const TranscribeProgress& progress) {
  model_.recognizer();  // throws without a model
  const auto audio = audio_prep::resample_to_16k(samples, samplerate);
  const double audio_seconds = static_cast<double>(audio.size()) / audio_prep::SAMPLERATE;
  const auto t0 = std::chrono::steady_clock::now();
  // beam_size has no effect on decoding here. A value above 1 is only logged.
  if (beam_size() > 1) log.debug("Strahlbreite {} nicht verfügbar, es wird gierig dekodiert", beam_size());

  // Pieces of at most PIECE_MAX_SECONDS, each with the time (in samples) where it ends.
  const auto max_samples = static_cast<std::size_t>(PIECE_MAX_SECONDS * audio_prep::SAMPLERATE);
  std::vector<std::pair<std::vector<float>, std::size_t>> pieces;
  if (vad_) {
    std::vector<float> current;
    std::size_t current_end = 0;
    // Stores the collected samples with the end position of their last segment and starts a new
    // piece. Empty pieces are never stored.
    auto flush = [&] {
      if (!current.empty()) pieces.emplace_back(std::move(current), current_end);
      current.clear();
    };
    for (auto& seg : vad_->segments(audio)) {
      // Negative segment starts are clamped to 0 so that end positions stay unsigned.
      const auto start = static_cast<std::size_t>(std::max<int64_t>(0, seg.start));
      // A segment longer than the limit closes the current piece and is split on its own. Each
      // part ends at the segment start plus its split end.
      if (seg.samples.size() > max_samples) {
        flush();
        for (const auto& [b, e] : audio_prep::split_pieces(seg.samples, max_samples))
          pieces.emplace_back(std::vector<float>(seg.samples.begin() + b, seg.samples.begin() + e),
                              start + e);
        continue;
      }
      // Short segments are concatenated without the silence between them until the next one would
      // overflow. For example, segments of 40% and 50% of the limit share a piece, and a following
      // 20% segment starts a new one.
      if (current.size() + seg.samples.size() > max_samples) flush();
      current.insert(current.end(), seg.samples.begin(), seg.samples.end());
      current_end = start + seg.samples.size();
    }
    flush();
  } else {
    // Without VAD the whole audio is split, and each end position is the split end itself.
    for (const auto& [b, e] : audio_prep::split_pieces(audio, max_samples))
      pieces.emplace_back(std::vector<float>(audio.begin() + b, audio.begin() + e), e);
  }

  std::vector<std::string> texts;
  std::string lang;
  for (const auto& [piece, end] : pieces) {
    texts.push_back(decode_piece_(piece, &lang));
    // Progress is the piece end divided by the audio length, which equals end / audio.size(),
    // clamped to 1. Nothing is reported for empty audio.
    if (progress && audio_seconds > 0)
      progress(std::min(1.0, static_cast<double>(end) / audio_prep::SAMPLERATE / audio_seconds));
  }
  Transcript t;
  t.text = join_segments(texts);
  // "?" marks that no piece reported a language. The probability is not computed and stays 0.
  t.language = lang.empty() ? "?" : lang;
  t.language_probability = 0.0;
  t.audio_seconds = audio_seconds;
  t.compute_seconds = seconds_since(t0);
  return t;
}

}  // namespace wortfang
