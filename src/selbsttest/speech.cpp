// Diagnostic commands for recognition: the machine report, the transcription of a WAV file with the
// configured engine, and the trial load of a model that the engines run in a child process.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands.h"
#include "wortfang/config/config.h"
#include "wortfang/speech/engines.h"
#include "wortfang/speech/hardware.h"
#include "wortfang/speech/sherpa.h"

namespace wortfang::selbsttest {

namespace {

struct Audio {
  double samplerate = 0;
  std::vector<float> samples;  // mono
};

std::uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24; }
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// RIFF/WAVE with PCM 8/16/24/32 bit or 32-bit float, any channel count (mixed to mono).
std::optional<Audio> read_wav(const std::string& bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < 12 || std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0) return std::nullopt;
  int format = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  std::size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    const std::uint32_t size = le32(b + pos + 4);
    const std::size_t body = pos + 8;
    const std::size_t avail = std::min<std::size_t>(size, bytes.size() - body);
    if (std::memcmp(b + pos, "fmt ", 4) == 0 && avail >= 16) {
      format = le16(b + body);
      channels = le16(b + body + 2);
      rate = le32(b + body + 4);
      bits = le16(b + body + 14);
      if (format == 0xFFFE && avail >= 26) format = le16(b + body + 24);
    } else if (std::memcmp(b + pos, "data", 4) == 0) {
      if (channels <= 0 || rate == 0 || bits % 8 != 0 || bits == 0) return std::nullopt;
      if (!(format == 1 || (format == 3 && bits == 32))) return std::nullopt;
      const std::size_t width = static_cast<std::size_t>(bits / 8), frame = width * static_cast<std::size_t>(channels);
      Audio a;
      a.samplerate = rate;
      a.samples.reserve(avail / frame);
      for (std::size_t f = body; f + frame <= body + avail; f += frame) {
        double sum = 0;
        for (int c = 0; c < channels; ++c) {
          const unsigned char* s = b + f + static_cast<std::size_t>(c) * width;
          double v = 0;
          if (format == 3) {
            float x;
            std::memcpy(&x, s, 4);
            v = x;
          } else if (bits == 8) {
            v = (s[0] - 128) / 128.0;
          } else {
            std::int64_t x = 0;
            for (std::size_t k = 0; k < width; ++k) x |= static_cast<std::int64_t>(s[k]) << (8 * k);
            const int shift = 64 - bits;
            x = (x << shift) >> shift;  // sign extension
            v = static_cast<double>(x) / static_cast<double>(std::int64_t{1} << (bits - 1));
          }
          sum += v;
        }
        a.samples.push_back(static_cast<float>(sum / channels));
      }
      return a;
    }
    pos = body + size + (size & 1);
  }
  return std::nullopt;
}

Config load_config(const Options& opt) { return opt.config_path.empty() ? Config::load() : Config::load(opt.config_path); }

int report_command(const Options& opt) {
  const auto cfg = load_config(opt);
  const auto rechner = hardware::messen(cfg.model_cache());
  const auto installiert = engines::available();
  try {
    for (const auto& line : hardware::bericht(rechner, installiert)) std::printf("%s\n", line.c_str());
  } catch (const KeineEngine& e) {
    std::printf("Keine Empfehlung: %s\n", e.what());
  }
  std::printf("Installierte Engines: %s\n", installiert.empty() ? "keine" : fmt::format("{}", fmt::join(installiert, ", ")).c_str());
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
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto audio = read_wav(bytes);
  if (!audio) {
    std::fprintf(stderr, "Keine lesbare WAV-Datei (PCM oder 32-Bit-Gleitkomma): %s\n", opt.args[0].c_str());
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
  std::printf("%s\n", fmt::format("Transkribiert: {:.1f} s Audio in {:.1f} s ({}, Sprache {}, {} MB festgelegt, Spitze "
                                  "{} MB, {} MB im System frei)",
                                  t.audio_seconds, t.compute_seconds, engine->backend(), t.language,
                                  hardware::eigener_festspeicher_mb(), hardware::eigene_speicherspitze_mb(),
                                  hardware::freier_arbeitsspeicher_mb())
                          .c_str());
  return 0;
}

int probe_command(const Options& opt) { return sherpa::probe_main(opt.args); }

const Registration report{{"--report", "--report                 Rechner-Bericht und installierte Engines", report_command}};
const Registration transcribe{
    {"--transcribe", "--transcribe DATEI.wav  Datei mit der eingestellten Engine erkennen", transcribe_command}};
const Registration probe{{sherpa::PROBE_COMMAND, "--modell-pruefen ...    (intern) Probeladen eines Modells", probe_command}};

}  // namespace

}  // namespace wortfang::selbsttest
