// 16-bit mono PCM WAV files in memory. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wortfang {

// Clamps to -1 .. 1, scales by 32767 and cuts the fraction toward zero (-1.0 gives -32767).
std::int16_t to_pcm16(float sample);

// A complete RIFF/WAVE file: 44-byte header, PCM, 1 channel, 16 bits, one data chunk.
std::string wav_bytes_pcm16(std::span<const float> samples, int samplerate);

struct Pcm16 {
  int samplerate = 0;
  std::vector<std::int16_t> samples;
};
// Reads back a mono 16-bit PCM WAV file; nothing when the bytes are not one.
std::optional<Pcm16> read_pcm16_mono(std::string_view bytes);

}  // namespace wortfang
