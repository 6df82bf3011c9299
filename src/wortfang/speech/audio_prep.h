// Audio as both engines feed it to the runtime: 16 kHz, in windows the Whisper encoder takes, cut
// where it is quiet. Any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace wortfang::audio_prep {

// The rate of all engine input, Hz.
inline constexpr int SAMPLERATE = 16000;
inline constexpr int CHUNK_MIN_SECONDS = 10;
inline constexpr int CHUNK_MAX_SECONDS = 30;
inline constexpr int CHUNK_STEP_SECONDS = 5;
inline constexpr double CHUNK_RESERVE_SECONDS = 1.0;

// Linear-interpolation resampling to 16 kHz (unchanged at 16 kHz or when empty).
std::vector<float> resample_to_16k(std::span<const float> samples, double samplerate);
// Window length in whole seconds, or nothing for the runtime's default (30 s).
std::optional<int> chunk_length_for(double audio_seconds);
// The piece followed by silence up to its window: the encoder sees window × 100 feature frames, of
// which `tail_frames` the runtime adds itself.
std::vector<float> padded_to_window(std::span<const float> piece, int tail_frames);
// Pieces [begin, end) covering all samples, each at most `max_samples` long, cut at the quietest
// tenth of a second in the last third of each piece so that no word is cut where it can be avoided.
std::vector<std::pair<std::size_t, std::size_t>> split_pieces(std::span<const float> samples,
                                                              std::size_t max_samples);

}  // namespace wortfang::audio_prep
