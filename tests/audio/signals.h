// Synthetic test signals. Any thread.
#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>
#include <vector>

namespace wortfang::test {

// Samples of a sine at `hz`; `offset` shifts the sample index so a later call continues the wave
// without a phase jump, e.g. sine(440, 0.5, 160, 16000, 160) follows on from the first 160
// samples.
inline std::vector<float> sine(double hz, double amplitude, std::size_t n, double rate,
                               std::size_t offset = 0) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * double(i + offset) / rate));
  return out;
}

// White noise, uniform in [-amplitude, amplitude].
inline std::vector<float> noise(double amplitude, std::size_t n, unsigned seed = 7) {
  // The fixed default seed makes equal calls return identical noise, so tests repeat exactly.
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(static_cast<float>(-amplitude), static_cast<float>(amplitude));
  std::vector<float> out(n);
  for (auto& x : out) x = dist(gen);
  return out;
}

// Joins the parts end to end, in the order given.
inline std::vector<float> concat(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace wortfang::test
