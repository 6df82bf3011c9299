/*
 * Encodes float samples as a 16-bit mono PCM RIFF/WAVE byte string and parses such strings back,
 * with every multi-byte field written and read little-endian by the helpers. Writing emits a fixed
 * 44-byte header followed by the samples. Reading walks the chunk list, takes the format from "fmt
 * " and returns the first "data" chunk that follows a suitable one.
 */
#include "wortfang/audio/wav.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace wortfang {

namespace {

// Little-endian: the lowest byte goes first.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
std::uint32_t get_u32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  // Reads from byte 3 down, so the byte at `at` ends lowest. The callers ensure that four bytes
  // lie there.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}
std::uint16_t get_u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1])
                                                                            << 8);
}

}  // namespace

std::int16_t to_pcm16(float sample) {
  // NaN maps to silence before the clamp.
  if (std::isnan(sample)) return 0;
  float clamped = std::clamp(sample, -1.0f, 1.0f);
  // Example: 0.5 gives 16383.5, cut to 16383; -0.5 gives -16383.
  return static_cast<std::int16_t>(std::trunc(static_cast<double>(clamped) * 32767.0));
}

std::string wav_bytes_pcm16(std::span<const float> samples, int samplerate) {
  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::string out;
  out.reserve(44 + data_bytes);
  out += "RIFF";
  // The RIFF size is the file length minus 8, so 36 header bytes plus the data.
  put_u32(out, 36 + data_bytes);
  out += "WAVEfmt ";
  put_u32(out, 16);
  put_u16(out, 1);  // PCM
  put_u16(out, 1);  // mono
  put_u32(out, static_cast<std::uint32_t>(samplerate));
  // Byte rate is rate·2, then block align 2 and 16 bits.
  put_u32(out, static_cast<std::uint32_t>(samplerate) * 2);
  put_u16(out, 2);
  put_u16(out, 16);
  out += "data";
  put_u32(out, data_bytes);
  // The cast to uint16 keeps the two's-complement bit pattern of negative samples.
  for (float s : samples) put_u16(out, static_cast<std::uint16_t>(to_pcm16(s)));
  return out;
}

std::optional<Pcm16> read_pcm16_mono(std::string_view b) {
  if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE") return std::nullopt;
  Pcm16 out;
  bool format_ok = false;
  for (std::size_t at = 12; at + 8 <= b.size();) {
    std::string_view id = b.substr(at, 4);
    std::size_t size = get_u32(b, at + 4), body = at + 8;
    // Compared against what remains, so body + size cannot overflow. A truncated chunk rejects the
    // file.
    if (size > b.size() - body) return std::nullopt;
    if (id == "fmt " && size >= 16) {
      // Offset 0 must be format 1 (PCM), offset 2 one channel and offset 14 sixteen bits.
      format_ok = get_u16(b, body) == 1 && get_u16(b, body + 2) == 1 && get_u16(b, body + 14) == 16;
      out.samplerate = static_cast<int>(get_u32(b, body + 4));
    } else if (id == "data") {
      // A data chunk before a suitable fmt chunk rejects the file.
      if (!format_ok || out.samplerate <= 0) return std::nullopt;
      // An odd final byte is ignored.
      out.samples.resize(size / 2);
      for (std::size_t i = 0; i < out.samples.size(); ++i)
        out.samples[i] = static_cast<std::int16_t>(get_u16(b, body + 2 * i));
      return out;
    }
    // RIFF pads odd chunk sizes to an even length.
    at = body + size + (size & 1);
  }
  return std::nullopt;
}

}  // namespace wortfang
