/*
 * Computes Hann-windowed power spectra through FFTW and uses them for three jobs: spotting a known
 * tone at the start of a recording so ToneGuard can drop it, measuring per-band speech-to-noise
 * distances, and turning the consonant band's distance into a microphone verdict. PowerSpectrum
 * owns an FFTW plan that it creates and destroys under one process-wide mutex, while compute
 * reuses the plan and buffers. ToneGuard::arm publishes a deadline and then the frequency with
 * release order. filter, on the audio thread, gathers capture blocks into windows of the size set
 * by reset, asks drop about each window and returns the frames it keeps. band_snr_db sorts
 * 512-sample blocks by level percentiles and averages their spectra, and microphone_verdict checks
 * length, then level, then that band.
 */
#include "wortfang/audio/tone_guard.h"

#include <fftw3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <mutex>
#include <numbers>

#include <fmt/format.h>

#include "wortfang/platform/os_texts.h"

namespace wortfang {

namespace {

// FFTW's planner is not thread-safe; execution of a finished plan is.
std::mutex& planner_mutex() {
  // A function-local static is built once on first use, and that first initialisation is
  // thread-safe; every Fft constructor and destructor locks this same mutex.
  static std::mutex m;
  return m;
}

// Interpolates linearly at rank p/100·(size-1). Example: size 5, p 70 gives pos 2.8, lo 2, hi 3
// and sorted[2] + 0.8·(sorted[3] − sorted[2]). It needs a non-empty vector; band_snr_db passes at
// least four levels.
double percentile(const std::vector<double>& sorted, double p) {
  double pos = p / 100.0 * static_cast<double>(sorted.size() - 1);
  auto lo = static_cast<std::size_t>(std::floor(pos));
  // hi is clamped, so p 100 lands on the last element with a zero fraction.
  std::size_t hi = std::min(lo + 1, sorted.size() - 1);
  return sorted[lo] + (sorted[hi] - sorted[lo]) * (pos - static_cast<double>(lo));
}

}  // namespace

std::vector<float> hann_window(std::size_t n) {
  std::vector<float> w(n, 1.0f);
  // For n 0 or 1 the formula would divide by n − 1 = 0, so the vector is returned empty or as a
  // single 1.
  if (n < 2) return w;
  // Example n 5 gives the weights 0, 0.5, 1, 0.5, 0: symmetric and zero at both ends.
  for (std::size_t i = 0; i < n; ++i)
    w[i] = static_cast<float>(
        0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1)));
  return w;
}

double rms_level(std::span<const float> block) {
  if (block.empty()) return 0.0;
  double sum = 0.0;
  // Squares are summed in double so that long blocks keep their precision.
  for (float x : block) sum += static_cast<double>(x) * x;
  return std::sqrt(sum / static_cast<double>(block.size()));
}

// ---- PowerSpectrum ----------------------------------------------------------------------------

struct PowerSpectrum::Fft {
  // Holds n reals that FFTW allocated; the plan is bound to this buffer and to out.
  float* in = nullptr;
  // A real-to-complex transform keeps only bins 0 .. n/2, so out has n/2+1 entries.
  fftwf_complex* out = nullptr;
  fftwf_plan plan = nullptr;

  explicit Fft(std::size_t n) {
    // The lock covers allocation and planning.
    std::lock_guard lock(planner_mutex());
    in = fftwf_alloc_real(n);
    out = fftwf_alloc_complex(n / 2 + 1);
    // FFTW_ESTIMATE plans without trial transforms, so construction is quick. Planning only
    // happens when both allocations succeeded.
    if (in && out) plan = fftwf_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_ESTIMATE);
    // A failed allocation or plan frees whatever was obtained and is reported as bad_alloc, so no
    // half-built Fft escapes.
    if (!plan) {
      release();
      throw std::bad_alloc();
    }
  }
  ~Fft() {
    // Destroying a plan is planner work too, so it takes the same mutex.
    std::lock_guard lock(planner_mutex());
    release();
  }
  void release() {
    if (plan) fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
    plan = nullptr;
    in = nullptr;
    out = nullptr;
  }
};

// n 0 becomes 1, so the plan and the window have at least one sample. Example: n 512 gives 257
// power bins.
PowerSpectrum::PowerSpectrum(std::size_t n)
    : n_(std::max<std::size_t>(n, 1)),
      fft_(std::make_unique<Fft>(n_)),
      window_(hann_window(n_)),
      power_(n_ / 2 + 1) {}

PowerSpectrum::~PowerSpectrum() = default;

std::span<const double> PowerSpectrum::compute(std::span<const float> block) {
  // The window is applied while copying. A shorter block is zero-padded, and samples beyond n_ are
  // ignored.
  for (std::size_t i = 0; i < n_; ++i) fft_->in[i] = i < block.size() ? block[i] * window_[i] : 0.0f;
  fftwf_execute(fft_->plan);
  // The power is the squared magnitude with no 1/n scaling; both shown callers only take ratios of
  // these values, so the scale cancels.
  for (std::size_t k = 0; k < power_.size(); ++k) {
    double re = fft_->out[k][0], im = fft_->out[k][1];
    power_[k] = re * re + im * im;
  }
  // The span points into power_, and the next compute overwrites it.
  return power_;
}

// ---- tone share -------------------------------------------------------------------------------

double tone_band_share(PowerSpectrum& spectrum, std::span<const float> block, double samplerate,
                       double frequency) {
  const std::size_t n = block.size();
  // A spectrum of a different length gives 0 rather than a padded or cut block.
  if (n < 64 || samplerate <= 0 || frequency <= 0 || spectrum.size() != n) return 0.0;
  std::span<const double> power = spectrum.compute(block);
  double total = 0.0, marked = 0.0;
  for (std::size_t k = 0; k < power.size(); ++k) {
    total += power[k];
    // Each bin lies at k·rate/n. Example: n 512 at 16000 Hz gives bins 31.25 Hz apart, and for 698
    // Hz only k 21 to 24 (656.25 to 750 Hz) lie within 60 Hz.
    double f = static_cast<double>(k) * samplerate / static_cast<double>(n);
    for (int order : TONE_HARMONICS) {
      double centre = order * frequency;
      // Harmonics at or above half the rate are skipped. The break counts a bin that lies near two
      // harmonics only once.
      if (centre < samplerate / 2 && std::abs(f - centre) < TONE_BAND_HZ) {
        marked += power[k];
        break;
      }
    }
  }
  // A block of digital silence has no energy and gives 0.
  return total > 0 ? marked / total : 0.0;
}

// The same checks run before the spectrum is built, so unusable input never creates an FFT plan.
double tone_band_share(std::span<const float> block, double samplerate, double frequency) {
  if (block.size() < 64 || samplerate <= 0 || frequency <= 0) return 0.0;
  PowerSpectrum spectrum(block.size());
  return tone_band_share(spectrum, block, samplerate, frequency);
}

// ---- ToneGuard --------------------------------------------------------------------------------

std::size_t ToneGuard::window_frames_for(int samplerate) {
  // The rate divided by 30, rounded down to a power of two: 16000 gives 533 and then 512 (32 ms),
  // 44100 gives 1470 and then 1024 (23 ms). A negative rate counts as 0, and bit_floor(0) is 0, so
  // the clamp yields 64.
  const auto frames = std::bit_floor(static_cast<std::size_t>(std::max(samplerate, 0)) / 30);
  return std::clamp<std::size_t>(frames, 64, 8192);
}

void ToneGuard::reset(std::size_t window_frames) {
  // frequency_ is cleared first, so the audio thread sees the guard off before the other fields
  // change.
  frequency_.store(0.0, std::memory_order_release);
  deadline_.store(0, std::memory_order_relaxed);
  seen_.store(false, std::memory_order_relaxed);
  highest_.store(0.0, std::memory_order_relaxed);
  dropped_.store(0, std::memory_order_relaxed);
  // The spectrum is rebuilt only when the size changes. PowerSpectrum turns 0 into 1, which is why
  // window_ is read back from it.
  if (!spectrum_ || spectrum_->size() != window_frames)
    spectrum_ = std::make_unique<PowerSpectrum>(window_frames);
  window_ = spectrum_->size();
  // Room for a window plus a block of up to a window's length, so that the callback does not allocate.
  gathered_.clear();
  // Two windows' worth of room: up to one window left over plus a block of up to a window.
  gathered_.reserve(2 * window_frames);
  kept_.clear();
  kept_.reserve(2 * window_frames);
}

void ToneGuard::arm(double frequency, Clock::time_point now) {
  // Written negated so that NaN is rejected too.
  if (!(frequency > 0)) return;
  auto deadline =
      now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(TONE_GUARD_SECONDS));
  deadline_.store(deadline.time_since_epoch().count(), std::memory_order_relaxed);
  seen_.store(false, std::memory_order_relaxed);
  highest_.store(0.0, std::memory_order_relaxed);
  // Last, with release order: the audio thread looks at the other fields only once this is set.
  frequency_.store(frequency, std::memory_order_release);
}

bool ToneGuard::drop(std::span<const float> block, double samplerate, Clock::time_point now) {
  // Acquire pairs with arm's release store, so the deadline, seen_ and highest_ that arm wrote
  // earlier are visible here.
  const double frequency = frequency_.load(std::memory_order_acquire);
  if (frequency == 0.0) return false;
  // Once the deadline has passed, the guard switches itself off and the window is kept.
  if (now.time_since_epoch().count() > deadline_.load(std::memory_order_relaxed)) {
    frequency_.store(0.0, std::memory_order_release);
    return false;
  }
  const double level = rms_level(block);
  // The running peak since arm. A window is dropped only at half the peak or louder, so the
  // quieter fading tail of the tone passes through.
  const double highest = std::max(level, highest_.load(std::memory_order_relaxed));
  highest_.store(highest, std::memory_order_relaxed);
  const double share = spectrum_ ? tone_band_share(*spectrum_, block, samplerate, frequency) : 0.0;
  const bool seen = seen_.load(std::memory_order_relaxed);
  // Hysteresis: the first tone window needs a share of 0.5, and after that 0.25 keeps dropping.
  const double threshold = seen ? TONE_RELEASE_SHARE : TONE_BAND_SHARE;
  if (share >= threshold && level >= TONE_MIN_LEVEL_RATIO * highest) {
    seen_.store(true, std::memory_order_relaxed);
    dropped_.fetch_add(static_cast<long long>(block.size()), std::memory_order_relaxed);
    return true;
  }
  // The first failing window after the tone ends the guard. Before any tone window has been seen,
  // a failure keeps it armed until the deadline.
  if (seen) frequency_.store(0.0, std::memory_order_release);  // the tone is over
  return false;
}

std::span<const float> ToneGuard::filter(std::span<const float> block, double samplerate,
                                         Clock::time_point now) {
  // The fast path hands back the caller's own block without copying.
  if (gathered_.empty() && !active()) return block;
  kept_.clear();
  gathered_.insert(gathered_.end(), block.begin(), block.end());
  std::size_t judged = 0;
  // The loop also stops as soon as drop switches the guard off partway through the gathered
  // frames.
  while (active() && gathered_.size() - judged >= window_) {
    std::span<const float> window(gathered_.data() + judged, window_);
    // Windows are judged in order; dropped ones leave nothing, and kept ones are appended.
    if (!drop(window, samplerate, now)) kept_.insert(kept_.end(), window.begin(), window.end());
    judged += window_;
  }
  // Once the guard is off, nothing waits for a window any more.
  if (!active()) {
    // With the guard off, the rest goes straight through, including a partial window.
    kept_.insert(kept_.end(), gathered_.begin() + static_cast<std::ptrdiff_t>(judged), gathered_.end());
    judged = gathered_.size();
  }
  // Only the judged prefix is erased. Example: window 512, 300 gathered plus a block of 480 makes
  // 780; one window is judged and 268 wait for the next call.
  gathered_.erase(gathered_.begin(), gathered_.begin() + static_cast<std::ptrdiff_t>(judged));
  return kept_;
}

std::span<const float> ToneGuard::flush() {
  // The swap hands the gathered frames over without copying, and gathered_ takes kept_'s storage
  // and its reserved capacity.
  kept_.swap(gathered_);
  gathered_.clear();
  return kept_;
}

// ---- band distances and verdict ---------------------------------------------------------------

std::vector<double> band_snr_db(std::span<const float> samples, double samplerate,
                                const std::vector<Band>& bands) {
  // At 16 kHz a block is 32 ms and its bins are 31.25 Hz apart.
  constexpr std::size_t BLOCK = 512;
  std::vector<double> result(bands.size(), 0.0);
  const std::size_t count = samples.size() / BLOCK;
  // Samples past the last whole block are ignored, and fewer than four blocks give all zeros.
  if (count < 4 || samplerate <= 0) return result;

  std::vector<double> levels(count);
  for (std::size_t b = 0; b < count; ++b) levels[b] = rms_level(samples.subspan(b * BLOCK, BLOCK));
  std::vector<double> sorted = levels;
  std::sort(sorted.begin(), sorted.end());
  // Blocks above the 70th percentile count as speech and those below the 20th as noise; the middle
  // is left out.
  const double loud_above = percentile(sorted, 70), quiet_below = percentile(sorted, 20);

  // Pauses of digital zero (a noise gate, noise suppression) leave nothing strictly below the
  // percentile; they are the quiet blocks then, and a floor of nothing at all is the best case.
  const auto is_quiet = [&](double level) {
    return level < quiet_below || (quiet_below == 0.0 && level == 0.0);
  };

  PowerSpectrum spectrum(BLOCK);
  std::vector<double> speech(BLOCK / 2 + 1, 0.0), noise(BLOCK / 2 + 1, 0.0);
  std::size_t loud = 0, quiet = 0;
  for (std::size_t b = 0; b < count; ++b) {
    std::vector<double>* target = levels[b] > loud_above ? &speech : is_quiet(levels[b]) ? &noise : nullptr;
    if (!target) continue;
    (target == &speech ? loud : quiet)++;
    auto power = spectrum.compute(samples.subspan(b * BLOCK, BLOCK));
    for (std::size_t k = 0; k < power.size(); ++k) (*target)[k] += power[k];
  }
  // Example: if every block has the same level, none lies strictly above the 70th percentile, so
  // all bands stay 0.
  if (loud == 0 || quiet == 0) return result;

  for (std::size_t i = 0; i < bands.size(); ++i) {
    // A band's upper edge is cut to half the rate.
    const double high = std::min(bands[i].second, samplerate / 2);
    double s = 0.0, q = 0.0;
    bool any = false;
    for (std::size_t k = 0; k < speech.size(); ++k) {
      double f = static_cast<double>(k) * samplerate / BLOCK;
      if (f < bands[i].first || f >= high) continue;
      any = true;
      // Speech and noise are averaged per block, so different numbers of loud and quiet blocks
      // still compare.
      s += speech[k] / static_cast<double>(loud);
      q += noise[k] / static_cast<double>(quiet);
    }
    // A band without any speech energy would give minus infinity; floor both sums alike. Speech over
    // a noise floor of exactly zero has no finite distance.
    if (any)
      result[i] = q == 0.0 && s > 0.0 ? std::numeric_limits<double>::infinity()
                                      : 10.0 * std::log10(std::max(s, 1e-20) / std::max(q, 1e-20));
  }
  // A band with no bins in range keeps 0.
  return result;
}

MicrophoneVerdict microphone_verdict(std::span<const float> samples, double samplerate) {
  // Needs at least VERDICT_MIN_SECONDS of samples: 16000 at 16 kHz.
  if (samplerate <= 0 || static_cast<double>(samples.size()) < samplerate * VERDICT_MIN_SECONDS)
    return {false, "Zu wenig Material für eine Beurteilung."};
  const double level = rms_level(samples);
  if (level < VERDICT_MIN_LEVEL)
    return {false,
            fmt::format("Die Aufnahme ist zu leise (Effektivwert {:.4f}). Näher an das Mikrofon sprechen "
                        "oder {}.",
                        level, platform::OS_TEXTS.raise_level)};
  // Index 3 of the default bands is 2000–3400 Hz. A 0 from band_snr_db (no loud or no quiet
  // blocks) fails the test below.
  const double db = band_snr_db(samples, samplerate)[CONSONANT_BAND];
  if (db < CONSONANT_MIN_SNR_DB)
    return {false,
            fmt::format("Im Konsonantenband (2-3.4 kHz) liegt die Sprache nur {:.0f} dB über dem Rauschen "
                        "(brauchbar ab {:.0f} dB). Zischlaute gehen darin unter, deshalb erfindet die "
                        "Erkennung ähnlich klingende Wörter. Näher an das Mikrofon sprechen; ein Headset "
                        "bringt hier am meisten.",
                        db, CONSONANT_MIN_SNR_DB)};
  // Infinity passes the 15 dB test and gets a text of its own, because a number format would print
  // "inf".
  if (std::isinf(db))
    return {true, "Konsonantenband ohne messbares Rauschen (die Pausen sind digital still)."};
  return {true, fmt::format("Konsonantenband {:.0f} dB über dem Rauschen.", db)};
}

}  // namespace wortfang
