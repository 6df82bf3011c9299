// Spectra of audio blocks: the start-tone guard, band distances and the microphone verdict.
// Free functions: any thread. ToneGuard: arm on the recorder's caller thread; reset and flush on it
// only while no block arrives; drop and filter on the audio callback thread. PowerSpectrum: one
// thread at a time per object.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace wortfang {

inline constexpr double TONE_BAND_SHARE = 0.5;
inline constexpr double TONE_RELEASE_SHARE = 0.25;
inline constexpr double TONE_MIN_LEVEL_RATIO = 0.5;
inline constexpr std::array<int, 3> TONE_HARMONICS{1, 2, 3};
inline constexpr double TONE_BAND_HZ = 60.0;
inline constexpr double TONE_GUARD_SECONDS = 1.0;
using Band = std::pair<double, double>;  // Hz, lower edge included, upper edge excluded
inline const std::vector<Band> SPEECH_BANDS{
    {100, 300}, {300, 1000}, {1000, 2000}, {2000, 3400}, {3400, 6000}};
inline constexpr std::size_t CONSONANT_BAND = 3;
inline constexpr double CONSONANT_MIN_SNR_DB = 15.0;
inline constexpr double VERDICT_MIN_SECONDS = 1.0;
inline constexpr double VERDICT_MIN_LEVEL = 0.01;

// Symmetric Hann window: w(n) = 0.5 - 0.5 cos(2 pi n / (N - 1)).
std::vector<float> hann_window(std::size_t n);

// Root-mean-square level; 0 for an empty block.
double rms_level(std::span<const float> block);

// The Hann-windowed power spectrum (bins 0 .. n/2) of blocks of one length, through a real FFT
// planned once. compute() allocates nothing.
class PowerSpectrum {
 public:
  explicit PowerSpectrum(std::size_t n);
  ~PowerSpectrum();
  PowerSpectrum(const PowerSpectrum&) = delete;
  PowerSpectrum& operator=(const PowerSpectrum&) = delete;

  std::size_t size() const { return n_; }
  // `block` must hold exactly size() samples.
  std::span<const double> compute(std::span<const float> block);

 private:
  struct Fft;
  std::size_t n_;
  std::unique_ptr<Fft> fft_;
  std::vector<float> window_;
  std::vector<double> power_;
};

// Share (0 to 1) of the block's energy within 60 Hz of the tone's first three harmonics below
// half the rate; 0 for fewer than 64 samples or a rate or frequency that is not positive.
double tone_band_share(std::span<const float> block, double samplerate, double frequency);
// The same with a prepared spectrum of the block's length (no allocation).
double tone_band_share(PowerSpectrum& spectrum, std::span<const float> block, double samplerate,
                       double frequency);

// Removes the program's own start tone from the first blocks of a recording.
class ToneGuard {
 public:
  using Clock = std::chrono::steady_clock;

  // Frames per judged window for a rate: a power of two of 20 to 40 ms, whose bins (31 Hz at
  // 16 kHz) still resolve the tone's bands against their 60 Hz half-width.
  static std::size_t window_frames_for(int samplerate);

  // Off, nothing dropped or gathered, spectrum ready for windows of `window_frames`.
  void reset(std::size_t window_frames);
  // Arms the guard for one second; frequency <= 0 leaves it as it is.
  void arm(double frequency, Clock::time_point now = Clock::now());
  bool active() const { return frequency_.load(std::memory_order_acquire) != 0.0; }
  // True when the mono block belongs to the tone and must be dropped.
  bool drop(std::span<const float> block, double samplerate, Clock::time_point now = Clock::now());
  // Takes capture blocks of any size. While armed it gathers them into whole windows and judges
  // each with drop; returns the frames to keep now (valid until the next call), in order. Off and
  // with nothing gathered it returns the block itself. Allocates only for blocks larger than a window.
  std::span<const float> filter(std::span<const float> block, double samplerate,
                                Clock::time_point now = Clock::now());
  // Hands back what is still gathered (less than a window) and forgets it: at the end of a
  // recording it is kept, since only a recognised tone is dropped.
  std::span<const float> flush();
  long long dropped_frames() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> frequency_{0.0};
  std::atomic<Clock::rep> deadline_{0};
  std::atomic<bool> seen_{false};
  std::atomic<double> highest_{0.0};
  std::atomic<long long> dropped_{0};
  std::unique_ptr<PowerSpectrum> spectrum_;
  std::size_t window_ = 0;
  std::vector<float> gathered_;  // callback only: frames not yet judged
  std::vector<float> kept_;      // callback only: what filter hands back
};

// Distance in dB between the mean spectrum of the loud 512-sample blocks (above the 70th
// percentile of block levels) and that of the quiet ones (below the 20th; the blocks of digital
// zero when that percentile is zero), per band. Positive infinity where speech meets a noise floor of
// exactly zero.
std::vector<double> band_snr_db(std::span<const float> samples, double samplerate,
                                const std::vector<Band>& bands = SPEECH_BANDS);

struct MicrophoneVerdict {
  bool usable = false;
  std::string text;
};
MicrophoneVerdict microphone_verdict(std::span<const float> samples, double samplerate);

}  // namespace wortfang
