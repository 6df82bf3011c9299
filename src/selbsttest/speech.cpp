// Diagnostic commands for recognition: the machine report, the transcription of a WAV file with the
// configured engine, and the trial load of a model that the engines run in a child process.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands.h"
#include "wav_input.h"
#include "wortfang/config/config.h"
#include "wortfang/speech/engines.h"
#include "wortfang/speech/hardware.h"
#include "wortfang/speech/sherpa.h"

namespace wortfang::selbsttest {

namespace {

constexpr std::uintmax_t RIFF_MAX_BYTES = 0xFFFFFFFFull + 8;

Config load_config(const Options& opt) {
  return opt.config_path.empty() ? Config::load() : Config::load(opt.config_path);
}

int report_command(const Options& opt) {
  const auto cfg = load_config(opt);
  const auto rechner = hardware::messen(cfg.model_cache());
  const auto installiert = engines::available();
  try {
    for (const auto& line : hardware::bericht(rechner, installiert)) std::printf("%s\n", line.c_str());
  } catch (const KeineEngine& e) {
    std::printf("Keine Empfehlung: %s\n", e.what());
  }
  std::printf("Installierte Engines: %s\n",
              installiert.empty() ? "keine" : fmt::format("{}", fmt::join(installiert, ", ")).c_str());
  return 0;
}

int transcribe_command(const Options& opt) {
  if (opt.args.size() != 1) {
    std::fprintf(stderr, "Aufruf: wortfang-selbsttest --transcribe DATEI.wav\n");
    return 2;
  }
  std::ifstream in(opt.args[0], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "Datei nicht lesbar: %s\n", opt.args[0].c_str());
    return 1;
  }
  std::optional<WavAudio> audio;
  try {
    // A RIFF file cannot be larger than its 32-bit size field allows; a larger one is not read in.
    std::error_code ec;
    if (std::filesystem::file_size(opt.args[0], ec) > RIFF_MAX_BYTES && !ec)
      throw WavError("Die Datei ist größer, als eine WAV-Datei sein kann.");
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    audio = read_wav(bytes);
  } catch (const WavError& e) {
    std::fprintf(stderr, "Keine lesbare WAV-Datei (PCM oder 32-Bit-Gleitkomma): %s\n%s\n",
                 opt.args[0].c_str(), e.what());
    return 1;
  }
  const auto cfg = load_config(opt);
  auto engine = engines::build(cfg);
  std::printf("Engine: %s\n", engines::describe(cfg).c_str());
  if (!engine->is_downloaded() && cfg.model.auto_download) {
    engine->ensure_downloaded([](std::uint64_t loaded, std::uint64_t total) {
      std::printf("\rDownload: %llu / %llu MB", static_cast<unsigned long long>(loaded / 1048576),
                  static_cast<unsigned long long>(total / 1048576));
      std::fflush(stdout);
    });
    std::printf("\n");
  }
  engine->load(cfg.model.auto_download);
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
    {"--report", "--report                 Rechner-Bericht und installierte Engines", report_command}};
const Registration transcribe{{"--transcribe",
                               "--transcribe DATEI.wav  Datei mit der eingestellten Engine erkennen",
                               transcribe_command}};
const Registration probe{
    {sherpa::PROBE_COMMAND, "--modell-pruefen ...    (intern) Probeladen eines Modells", probe_command}};

}  // namespace

}  // namespace wortfang::selbsttest
