/*
 * Checks a model's files, then wraps the runtime's offline recogniser and its voice-activity
 * detector as Recognizer and Vad. Each constructor checks files, loads the runtime and has
 * ensure_loadable trial-load the model in a child. Only then does it create the native handle that
 * its Impl holds. decode opens a fresh stream per call, so calls share only the recogniser handle.
 * Vad offers a one-shot segments pass that resets first, and an incremental accept that keeps its
 * state until reset.
 */
#include "wortfang/speech/sherpa.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "wortfang/base/text_helpers.h"
#include "wortfang/base/utf8.h"
#include "wortfang/speech/sherpa_binding.h"

// The recogniser and voice detection on the runtime, and the checks a model passes before the
// library ever sees it.
namespace wortfang::sherpa {
namespace fs = std::filesystem;

namespace {

constexpr std::array<const char*, 99> WHISPER_LANGUAGES{
    "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt",  "tr", "pl", "ca", "nl", "ar", "sv", "it", "id",
    "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro",  "da", "hu", "ta", "no", "th", "ur", "hr", "bg",
    "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv",  "bn", "sr", "az", "sl", "kn", "et", "mk", "br",
    "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw",  "gl", "mr", "pa", "si", "km", "sn", "yo", "so",
    "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi",  "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt",
    "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su"};

// An empty path, a non-regular file, a zero-byte file or a filesystem error all raise
// MissingFiles; the error_code overloads keep filesystem_error from escaping instead.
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
  // Only the last 4096 bytes are read: a 10000-byte file is read from offset 5904, a 100-byte file
  // from 0.
  const std::streamoff start = std::max<std::streamoff>(0, size - 4096);
  in.seekg(start);
  std::string tail(static_cast<std::size_t>(size - start), '\0');
  in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r' || tail.back() == ' ')) tail.pop_back();
  // Once trailing newlines, carriage returns and blanks are stripped, the answer is what follows
  // the last newline, or the whole tail if it has none.
  const auto nl = tail.rfind('\n');
  return nl == std::string::npos ? tail : tail.substr(nl + 1);
}

// One line of a Whisper tokens file as its export writes it: the token's bytes in base64, a blank,
// the id.
bool whisper_token_line(std::string_view line) {
  const auto blank = line.find(' ');
  // Splits at the first blank and needs text on both sides, so "abc= 12" passes while " 12",
  // "abc=" and "abc= " fail; a second blank lands in the id and fails the digit test.
  if (blank == 0 || blank == std::string_view::npos || blank + 1 == line.size()) return false;
  const auto token = line.substr(0, blank), id = line.substr(blank + 1);
  // Bytes go in as unsigned char, so values above 127 never reach isalnum or isdigit as negative
  // numbers.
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
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;  // the library skips empty lines
    if (!whisper_token_line(line))
      throw RuntimeError(
          fmt::format("Die Datei {} ist beschädigt (Zeile {}).", p.filename().string(), number));
    ++tokens;
  }
  // A file that cannot be read, or holds only blank lines, yields zero tokens and fails here.
  if (in.bad() || tokens == 0)
    throw RuntimeError(fmt::format("Die Datei {} enthält keine lesbaren Einträge.", p.filename().string()));
}

}  // namespace

// ---------------------------------------------------------------- checks before the library

bool is_whisper_language(const std::string& code) {
  return std::find(WHISPER_LANGUAGES.begin(), WHISPER_LANGUAGES.end(), code) != WHISPER_LANGUAGES.end();
}

// Runs every check before the runtime sees the files. The joiner and the <blk> test apply only to
// NeMo transducers. Any other kind is checked as Whisper, and an empty language skips the language
// test.
void precheck(const ModelSpec& spec) {
  require_file(spec.encoder);
  require_file(spec.decoder);
  if (spec.kind == ModelKind::NemoTransducer) require_file(spec.joiner);
  require_file(spec.tokens);
  if (!spec.vad_model.empty()) require_file(spec.vad_model);
  if (spec.kind == ModelKind::NemoTransducer) {
    // Without <blk> as the last symbol the library ends the process instead of reporting.
    const auto line = last_line(spec.tokens);
    // Compares only the symbol before the first blank: a last line "<blk> 1024" passes, "<unk>
    // 1024" fails.
    if (line.substr(0, line.find(' ')) != "<blk>")
      throw RuntimeError(
          fmt::format("Die Datei {} endet nicht mit dem Symbol <blk>.", spec.tokens.filename().string()));
  } else {
    if (!spec.language.empty() && !is_whisper_language(spec.language))
      throw RuntimeError(fmt::format("Whisper kennt die Sprache '{}' nicht.", spec.language));
    check_whisper_tokens(spec.tokens);
  }
}

// ---------------------------------------------------------------- recogniser

struct Recognizer::Impl {
  RecognizerPtr handle;
};

// c holds only c_str() pointers into these locals and into spec, so both must live until the
// create_recognizer call below has run.
RecognizerPtr create_recognizer(const ModelSpec& spec) {
  const auto& a = api();
  abi::RecognizerConfig c;
  std::memset(&c, 0, sizeof c);  // zero fields take the library's defaults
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
  // Decoding is always greedy, whatever beam size the caller configured.
  c.decoding_method = "greedy_search";
  RecognizerPtr r(a.create_recognizer(&c));
  if (!r)
    throw RuntimeError(
        fmt::format("Die Laufzeit hat das Modell in {} abgelehnt.", spec.encoder.parent_path().string()));
  return r;
}

// load_runtime must come before ensure_loadable, which hands the loaded runtime's directory to the
// child. The trial must succeed before this process creates the recogniser itself.
Recognizer::Recognizer(const ModelSpec& spec) : impl_(std::make_unique<Impl>()) {
  precheck(spec);
  load_runtime();
  ensure_loadable(spec);
  impl_->handle = create_recognizer(spec);
}

Recognizer::~Recognizer() = default;
Recognizer::Recognizer(Recognizer&&) noexcept = default;
Recognizer& Recognizer::operator=(Recognizer&&) noexcept = default;

// Feeds all samples to a new stream in one call and decodes synchronously; a null result or a null
// text leaves the Decoded fields empty.
Decoded Recognizer::decode(std::span<const float> samples, int32_t samplerate) const {
  const auto& a = api();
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

// Speech probability 0.5, speech kept from 0.25 s, ended by 0.5 s of silence, judged in 512-sample
// windows at 16 kHz; max_speech_seconds caps a single segment.
VadPtr create_vad(const fs::path& model, float max_speech_seconds) {
  const auto& a = api();
  abi::VadConfig c;
  std::memset(&c, 0, sizeof c);
  const std::string file = model.string();
  c.silero.model = file.c_str();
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

// A spec with only vad_model set makes ensure_loadable trial-load just the detector. Its signature
// equals the one recorded when a recogniser trial already included this detector, so that case
// runs no second child.
Vad::Vad(const fs::path& model, float max_speech_seconds) : impl_(std::make_unique<Impl>()) {
  require_file(model);
  load_runtime();
  ModelSpec probe;
  probe.kind = ModelKind::Whisper;
  probe.vad_model = model;
  ensure_loadable(probe);
  impl_->handle = create_vad(model, max_speech_seconds);
}

Vad::~Vad() = default;
Vad::Vad(Vad&&) noexcept = default;
Vad& Vad::operator=(Vad&&) noexcept = default;

// Resets the detector, feeds 512-sample windows and drains finished segments after each, then
// flushes so trailing speech is returned too. For example, 1300 samples go in as 512, 512 and 276.
// Segment samples are copied before vad_pop.
std::vector<Segment> Vad::segments(std::span<const float> samples) {
  const auto& a = api();
  const void* v = impl_->handle.get();
  a.vad_reset(v);
  std::vector<Segment> out;
  auto drain = [&] {
    while (!a.vad_empty(v)) {
      SegmentPtr seg(a.vad_front(v));
      if (seg && seg->n > 0)
        out.push_back({seg->start, std::vector<float>(seg->samples, seg->samples + seg->n)});
      a.vad_pop(v);
    }
  };
  constexpr std::size_t WINDOW = 512;
  for (std::size_t i = 0; i < samples.size(); i += WINDOW) {
    const auto n = std::min(WINDOW, samples.size() - i);
    a.vad_accept(v, samples.data() + i, static_cast<int32_t>(n));
    drain();
  }
  a.vad_flush(v);
  drain();
  return out;
}

void Vad::reset() {
  api().vad_reset(impl_->handle.get());
}

// No reset and no flush here: speech still running stays inside the detector for the next call.
// Ranges are [start, start + n) in the detector's own sample positions, and an empty span only
// drains.
std::vector<std::pair<int64_t, int64_t>> Vad::accept(std::span<const float> samples) {
  const auto& a = api();
  const void* v = impl_->handle.get();
  std::vector<std::pair<int64_t, int64_t>> out;
  if (!samples.empty()) a.vad_accept(v, samples.data(), static_cast<int32_t>(samples.size()));
  while (!a.vad_empty(v)) {
    SegmentPtr seg(a.vad_front(v));
    if (seg && seg->n > 0) out.emplace_back(seg->start, seg->start + seg->n);
    a.vad_pop(v);
  }
  return out;
}

bool Vad::detected() const {
  return api().vad_detected(impl_->handle.get()) != 0;
}

}  // namespace wortfang::sherpa
