/*
 * Turns raw audio into the input both engines give the speech runtime. It resamples to 16 kHz by
 * linear interpolation, picks an encoder window length from a duration, pads a piece with zeros up
 * to that window, and cuts long audio into ranges at quiet spots. split_pieces returns index
 * ranges into the caller's samples and copies nothing. padded_to_window derives its window from
 * chunk_length_for, so the padding matches the window chosen for that length. No state is shared,
 * so any thread may call these.
 */
#include "wortfang/speech/audio_prep.h"

#include <algorithm>
#include <cmath>

namespace wortfang::audio_prep {

std::vector<float> resample_to_16k(std::span<const float> samples, double samplerate) {
  if (samplerate == SAMPLERATE || samples.empty()) return {samples.begin(), samples.end()};
  // A rate of zero, a negative rate or NaN fails this test, and such input gives an empty result.
  if (!(samplerate > 0)) return {};
  const double count = static_cast<double>(samples.size());
  const double duration = count / samplerate;
  // The output length keeps the duration. For example, 44100 samples at 44.1 kHz last 1 s and give
  // 16000 outputs.
  const double m = std::nearbyint(duration * SAMPLERATE);  // ties to even
  if (m <= 0) return {};
  const auto target = static_cast<std::size_t>(m);
  std::vector<float> out(target);
  const std::size_t last = samples.size() - 1;
  for (std::size_t j = 0; j < target; ++j) {
    // Output j maps back to source position j·count/m. For example, with 48000 samples at 48 kHz,
    // m is 16000, so j = 1 reads position 3.
    const double x = static_cast<double>(j) * count / m;  // position in source samples
    const auto i = static_cast<std::size_t>(x);
    // Near the end there is no right-hand neighbour, so the last sample is held instead of being
    // read past the end.
    if (i >= last) {
      out[j] = samples[last];
    } else {
      const double frac = x - static_cast<double>(i);
      out[j] = static_cast<float>(samples[i] + (samples[i + 1] - samples[i]) * frac);
    }
  }
  return out;
}

std::optional<int> chunk_length_for(double audio_seconds) {
  const double needed = std::max(0.0, audio_seconds) + CHUNK_RESERVE_SECONDS;
  // Rounds the duration plus its reserve up to a 5 s step. For example, 7.2 s needs 8.2 and gives
  // 10 after the minimum, 23 s gives 25, and 29 s gives 30, which reaches the maximum and so falls
  // back to the runtime's default.
  int window = static_cast<int>(std::ceil(needed / CHUNK_STEP_SECONDS)) * CHUNK_STEP_SECONDS;
  window = std::max(window, CHUNK_MIN_SECONDS);
  if (window >= CHUNK_MAX_SECONDS) return std::nullopt;
  return window;
}

std::vector<float> padded_to_window(std::span<const float> piece, int tail_frames) {
  const double seconds = static_cast<double>(piece.size()) / SAMPLERATE;
  const int window = chunk_length_for(seconds).value_or(CHUNK_MAX_SECONDS);
  // 160 samples are 10 ms at 16 kHz, one of the window × 100 feature frames. For example, window
  // 10 with tail 0 gives 998 × 160 = 159680 samples.
  const std::size_t total = static_cast<std::size_t>(window * 100 - tail_frames - 2) * 160;
  std::vector<float> padded(piece.begin(), piece.end());
  // A piece already longer than its window is returned whole, without truncation.
  if (padded.size() < total) padded.resize(total, 0.0f);
  return padded;
}

std::vector<std::pair<std::size_t, std::size_t>> split_pieces(std::span<const float> samples,
                                                              std::size_t max_samples) {
  constexpr std::size_t FRAME = 1600, HOP = 800;
  std::vector<std::pair<std::size_t, std::size_t>> pieces;
  // The floor keeps each cut beyond `begin`. When the search span is shorter than one frame, no
  // frame is scanned and the cut falls at lo + 800.
  if (max_samples < 2 * FRAME) max_samples = 2 * FRAME;
  std::size_t begin = 0;
  const std::size_t n = samples.size();
  while (n - begin > max_samples) {
    // Searches only the last third. Frames are 0.1 s long and start every 800 samples. The strict
    // < keeps the earliest of equally quiet frames.
    const std::size_t lo = begin + max_samples * 2 / 3, hi = begin + max_samples;
    std::size_t best = lo;
    double best_energy = INFINITY;
    for (std::size_t f = lo; f + FRAME <= hi; f += HOP) {
      double e = 0;
      for (std::size_t k = f; k < f + FRAME; ++k) e += static_cast<double>(samples[k]) * samples[k];
      if (e < best_energy) {
        best_energy = e;
        best = f;
      }
    }
    // The cut lies in the middle of the quietest frame. Because best + FRAME ≤ hi, every piece
    // stays under max_samples.
    const std::size_t cut = best + FRAME / 2;
    pieces.emplace_back(begin, cut);
    begin = cut;
  }
  // The remainder becomes the last piece; empty input yields no pieces.
  if (begin < n) pieces.emplace_back(begin, n);
  return pieces;
}

}  // namespace wortfang::audio_prep
