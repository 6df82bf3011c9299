/*
 * Turns the bytes of a RIFF/WAVE file into mono float samples. read_wav walks the chunks after the
 * 12-byte header, parse_format checks the fmt chunk, check_length bounds what the data chunk
 * claims before anything is allocated, and decode averages each frame's channels through
 * sample_at. The fmt chunk must come before data, and the first data chunk ends the walk. Every
 * rejection is a WavError with a German message.
 */
#include "wav_input.h"

#include <cmath>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "wortfang/base/text_helpers.h"

namespace wortfang::selbsttest {

namespace {

constexpr std::uint16_t FORMAT_PCM = 1, FORMAT_FLOAT = 3, FORMAT_EXTENSIBLE = 0xFFFE;

// The top byte is widened to 32 bits before its shift, because p[3] would otherwise be promoted to
// int, and a value of 0x80 or more shifted by 24 overflows int.
std::uint32_t le32(const unsigned char* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

struct Format {
  std::uint16_t tag = 0;
  unsigned channels = 0;
  std::uint32_t rate = 0;
  unsigned block_align = 0;
  unsigned bits = 0;
};

// Reads tag, channels, rate, block align and bits at offsets 0, 2, 4, 12 and 14, skipping the byte
// rate; the 16-byte minimum keeps every read inside the chunk.
Format parse_format(const unsigned char* body, std::uint32_t size) {
  if (size < 16) throw WavError(fmt::format("Der fmt-Block ist mit {} Byte zu kurz (mindestens 16).", size));
  Format f;
  f.tag = le16(body);
  f.channels = le16(body + 2);
  f.rate = le32(body + 4);
  f.block_align = le16(body + 12);
  f.bits = le16(body + 14);
  // The extensible form names the real format in the first two bytes of its sub-format.
  if (f.tag == FORMAT_EXTENSIBLE && size >= 26) f.tag = le16(body + 24);
  if (f.tag != FORMAT_PCM && f.tag != FORMAT_FLOAT)
    throw WavError(
        fmt::format("Das Datenformat {} wird nicht gelesen, nur PCM und 32-Bit-Gleitkomma.", f.tag));
  const bool pcm_bits = f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32;
  if ((f.tag == FORMAT_PCM && !pcm_bits) || (f.tag == FORMAT_FLOAT && f.bits != 32))
    throw WavError(
        fmt::format("{} Bit je Abtastwert werden nicht gelesen, nur PCM mit 8, 16, 24 oder 32 Bit und "
                    "Gleitkomma mit 32 Bit.",
                    f.bits));
  if (f.channels < 1 || f.channels > WAV_MAX_CHANNELS)
    throw WavError(fmt::format("{} Kanäle sind nicht plausibel (1 bis {}).", f.channels, WAV_MAX_CHANNELS));
  if (f.rate < WAV_MIN_RATE || f.rate > WAV_MAX_RATE)
    throw WavError(fmt::format("Eine Abtastrate von {} Hz ist nicht plausibel ({} bis {} Hz).", f.rate,
                               WAV_MIN_RATE, WAV_MAX_RATE));
  // Example: 2 channels at 24 bits give 6 bytes. Requiring block_align to equal this keeps the
  // stride in decode and the sample width in sample_at consistent.
  const unsigned frame = f.channels * (f.bits / 8);
  if (f.block_align != frame)
    throw WavError(fmt::format("Die Blockgröße {} passt nicht zu {} Kanälen mit {} Bit (erwartet {}).",
                               f.block_align, f.channels, f.bits, frame));
  return f;
}

// Scales each sample to roughly [-1, 1): 8-bit is unsigned around 128, the wider forms are signed,
// and non-finite floats count as silence.
double sample_at(const unsigned char* s, const Format& f) {
  if (f.tag == FORMAT_FLOAT) {
    float x;
    std::memcpy(&x, s, 4);
    return std::isfinite(x) ? x : 0.0;
  }
  switch (f.bits) {
    case 8:
      return (s[0] - 128) / 128.0;
    case 16:
      return static_cast<std::int16_t>(le16(s)) / 32768.0;
    case 24: {
      // Sign-extend the top byte; arithmetic on the unsigned value keeps every shift defined.
      const std::int32_t v =
          static_cast<std::int32_t>(s[0] | s[1] << 8 | s[2] << 16) - ((s[2] & 0x80) ? 1 << 24 : 0);
      // Example: the bytes 00 00 80 give 0x800000 - 0x1000000 = -8388608, which is -1.0.
      return v / 8388608.0;
    }
    default:
      // Only 32-bit PCM reaches this, since parse_format allows no other widths.
      return static_cast<std::int32_t>(le32(s)) / 2147483648.0;
  }
}

// block_align is at least 1 here, because parse_format required one or more channels of at least 8
// bits. At 384 kHz, WAV_MAX_FRAMES allows only about 1398 s, so that limit binds before the time
// limit does.
void check_length(std::uint32_t size, const Format& f) {
  const unsigned frame = f.block_align;
  if (size % frame != 0)
    throw WavError(
        fmt::format("Die Audiodaten ({} Byte) enden mitten in einem Abtastwert (je {} Byte).", size, frame));
  const std::uint64_t frames = size / frame;
  const double seconds = static_cast<double>(frames) / f.rate;
  if (seconds > WAV_MAX_SECONDS)
    throw WavError(
        fmt::format("Die Aufnahme ist mit {:.0f} s länger als die höchstens {:.0f} s, die hier erkannt "
                    "werden.",
                    seconds, WAV_MAX_SECONDS));
  if (frames > WAV_MAX_FRAMES)
    throw WavError(
        fmt::format("Die Aufnahme hat mit {} Abtastwerten mehr als die höchstens {}, die hier gelesen "
                    "werden.",
                    frames, WAV_MAX_FRAMES));
}

WavAudio decode(const unsigned char* data, std::uint32_t size, const Format& f) {
  const unsigned frame = f.block_align;
  WavAudio a;
  a.samplerate = f.rate;
  // check_length has made size a whole number of frames.
  a.samples.resize(size / frame);
  const std::size_t width = f.bits / 8;
  for (std::size_t i = 0; i < a.samples.size(); ++i) {
    const unsigned char* p = data + i * frame;
    double sum = 0;
    for (unsigned c = 0; c < f.channels; ++c) sum += sample_at(p + c * width, f);
    // Channels are averaged, not summed, so the mix stays in range: 0.5 and -0.5 in stereo give 0.
    a.samples[i] = static_cast<float>(sum / f.channels);
  }
  return a;
}

}  // namespace

WavAudio read_wav(std::string_view bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  // The header is "RIFF", a 4-byte size that is not checked, and "WAVE".
  if (bytes.size() < 12 || std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0)
    throw WavError("Die Datei beginnt nicht mit einem RIFF/WAVE-Kopf.");
  std::optional<Format> format;
  std::size_t pos = 12;
  while (pos < bytes.size()) {
    if (bytes.size() - pos < 8) throw WavError("Der Kopf der WAV-Datei bricht mitten in einem Block ab.");
    const std::string_view id = bytes.substr(pos, 4);
    const std::uint32_t size = le32(b + pos + 4);
    const std::size_t body = pos + 8;
    // What the data block claims is judged first, so that no claim leads to a large allocation.
    if (id == "data" && format) check_length(size, *format);
    // Comparing against the remaining bytes instead of computing body + size cannot overflow; body
    // is within the file, since the check above left at least 8 bytes.
    if (size > bytes.size() - body)
      // The block's name is whatever the file holds there.
      throw WavError(fmt::format("Der Block '{}' gibt {} Byte an, die Datei hat dahinter nur noch {}.",
                                 utf8::escaped(id), size, bytes.size() - body));
    if (id == "fmt ") {
      // A later fmt chunk before data replaces the earlier one.
      format = parse_format(b + body, size);
    } else if (id == "data") {
      if (!format) throw WavError("Der data-Block steht vor dem fmt-Block.");
      // Any chunks after the first data chunk are never read.
      return decode(b + body, size, *format);
    }
    // Blocks of odd length are followed by one byte of padding.
    pos = body + size + (size & 1);
  }
  throw WavError(format ? "Die Datei enthält keinen data-Block." : "Die Datei enthält keinen fmt-Block.");
}

}  // namespace wortfang::selbsttest
