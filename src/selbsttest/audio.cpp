// Diagnostic commands for the microphone: the device list and a test recording with its verdict.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "commands.h"
#include "wortfang/audio/recorder.h"
#include "wortfang/audio/wav.h"
#include "wortfang/base/atomic_file.h"
#include "wortfang/base/utf8.h"
#include "wortfang/config/config.h"

namespace wortfang::selbsttest {

namespace {

// Finding no device counts as a failure (exit 1). For each device, the line shows the spec string
// that audio.device accepts.
int devices_command(const Options&) {
  auto devices = list_input_devices_detailed();
  if (devices.empty()) {
    std::printf("Keine Eingabegeräte gefunden.\n");
    return 1;
  }
  std::printf("Eingabegeräte:\n");
  for (const auto& d : devices) {
    std::printf("  [%d] %s\n      Kanäle: %d, Host-API: %s\n      Eintrag für audio.device: \"%s\"\n",
                d.index, d.name.c_str(), d.channels, d.hostapi.empty() ? "unbekannt" : d.hostapi.c_str(),
                device_spec(d).c_str());
  }
  auto standard = default_input_device();
  // A default device that tests false is reported as "keines", and the exit status stays 0.
  std::printf("Standardgerät: %s\n", standard ? describe_device(standard).c_str() : "keines");
  return 0;
}

// A failed write leaves nothing half done.
void write_wav_file(const std::filesystem::path& file, const Recording& rec) {
  try {
    replace_file_atomically(file, wav_bytes_pcm16(rec.samples, rec.samplerate));
  } catch (const std::filesystem::filesystem_error&) {
    throw std::runtime_error(fmt::format("'{}' konnte nicht geschrieben werden.", file.string()));
  }
}

int record_command(const Options& opt) {
  double seconds = 8.0;
  std::optional<std::string> device;
  std::optional<std::filesystem::path> save;
  // Options may come in any order. Every other argument is read as the length, and the last one
  // wins; a trailing "--device" or "--save" with no value is also treated as a length and
  // rejected.
  for (std::size_t i = 0; i < opt.args.size(); ++i) {
    const std::string& a = opt.args[i];
    if (a == "--device" && i + 1 < opt.args.size()) {
      device = opt.args[++i];
    } else if (a == "--save" && i + 1 < opt.args.size()) {
      save = path_from_utf8(opt.args[++i]);
    } else {
      std::size_t used = 0;
      // used counts the characters stod consumed, so "5s" (1 of 2) is rejected, while a throw on
      // "abc" leaves used at 0.
      try {
        seconds = std::stod(a, &used);
      } catch (const std::exception&) {
        used = 0;
      }
      // The test is negated so that a NaN from "nan" fails it as well.
      if (used != a.size() || !(seconds > 0 && seconds <= 3600)) {
        std::fprintf(stderr, "Ungültige Angabe: '%s' (erwartet: Sekunden zwischen 0 und 3600)\n", a.c_str());
        return 2;
      }
    }
  }

  Config cfg = Config::load(path_from_utf8(opt.config_path));
  // A --device given on the command line overrides the configured device; an empty spec means the
  // standard device.
  const std::string spec = device.value_or(cfg.audio.device);
  // The recorder is given the larger of the configured limit and the requested length.
  Recorder recorder(cfg.audio.samplerate, spec, std::max(cfg.audio.max_seconds, seconds));
  std::printf("Aufnahme von %s für %.1f s bei %lld Hz - bitte sprechen ...\n",
              spec.empty() ? "Standardgerät" : spec.c_str(), seconds,
              static_cast<long long>(cfg.audio.samplerate));
  // Flushed so that the prompt shows before the blocking sleep even when stdout goes to a pipe.
  std::fflush(stdout);
  recorder.start();
  // The recording lasts exactly as long as this thread sleeps.
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  Recording rec = recorder.stop();

  std::printf("Dauer: %.2f s\nSpitzenpegel: %.4f\nEffektivwert: %.4f\n", rec.duration, rec.peak,
              rms_level(rec.samples));
  std::printf("Abstand Sprache zu Rauschen je Band:\n");
  auto snr = band_snr_db(rec.samples, rec.samplerate);
  for (std::size_t i = 0; i < SPEECH_BANDS.size(); ++i) {
    // The band values are indexed like SPEECH_BANDS; an infinite value means the pauses held no
    // noise.
    if (std::isinf(snr[i]))
      std::printf("  %5.0f-%5.0f Hz: kein Rauschen in den Pausen\n", SPEECH_BANDS[i].first,
                  SPEECH_BANDS[i].second);
    else
      std::printf("  %5.0f-%5.0f Hz: %7.1f dB\n", SPEECH_BANDS[i].first, SPEECH_BANDS[i].second, snr[i]);
  }
  auto verdict = microphone_verdict(rec.samples, rec.samplerate);
  std::printf("Urteil: %s - %s\n", verdict.usable ? "brauchbar" : "nicht brauchbar", verdict.text.c_str());
  if (save) {
    // Saving comes after the verdict. A write failure throws, and main turns that into exit 1 even
    // for a usable microphone.
    write_wav_file(*save, rec);
    std::printf("Gespeichert: %s\n", save->string().c_str());
  }
  // Scripts that check a microphone read the verdict from the exit code.
  return verdict.usable ? 0 : 1;
}

// Static objects add their commands to registry() during static initialisation, before main reads
// it.
const Registration devices_registration(
    {"--devices", "", "Eingabegeräte mit Index, Kanälen, Host-API und Eintrag für audio.device",
     devices_command});
const Registration record_registration({"--record", "[SEKUNDEN] [--device SPEC] [--save DATEI.wav]",
                                        "Probeaufnahme (Standard 8 s) mit Pegel und Urteil", record_command});

}  // namespace

}  // namespace wortfang::selbsttest
