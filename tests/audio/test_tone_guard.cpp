/*
 * Checks the tone guard and the microphone measures from tone_guard.h. tone_band_share is the part
 * of a block's energy that falls in narrow bands around a frequency and its second and third
 * harmonics. ToneGuard uses it to drop captured start-tone blocks, while band_snr_db and
 * microphone_verdict rate how far speech stands above noise. The guard is reset with a window
 * size, armed with a frequency and a time, and then fed blocks in time order. drop() judges a
 * whole block at once; filter() gathers capture blocks into windows, and flush() returns a partly
 * gathered window.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <regex>

#include "audio/signals.h"
#include "wortfang/audio/tone_guard.h"

using namespace wortfang;
using test::noise;
using test::sine;

namespace {

// Expected share range for one block, with the rate and frequency to measure at.
struct ShareCase {
  const char* name;
  std::vector<float> block;
  double rate;
  double frequency;
  double min_share;
  double max_share;
};

class ToneShare : public ::testing::TestWithParam<ShareCase> {};

TEST_P(ToneShare, LiesInItsRange) {
  const auto& c = GetParam();
  double share = tone_band_share(c.block, c.rate, c.frequency);
  EXPECT_GE(share, c.min_share) << c.name;
  EXPECT_LE(share, c.max_share) << c.name;
}

// Under 64 frames the share is 0. Sines at two and three times 698 Hz count as tone, four times
// does not, and 830 Hz lies outside the band. At 2 kHz only bands below 1 kHz exist, so the 604 Hz
// alias counts for nothing. A rate of 0 or a frequency of 0 gives 0.
INSTANTIATE_TEST_SUITE_P(
    Blocks, ToneShare,
    ::testing::Values(
        ShareCase{"sine_698_at_16k", sine(698, 0.35, 512, 16000), 16000, 698, 0.99, 1.0},
        ShareCase{"white_noise", noise(0.3, 512), 16000, 698, 0.0, 0.08},
        ShareCase{"too_short_63", sine(698, 0.35, 63, 16000), 16000, 698, 0.0, 0.0},
        ShareCase{"exactly_64", sine(698, 0.35, 64, 16000), 16000, 698, 0.5, 1.0},
        ShareCase{"second_harmonic_band", sine(1396, 0.35, 1024, 16000), 16000, 698, 0.95, 1.0},
        ShareCase{"third_harmonic_band", sine(2094, 0.35, 1024, 16000), 16000, 698, 0.95, 1.0},
        ShareCase{"fourth_harmonic_is_not_tone", sine(2792, 0.35, 1024, 16000), 16000, 698, 0.0, 0.05},
        ShareCase{"outside_the_60hz_band", sine(830, 0.35, 1024, 16000), 16000, 698, 0.0, 0.05},
        ShareCase{"low_rate_keeps_fundamental", sine(698, 0.35, 512, 2000), 2000, 698, 0.95, 1.0},
        // At 2 kHz the 1396 Hz band is above half the rate; its alias at 604 Hz is not marked.
        ShareCase{"low_rate_drops_harmonics", sine(604, 0.35, 512, 2000), 2000, 698, 0.0, 0.05},
        ShareCase{"silence", std::vector<float>(512, 0.0f), 16000, 698, 0.0, 0.0},
        ShareCase{"rate_not_positive", sine(698, 0.35, 512, 16000), 0, 698, 0.0, 0.0},
        ShareCase{"frequency_zero", sine(698, 0.35, 512, 16000), 16000, 0, 0.0, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

// The end points are 0 and the shape is mirrored; with five points the middle one reaches exactly
// 1.
TEST(HannWindow, IsSymmetricAndZeroAtTheEnds) {
  auto w = hann_window(512);
  EXPECT_FLOAT_EQ(w.front(), 0.0f);
  EXPECT_FLOAT_EQ(w.back(), 0.0f);
  for (std::size_t i = 0; i < w.size(); ++i) EXPECT_NEAR(w[i], w[w.size() - 1 - i], 1e-6);
  EXPECT_NEAR(hann_window(5)[2], 1.0f, 1e-6);
}

// ---- the guard's sequence rules ------------------------------------------------------------------

constexpr double RATE = 16000;
// 1024 frames, 64 ms at RATE.
constexpr std::size_t N = 1024;

// feed() turns seconds after t0 into the guard's clock, so each block's time is set by the test,
// not measured.
struct GuardSeq : ::testing::Test {
  ToneGuard guard;
  ToneGuard::Clock::time_point t0 = ToneGuard::Clock::now();
  GuardSeq() { guard.reset(N); }
  bool feed(const std::vector<float>& block, double at_seconds) {
    return guard.drop(block, RATE,
                      t0 + std::chrono::duration_cast<ToneGuard::Clock::duration>(
                               std::chrono::duration<double>(at_seconds)));
  }
};

// Speech before the tone passes and leaves the guard armed. Tone blocks are dropped and counted.
// The first non-tone block afterwards ends the guard, after which even a 698 Hz block passes.
TEST_F(GuardSeq, SpeechBeforeKeptToneDroppedThenGuardEnds) {
  guard.arm(698, t0);
  ASSERT_TRUE(guard.active());
  EXPECT_FALSE(feed(noise(0.03, N, 1), 0.05)) << "speech before the tone";
  EXPECT_TRUE(feed(sine(698, 0.35, N, RATE), 0.10));
  // The last argument continues the sine's phase from frame N.
  EXPECT_TRUE(feed(sine(698, 0.30, N, RATE, N), 0.15));
  EXPECT_EQ(guard.dropped_frames(), static_cast<long long>(2 * N));
  EXPECT_FALSE(feed(noise(0.03, N, 2), 0.20)) << "first block after the tone";
  EXPECT_FALSE(guard.active());
  EXPECT_FALSE(feed(sine(698, 0.35, N, RATE), 0.25)) << "a later whistle stays";
  EXPECT_EQ(guard.dropped_frames(), static_cast<long long>(2 * N));
}

TEST_F(GuardSeq, DecayedToneBlockPassesAndEndsGuard) {
  guard.arm(698, t0);
  EXPECT_TRUE(feed(sine(698, 0.35, N, RATE), 0.1));
  // 0.35 · 0.4 = 0.14 is under half the loudest dropped block's 0.35, that is 0.175, so the block
  // counts as decayed.
  EXPECT_FALSE(feed(sine(698, 0.35 * 0.4, N, RATE), 0.15)) << "below half of the loudest tone block";
  EXPECT_FALSE(guard.active());
}

// Recognising the tone first needs TONE_BAND_SHARE; after a tone block has been dropped, the lower
// TONE_RELEASE_SHARE is enough. The asserts pin the mixed block's share between the two, so the
// same kind of block passes before the tone and is dropped after it.
TEST_F(GuardSeq, ReleaseShareAppliesOnceToneWasSeen) {
  // 0.35 of the energy in the tone band: below the first threshold, above the release threshold.
  auto mixed = [&](unsigned seed) {
    auto tone = sine(698, 0.2, N, RATE);
    auto n = noise(0.34, N, seed);
    for (std::size_t i = 0; i < N; ++i) tone[i] += n[i];
    return tone;
  };
  auto block = mixed(3);
  double share = tone_band_share(block, RATE, 698);
  ASSERT_GT(share, TONE_RELEASE_SHARE);
  ASSERT_LT(share, TONE_BAND_SHARE);
  guard.arm(698, t0);
  EXPECT_FALSE(feed(block, 0.05)) << "not yet seen: needs the higher share";
  EXPECT_TRUE(guard.active());
  EXPECT_TRUE(feed(sine(698, 0.35, N, RATE), 0.1));
  EXPECT_TRUE(feed(mixed(4), 0.15)) << "seen: the release share is enough";
}

// An armed guard that has seen no tone turns itself off at the first block more than one second
// after arming; at 1.01 s even a pure tone passes.
TEST_F(GuardSeq, WithoutToneSwitchesOffAfterOneSecond) {
  guard.arm(698, t0);
  EXPECT_FALSE(feed(noise(0.03, N), 0.5));
  EXPECT_TRUE(guard.active());
  EXPECT_FALSE(feed(sine(698, 0.35, N, RATE), 1.01));
  EXPECT_FALSE(guard.active());
  EXPECT_EQ(guard.dropped_frames(), 0);
}

TEST_F(GuardSeq, ArmWithZeroOrLessLeavesItOff) {
  // A frequency of zero or below does not arm the guard.
  guard.arm(0, t0);
  EXPECT_FALSE(guard.active());
  guard.arm(-5, t0);
  EXPECT_FALSE(guard.active());
  EXPECT_FALSE(feed(sine(698, 0.35, N, RATE), 0.1));
}

TEST_F(GuardSeq, ShortBlockIsNeverDropped) {
  guard.arm(698, t0);
  // 63 frames is under the 64 the share needs, so the block's share is 0 and it is kept.
  EXPECT_FALSE(feed(sine(698, 0.35, 63, RATE), 0.05));
}

// Arming again keeps the dropped count; only reset() clears it, and it also leaves the guard
// unarmed.
TEST_F(GuardSeq, RearmingKeepsDroppedCountButResetIsFresh) {
  guard.arm(698, t0);
  EXPECT_TRUE(feed(sine(698, 0.35, N, RATE), 0.1));
  guard.arm(698, t0 + std::chrono::milliseconds(200));
  EXPECT_EQ(guard.dropped_frames(), static_cast<long long>(N));
  guard.reset(N);
  EXPECT_EQ(guard.dropped_frames(), 0);
  EXPECT_FALSE(guard.active());
}

// ---- gathering capture blocks into judged windows ----------------------------------------------

// Capture blocks are shorter than the judged window; the guard gathers them. Each row feeds a
// signal in blocks of one size and expects exactly the frames around the tone, in order.
struct GatherCase {
  const char* name;
  std::size_t block;
  std::size_t stop_after;  // frames delivered before the stop (the rest never arrives)
  std::vector<float> signal;
  std::vector<float> kept;
};

// W is the window the guard judges at 16 kHz. The signals are built from whole windows, so tone
// and speech never share a window.
const std::size_t W = ToneGuard::window_frames_for(16000);
const auto SPEECH_A = noise(0.03, W, 21);
const auto SPEECH_B = noise(0.03, W, 22);
const auto TONE = sine(698, 0.35, 2 * W, RATE);
const auto LATER_WHISTLE = sine(698, 0.35, W, RATE);
const auto SPEECH_TONE_SPEECH = test::concat({SPEECH_A, TONE, SPEECH_B, LATER_WHISTLE});
// The expected output is the signal without its two tone windows; the later whistle stays because
// the guard ended at SPEECH_B.
const auto SPEECH_AROUND = test::concat({SPEECH_A, SPEECH_B, LATER_WHISTLE});

class Gather : public ::testing::TestWithParam<GatherCase> {};

TEST_P(Gather, KeepsEverythingButTheToneInOrder) {
  const auto& c = GetParam();
  ToneGuard guard;
  guard.reset(W);
  const auto t0 = ToneGuard::Clock::now();
  guard.arm(698, t0);
  std::vector<float> kept;
  for (std::size_t at = 0; at < c.stop_after; at += c.block) {
    // The block that reaches stop_after may be shorter than c.block.
    std::span<const float> block(c.signal.data() + at, std::min(c.block, c.stop_after - at));
    // Each block is stamped with its first frame's position, in whole milliseconds.
    auto out = guard.filter(block, RATE, t0 + std::chrono::milliseconds(at * 1000 / 16000));
    kept.insert(kept.end(), out.begin(), out.end());
  }
  // flush() returns the window still being gathered when the feed stopped.
  auto rest = guard.flush();
  kept.insert(kept.end(), rest.begin(), rest.end());
  EXPECT_EQ(kept, c.kept);
  EXPECT_TRUE(guard.flush().empty()) << "flush forgets what it handed back";
}

// Blocks of 128 frames, 300 frames and 1.5 windows must all give the same output, so the result
// cannot depend on where block edges fall. In the stop rows, the window that never completed is
// returned by flush without a verdict.
INSTANTIATE_TEST_SUITE_P(
    Blocks, Gather,
    ::testing::Values(
        GatherCase{"blocks_of_8_ms", 128, SPEECH_TONE_SPEECH.size(), SPEECH_TONE_SPEECH, SPEECH_AROUND},
        GatherCase{"blocks_not_dividing_the_window", 300, SPEECH_TONE_SPEECH.size(), SPEECH_TONE_SPEECH,
                   SPEECH_AROUND},
        GatherCase{"blocks_longer_than_the_window", 3 * W / 2, SPEECH_TONE_SPEECH.size(), SPEECH_TONE_SPEECH,
                   SPEECH_AROUND},
        // Stopped while a window is still gathered: that part was never judged and is kept.
        GatherCase{"stop_mid_window_before_the_tone", 128, W / 2, SPEECH_TONE_SPEECH,
                   std::vector<float>(SPEECH_A.begin(), SPEECH_A.begin() + W / 2)},
        GatherCase{"stop_mid_window_of_speech", 128, W + W / 4, test::concat({SPEECH_A, SPEECH_B}),
                   test::concat({SPEECH_A, std::vector<float>(SPEECH_B.begin(), SPEECH_B.begin() + W / 4)})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GatherOff, PassesTheBlockItselfAndEndsAfterTheDeadline) {
  ToneGuard guard;
  guard.reset(W);
  const auto block = sine(698, 0.35, 128, RATE);
  // Unarmed, filter returns a view of the caller's own block, as the data pointer check shows.
  auto out = guard.filter(block, RATE);
  EXPECT_EQ(out.data(), block.data()) << "not armed: nothing is gathered or copied";
  const auto t0 = ToneGuard::Clock::now();
  guard.arm(698, t0);
  EXPECT_TRUE(guard.filter(block, RATE, t0).empty()) << "armed: gathered";
  // The window that completes after the guard's second is judged no more: all of it passes.
  std::vector<float> kept;
  for (int i = 0; i < 3; ++i) {
    out = guard.filter(block, RATE, t0 + std::chrono::milliseconds(1100));
    kept.insert(kept.end(), out.begin(), out.end());
  }
  // The held block and the three later ones all come out: 4 · 128 = 512 frames.
  EXPECT_EQ(kept.size(), 4u * 128);
  EXPECT_FALSE(guard.active());
  EXPECT_EQ(guard.filter(block, RATE).data(), block.data());
}

// ---- band distances and verdict --------------------------------------------------------------

// Quiet floor with loud bursts (every `every`th block): every band's distance is the level ratio in
// dB. A floor level of 0 is digital zero, as behind a noise gate.
std::vector<float> bursts(double floor_level, double burst_level, std::size_t blocks, std::size_t every = 3) {
  std::vector<float> out;
  for (std::size_t b = 0; b < blocks; ++b) {
    // Block b is loud when b is a multiple of every; with every = 3, that is blocks 0, 3, 6 and so
    // on, a third of them.
    const bool burst = b % every == 0;
    // A floor of 0 gives exact zeros rather than noise scaled to 0.
    auto part = !burst && floor_level == 0.0
                    ? std::vector<float>(512, 0.0f)
                    : noise(burst ? burst_level : floor_level, 512, 100 + static_cast<unsigned>(b));
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

TEST(BandSnr, TooFewBlocksOrDigitalSilenceGiveZeros) {
  // One value per default band, five in all. 2047 frames are too few, and all-zero input or a rate
  // of 0 also give all zeros.
  EXPECT_EQ(band_snr_db(noise(0.1, 2047), 16000), std::vector<double>(5, 0.0));
  EXPECT_EQ(band_snr_db(std::vector<float>(16000, 0.0f), 16000), std::vector<double>(5, 0.0));
  EXPECT_EQ(band_snr_db(noise(0.1, 4096), 0), std::vector<double>(5, 0.0));
}

TEST(BandSnr, LevelRatioShowsInEveryBand) {
  // Bursts at 0.1 over a floor of 0.001 are 100 times louder: 20·log10(100) = 40 dB in every band.
  auto s = bursts(0.001, 0.1, 60);
  auto db = band_snr_db(s, 16000);
  ASSERT_EQ(db.size(), 5u);
  for (double v : db) EXPECT_NEAR(v, 40.0, 2.0);
}

// Pauses of digital zero are the cleanest floor there is, whether they are a third of the recording
// or nearly all of it. A few zero blocks among a floor of noise leave that noise measured.
TEST(BandSnr, DigitalZeroFloorHasNoFiniteDistance) {
  const double inf = std::numeric_limits<double>::infinity();
  // Zero pauses give an infinite distance both when two thirds of the blocks are zero (every = 3)
  // and when nine tenths are (every = 10).
  EXPECT_EQ(band_snr_db(bursts(0.0, 0.1, 64), 16000), std::vector<double>(5, inf));
  EXPECT_EQ(band_snr_db(bursts(0.0, 0.1, 64, 10), 16000), std::vector<double>(5, inf));
  auto few_zeros = bursts(0.001, 0.1, 60);
  for (std::size_t b : {1, 2, 4, 5, 7})  // 5 of 60 blocks, below the 20th percentile's share
    std::fill_n(few_zeros.begin() + static_cast<std::ptrdiff_t>(b * 512), 512, 0.0f);
  for (double v : band_snr_db(few_zeros, 16000)) {
    EXPECT_TRUE(std::isfinite(v));
    EXPECT_NEAR(v, 42.0, 3.0);
  }
}

TEST(BandSnr, BandsAboveHalfTheRateGiveZero) {
  auto s = bursts(0.001, 0.1, 60);
  // At 8 kHz half the rate is 4 kHz. The band from 3400 Hz is measured up to that cut; the band
  // starting at 4000 Hz gives 0.
  auto db = band_snr_db(s, 8000, {{3400, 6000}, {4000, 6000}, {100, 300}});
  EXPECT_NEAR(db[0], 40.0, 2.0) << "cut at 4 kHz, still measured";
  EXPECT_EQ(db[1], 0.0);
  EXPECT_NEAR(db[2], 40.0, 2.0);
}

TEST(BandSnr, EqualLevelsHaveNoLoudOrQuietGroup) {
  // A steady tone: every block has the same level, nothing lies strictly above or below.
  auto s = sine(500, 0.2, 512 * 8, 16000);
  for (std::size_t i = 0; i < s.size(); i += 512)  // identical blocks: period fits 512 at 500 Hz/16 kHz
    ASSERT_FLOAT_EQ(s[i + 7], s[7]);
  // With no loud and no quiet group, no distance is measured, so every band gives 0.
  EXPECT_EQ(band_snr_db(s, 16000), std::vector<double>(5, 0.0));
}

struct VerdictCase {
  const char* name;
  std::vector<float> samples;
  double rate;
  bool usable;
  const char* pattern;
};

class Verdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(Verdict, FirstMatchingRowWins) {
  const auto& c = GetParam();
  auto v = microphone_verdict(c.samples, c.rate);
  EXPECT_EQ(v.usable, c.usable);
  // regex_match must match the whole text; the pattern allows for the measured numbers.
  EXPECT_TRUE(std::regex_match(v.text, std::regex(c.pattern))) << v.text;
}

// Half a second of audio, or a rate of 0, is too little to judge. A sine of amplitude 0.005·√2 has
// an RMS of 0.005, printed with four decimals. Steady noise has only a few dB between loud and
// quiet blocks, under the 15 dB needed. Bursts 40 dB above the floor give 39 to 41 dB, and zero
// pauses give the no-noise text.
INSTANTIATE_TEST_SUITE_P(
    Rows, Verdict,
    ::testing::Values(
        VerdictCase{"half_a_second", noise(0.1, 8000), 16000, false,
                    "Zu wenig Material für eine Beurteilung\\."},
        VerdictCase{"no_rate", noise(0.1, 32000), 0, false, "Zu wenig Material für eine Beurteilung\\."},
        VerdictCase{
            "too_quiet", sine(440, 0.005 * std::sqrt(2.0), 32000, 16000), 16000, false,
            "Die Aufnahme ist zu leise \\(Effektivwert 0\\.0050\\)\\. Näher an das Mikrofon sprechen oder "
            "den Aufnahmepegel in den Systemeinstellungen erhöhen\\."},
        VerdictCase{
            "loud_noise_only", noise(0.1, 32000), 16000, false,
            "Im Konsonantenband \\(2-3\\.4 kHz\\) liegt die Sprache nur -?\\d dB über dem Rauschen "
            "\\(brauchbar "
            "ab 15 dB\\)\\. Zischlaute gehen darin unter, deshalb erfindet die Erkennung ähnlich klingende "
            "Wörter\\. Näher an das Mikrofon sprechen; ein Headset bringt hier am meisten\\."},
        VerdictCase{"clear_speech", bursts(0.001, 0.1, 64), 16000, true,
                    "Konsonantenband (39|40|41) dB über dem Rauschen\\."},
        VerdictCase{"speech_with_digitally_silent_pauses", bursts(0.0, 0.1, 64), 16000, true,
                    "Konsonantenband ohne messbares Rauschen \\(die Pausen sind digital still\\)\\."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
