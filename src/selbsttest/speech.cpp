// Diagnostic commands for recognition: the machine report, the transcription of a WAV file with the
// configured engine, and the trial load of a model that the engines run in a child process.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands.h"
#include "wav_input.h"
#include "wortfang/base/os.h"
#include "wortfang/base/text_helpers.h"
#include "wortfang/base/utf8.h"
#include "wortfang/config/config.h"
#include "wortfang/speech/engines.h"
#include "wortfang/speech/hardware.h"
#include "wortfang/speech/sherpa.h"

namespace wortfang::selbsttest {

namespace {

constexpr std::uintmax_t RIFF_MAX_BYTES = 0xFFFFFFFFull + 8;

Config load_config(const Options& opt) {
  return opt.config_path.empty() ? Config::load() : Config::load(path_from_utf8(opt.config_path));
}

// The machine report under headings: its first lines describe the machine, the rest what the
// check-up would choose for each preference (the setting model.preference), with their hints.
void print_report(const std::vector<std::string>& lines) {
  std::printf("Rechner:\n");
  bool choices = false;
  for (const auto& line : lines) {
    const bool preference =
        std::any_of(hardware::PRAEFERENZEN.begin(), hardware::PRAEFERENZEN.end(),
                    [&](const auto& p) { return line.starts_with(std::string(p) + " "); });
    if (preference && !choices) {
      std::printf("Empfohlene Spracherkennung je Vorliebe (Einstellung model.preference):\n");
      choices = true;
    }
    // Continuation lines are indented to stand under the choice; the machine's need no such room.
    std::printf("  %s\n", choices ? line.c_str() : std::string(ascii::trim(line)).c_str());
  }
}

int report_command(const Options& opt) {
  const auto cfg = load_config(opt);
  const auto rechner = hardware::messen(cfg.model_cache());
  const auto installiert = engines::available();
  try {
    print_report(hardware::bericht(rechner, installiert));
  } catch (const KeineEngine& e) {
    std::printf("Keine Empfehlung: %s\n", e.what());
  }
  // "Installed" said nothing about the model: an engine is only usable with its model on disk.
  std::vector<std::string> bereit;
  std::printf("Spracherkennung in dieser Installation:\n");
  for (const auto& engine : installiert) {
    Config copy = cfg;
    copy.model.engine = engine;
    bool present = false;
    try {
      present = engines::build(copy)->is_downloaded();
    } catch (const std::exception&) {
      present = false;
    }
    std::printf("  Modell %s: %s\n", engines::describe(copy).c_str(), present ? "vorhanden" : "fehlt");
    if (present) bereit.push_back(engine);
  }
  std::printf("  Laufzeit der Spracherkennung: %s\n", installiert.empty() ? "fehlt" : "vorhanden");
  std::printf("  Engines mit vorhandenem Modell: %s\n",
              bereit.empty() ? "keine" : fmt::format("{}", fmt::join(bereit, ", ")).c_str());
  return 0;
}

// On a terminal one line counts up in place. Into a pipe or file that line would run together, so
// there each step of a tenth (and the end) is a line of its own.
class Progress {
 public:
  explicit Progress(const char* what) : what_(what), terminal_(os::stdout_is_terminal()) {}
  void operator()(std::uint64_t loaded, std::uint64_t total) {
    const auto mb = [](std::uint64_t bytes) { return static_cast<unsigned long long>(bytes / 1048576); };
    if (terminal_) {
      std::printf("\r%s: %llu / %llu MB", what_, mb(loaded), mb(total));
      shown_ = true;
    } else {
      const int tenth = total > 0 ? static_cast<int>(std::min<std::uint64_t>(loaded * 10 / total, 10)) : 0;
      if (tenth <= last_tenth_) return;
      last_tenth_ = tenth;
      std::printf("%s: %llu / %llu MB\n", what_, mb(loaded), mb(total));
    }
    std::fflush(stdout);
  }
  // Ends the counting line on a terminal, so that what follows starts on a line of its own.
  void finish() {
    if (shown_) std::printf("\n");
    shown_ = false;
  }

 private:
  const char* what_;
  bool terminal_;
  bool shown_ = false;
  int last_tenth_ = -1;
};

int install_model_command(const Options& opt) {
  if (opt.args.size() != 1) {
    std::fprintf(stderr, "Aufruf: wortfang-selbsttest --install-model ARCHIV.tar.bz2\n");
    return 2;
  }
  const auto cfg = load_config(opt);
  std::printf("Modell: %s\n", engines::describe(cfg).c_str());
  Progress progress("Prüfen");
  try {
    const auto dir = engines::import_model(cfg, path_from_utf8(opt.args[0]), std::ref(progress));
    progress.finish();
    std::printf("Modell eingespielt: %s\n", dir.string().c_str());
  } catch (const std::exception& e) {
    progress.finish();
    std::fflush(stdout);
    std::fprintf(stderr, "Modell nicht eingespielt: %s\n", e.what());
    return 1;
  }
  return 0;
}

int transcribe_command(const Options& opt) {
  std::vector<std::string> args = opt.args;
  const auto flag = std::find(args.begin(), args.end(), "--download");
  const bool download = flag != args.end();
  if (download) args.erase(flag);
  if (args.size() != 1) {
    std::fprintf(stderr, "Aufruf: wortfang-selbsttest --transcribe DATEI.wav [--download]\n");
    return 2;
  }
  const std::string wav = args[0];
  const std::filesystem::path wav_path = path_from_utf8(wav);
  std::error_code status_error;
  const auto kind = std::filesystem::status(wav_path, status_error).type();
  if (kind == std::filesystem::file_type::not_found) {
    std::fprintf(stderr, "Datei nicht vorhanden: %s\n", wav.c_str());
    return 1;
  }
  if (kind == std::filesystem::file_type::directory) {
    std::fprintf(stderr, "Das ist ein Ordner, keine WAV-Datei: %s\n", wav.c_str());
    return 1;
  }
  std::ifstream in(wav_path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "Datei nicht lesbar: %s\n", wav.c_str());
    return 1;
  }
  std::optional<WavAudio> audio;
  try {
    // A RIFF file cannot be larger than its 32-bit size field allows; a larger one is not read in.
    std::error_code ec;
    if (std::filesystem::file_size(wav_path, ec) > RIFF_MAX_BYTES && !ec)
      throw WavError("Die Datei ist größer, als eine WAV-Datei sein kann.");
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    audio = read_wav(bytes);
  } catch (const WavError& e) {
    std::fprintf(stderr, "Keine lesbare WAV-Datei (PCM oder 32-Bit-Gleitkomma): %s\n%s\n", wav.c_str(),
                 e.what());
    return 1;
  }
  const auto cfg = load_config(opt);
  auto engine = engines::build(cfg);
  std::printf("Engine: %s\n", engines::describe(cfg).c_str());
  // A diagnosis must not start a download of hundreds of megabytes unasked.
  if (!engine->is_downloaded()) {
    if (!download) {
      // A folder whose files are there but empty is a damaged model, not a missing one.
      const auto damage = engine->damaged();
      std::fprintf(stderr,
                   "%s %s mit --download (%s) oder aus einer Datei einspielen mit --install-model "
                   "ARCHIV.tar.bz2.\n",
                   damage.empty() ? "Das Sprachmodell fehlt." : damage.c_str(),
                   damage.empty() ? "Herunterladen" : "Neu herunterladen", engines::describe(cfg).c_str());
      return 1;
    }
    Progress progress("Download");
    engine->ensure_downloaded(std::ref(progress));
    progress.finish();
  }
  engine->load(false);
  const auto t = engine->transcribe(audio->samples, audio->samplerate);
  std::printf("%s\n", t.text.c_str());
  std::printf(
      "%s\n",
      fmt::format("Transkribiert: {:.1f} s Audio in {:.1f} s ({}, Sprache {}, {} MB festgelegt, Spitze "
                  "{} MB, {} MB im System frei)",
                  t.audio_seconds, t.compute_seconds, engine->backend(), t.language,
                  hardware::eigener_festspeicher_mb(), hardware::eigene_speicherspitze_mb(),
                  hardware::freier_arbeitsspeicher_mb())
          .c_str());
  return 0;
}

int probe_command(const Options& opt) {
  return sherpa::probe_main(opt.args);
}

const Registration report{
    {"--report", "", "Rechner-Bericht und welche Modelle vorhanden sind", report_command}};
const Registration transcribe{
    {"--transcribe", "DATEI.wav [--download]",
     "Datei mit der eingestellten Engine erkennen (lädt das Modell nur mit --download)", transcribe_command}};
const Registration install_model{{"--install-model", "ARCHIV",
                                  "Modellarchiv aus einer Datei einspielen (ohne Netz)",
                                  install_model_command}};
const Registration probe{{sherpa::PROBE_COMMAND, "...", "Probeladen eines Modells", probe_command, true}};

}  // namespace

}  // namespace wortfang::selbsttest
