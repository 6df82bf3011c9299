/*
 * Decides whether a model may load in this process, and otherwise proves it in a child first.
 * ensure_loadable hashes the runtime version, model kind, each file's path, size and write time,
 * and the language, provider and tail setting into a signature. A signature found in the
 * process-wide set or in the marker file beside the model skips the trial. Otherwise the probe
 * program gets PROBE_COMMAND, the runtime directory and the spec as key=value arguments.
 * probe_main parses these back and loads and exercises the model, and only a zero exit records the
 * signature.
 */
#include "wortfang/speech/sherpa.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
#include "wortfang/platform/process.h"
#include "wortfang/platform/sha256.h"
#include "wortfang/speech/sherpa_binding.h"

// The trial load: a model that never loaded here is first loaded by a child process, so that a
// runtime that ends its process on a bad model ends the child, not us.
namespace wortfang::sherpa {
namespace fs = std::filesystem;

namespace {

auto log = logging::get_logger("sherpa");

// Guards g_probe_override and g_known_good only; marker I/O and the child run happen outside it,
// so two threads can probe the same model at once.
std::mutex g_mutex;
fs::path g_probe_override;
std::unordered_set<std::string> g_known_good;

// A changed size or write time gives a new stamp and so a new trial; an empty path stamps as "-".
// If the write-time lookup reports an error, the path as given replaces the canonical one.
std::string file_stamp(const fs::path& p) {
  if (p.empty()) return "-";
  std::error_code ec;
  const auto canon = fs::weakly_canonical(p, ec);
  const auto size = fs::file_size(p, ec);
  const auto time = fs::last_write_time(p, ec).time_since_epoch().count();
  return fmt::format("{}|{}|{}", (ec ? p : canon).string(), size, time);
}

// The thread count is not part of the text, so changing only threads reuses an earlier trial.
std::string signature(const ModelSpec& s) {
  std::string text =
      fmt::format("{}\n{}\n", RUNTIME_VERSION, s.kind == ModelKind::Whisper ? "whisper" : "nemo");
  for (const auto* p : {&s.encoder, &s.decoder, &s.joiner, &s.tokens, &s.vad_model})
    text += file_stamp(*p) + "\n";
  text += fmt::format("{}\n{}\n{}\n", s.language, s.provider, s.tail_paddings);
  return platform::sha256_hex(text);
}

// The marker lives in the encoder's folder, or the detector's for a detector-only spec, so
// replacing that folder drops its record.
fs::path marker_file(const ModelSpec& s) {
  const auto& anchor = s.encoder.empty() ? s.vad_model : s.encoder;
  return anchor.parent_path() / PROBE_MARKER;
}

// Keeps only 64-character lines, the length of a SHA-256 hex digest; other lines vanish on the
// next write, and a missing marker gives an empty set.
std::set<std::string> read_marker(const fs::path& marker) {
  std::set<std::string> lines;
  std::ifstream in(marker);
  for (std::string line; std::getline(in, line);)
    if (line.size() == 64) lines.insert(line);
  return lines;
}

// The set keeps signatures sorted and unique. An unwritable folder only means the trial runs again
// next time, so the error is logged at debug level and dropped.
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

// Takes the last non-blank line of the child's output, since the runtime's final message is what
// known_failure matches.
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
  // Takes the last quoted name before the phrase. In "'model_type' does not exist in the
  // metadata", close is the quote after model_type and open the one before it, giving model_type.
  // With fewer than two quotes the key shows as "?".
  constexpr std::string_view missing = "does not exist in the metadata";
  if (const auto at = line.find(missing); at != std::string::npos) {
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

// ---------------------------------------------------------------- argument form

std::vector<std::string> ModelSpec::to_args() const {
  // Empty fields are written as "key=", so from_args gets every key back.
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

// Only the first '=' splits, so "vad=a=b" gives "a=b". Entries without '=' and unknown keys are
// ignored, and any kind but "whisper" becomes a NeMo transducer. Threads below 1, or text atoi
// reads as 0, become 1; negative tail paddings become 0.
ModelSpec ModelSpec::from_args(const std::vector<std::string>& args) {
  ModelSpec s;
  for (const auto& a : args) {
    const auto eq = a.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = a.substr(0, eq), value = a.substr(eq + 1);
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

// ---------------------------------------------------------------- trial load in a child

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

// Cheapest check first: the in-memory set under the lock, then the marker file, and only then a
// child run.
void ensure_loadable(const ModelSpec& spec) {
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
  // Points the child at the directory this process loaded the runtime from, so both test the same
  // library.
  const auto runtime_dir = loaded_runtime_dir();
  if (!runtime_dir.empty()) argv.push_back("runtime=" + runtime_dir.string());
  for (auto& a : spec.to_args()) argv.push_back(std::move(a));

  const auto t0 = std::chrono::steady_clock::now();
  using End = platform::ChildRun::End;
  const auto r = platform::run_child(argv, 600.0);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (r.end == End::no_channel) throw RuntimeError("Prüfprozess konnte nicht gestartet werden (pipe).");
  if (r.end == End::not_started)
    throw RuntimeError(fmt::format("Prüfprogramm {} konnte nicht gestartet werden: {}", argv[0], r.reason));
  if (r.end == End::timed_out) throw RuntimeError("Die Probe des Modells hat nach 600 s nicht geantwortet.");
  // Anything but a normal exit with code 0 counts as failure; for a signalled child r.code holds
  // the signal number.
  if (r.end != End::exited || r.code != 0) {
    const auto line = last_output_line(r.output);
    const std::string how =
        r.end == End::signalled ? fmt::format("Signal {}", r.code) : fmt::format("Code {}", r.code);
    // A recognised runtime message becomes the German explanation, and the raw line goes only to
    // the log. Otherwise the raw line is appended to the generic message.
    if (const auto german = known_failure(line, spec)) {
      log.warning("{} (Probe endete mit {}: {})", *german, how, line);
      throw RuntimeError(*german);
    }
    throw RuntimeError(
        fmt::format("Die Probe des Modells endete mit {}{}{}", how, line.empty() ? "" : ": ", line));
  }
  log.debug("Modell in eigenem Prozess geprüft in {:.1f} s", secs);
  std::string vad_sig;
  // Built exactly like the probe spec in Vad's constructor, so that constructor finds it here. It
  // is kept in memory only, never in the marker file.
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
  write_marker(marker, std::move(lines), sig);
}

// Runs in the child. A runtime= argument (the 8 is its length) replaces the library search
// directories before load_runtime. The recogniser passes precheck and decodes 8000 zero samples,
// half a second at 16 kHz, and the detector takes the same silence and is flushed. A runtime that
// ends its process on the model does so here. "ok" and 0 mean success; 3 means no stream could be
// created.
int probe_main(const std::vector<std::string>& args) {
  std::vector<std::string> rest;
  for (const auto& a : args) {
    if (a.rfind("runtime=", 0) == 0)
      set_search_dirs({fs::path(a.substr(8))});
    else
      rest.push_back(a);
  }
  const auto spec = ModelSpec::from_args(rest);
  load_runtime();
  const std::vector<float> silence(8000, 0.0f);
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
    auto vad = create_vad(spec.vad_model, 20.0f);
    api().vad_accept(vad.get(), silence.data(), static_cast<int32_t>(silence.size()));
    api().vad_flush(vad.get());
  }
  std::printf("ok\n");
  return 0;
}

}  // namespace wortfang::sherpa
