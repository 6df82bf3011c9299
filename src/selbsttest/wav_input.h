// Reading the WAV files that the diagnostic program transcribes. Any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "wortfang/base/error.h"

namespace wortfang::selbsttest {

// The bytes are no WAV file we can read; the message says why, in German.
WORTFANG_ERROR_KIND(WavError);

inline constexpr std::uint32_t WAV_MIN_RATE = 8000;
inline constexpr std::uint32_t WAV_MAX_RATE = 384000;
inline constexpr unsigned WAV_MAX_CHANNELS = 64;
// Generous for a dictation, and still a bound on memory: three hours are 0.7 GB once at 16 kHz, and
// no file may hold more sample frames than fit in 2 GB as mono floats.
inline constexpr double WAV_MAX_SECONDS = 3 * 3600;
inline constexpr std::uint64_t WAV_MAX_FRAMES = std::uint64_t{1} << 29;

struct WavAudio {
  double samplerate = 0;
  std::vector<float> samples;  // mono
};

// RIFF/WAVE with PCM of 8, 16, 24 or 32 bits or 32-bit float (also as WAVE_FORMAT_EXTENSIBLE), 1 to
// WAV_MAX_CHANNELS channels mixed to mono. Everything else raises WavError.
WavAudio read_wav(std::string_view bytes);

}  // namespace wortfang::selbsttest
