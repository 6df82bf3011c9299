/*
 * Checks the synthesized event tones. sounds::render turns an event's entry in sounds::PATTERNS
 * into 22050 Hz samples, one note after another. wav_bytes caches the same samples as a 16-bit PCM
 * WAV. SoundPlayer reports the first note's frequency and plays only enabled, known events. The
 * start tone is also measured with ToneGuard's band share at 698 Hz.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "support/test_support.h"
#include "wortfang/base/logging_setup.h"
#include "wortfang/audio/sounds.h"
#include "wortfang/audio/tone_guard.h"
#include "wortfang/audio/wav.h"

using namespace wortfang;

namespace {

// Expected sample count of each note of one event, in pattern order.
struct Lengths {
  const char* event;
  std::vector<std::size_t> notes;
};

class ToneLengths : public ::testing::TestWithParam<Lengths> {};

// Notes lie end to end, so `at` advances by each note's length. Each note must begin and end on an
// exact zero sample. Rests (frequency 0) skip the peak check; sounding notes must peak between 80%
// of their level and the level itself.
TEST_P(ToneLengths, NotesHaveTheirLengthsAndStartAndEndAtZero) {
  const auto& c = GetParam();
  auto tone = sounds::render(c.event);
  EXPECT_EQ(tone.samplerate, 22050);
  std::size_t total = 0;
  for (std::size_t n : c.notes) total += n;
  ASSERT_EQ(tone.samples.size(), total);
  const auto& pattern = sounds::PATTERNS.at(c.event);
  std::size_t at = 0;
  for (std::size_t i = 0; i < c.notes.size(); ++i) {
    EXPECT_EQ(sounds::note_length(pattern[i].ms), c.notes[i]);
    EXPECT_EQ(tone.samples[at], 0.0f) << c.event << " note " << i;
    EXPECT_EQ(tone.samples[at + c.notes[i] - 1], 0.0f) << c.event << " note " << i;
    if (pattern[i].frequency > 0) {
      float peak = 0;
      for (std::size_t k = at; k < at + c.notes[i]; ++k) peak = std::max(peak, std::abs(tone.samples[k]));
      EXPECT_LE(peak, pattern[i].level + 1e-6);
      EXPECT_GT(peak, pattern[i].level * 0.8) << "the attack ends near the full level";
    }
    at += c.notes[i];
  }
  for (float x : tone.samples) ASSERT_LE(std::abs(x), 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Events, ToneLengths,
                         ::testing::Values(Lengths{"start", {3307}}, Lengths{"stop", {2425, 3748}},
                                           Lengths{"done", {2205, 4189}}, Lengths{"cancel", {1984, 3307}},
                                           Lengths{"empty", {4189}}, Lengths{"busy", {1764, 1543, 1764}},
                                           Lengths{"error", {3528, 5733}}),
                         [](const auto& info) { return std::string(info.param.event); });

TEST(Tones, BusyRestIsExactly1543ZeroSamples) {
  auto s = sounds::render("busy").samples;
  // Busy is note, rest, note: 1764 + 1543 + 1764 samples.
  ASSERT_EQ(s.size(), 1764u + 1543u + 1764u);
  EXPECT_TRUE(std::all_of(s.begin() + 1764, s.begin() + 1764 + 1543, [](float x) { return x == 0.0f; }));
  // Index 1762, not 1763, because a note's last sample is exactly zero.
  EXPECT_NE(s[1762], 0.0f) << "first note still sounds just before the rest";
  // Index 1764 + 1543 is the second note's first sample, which is zero, so the sample after it is
  // checked.
  EXPECT_NE(s[1764 + 1543 + 1], 0.0f) << "second note sounds right after the rest";
}

TEST(Tones, StartToneIsOneNoteTheGuardRecognises) {
  auto tone = sounds::render("start");
  // Over 99% of the start tone's energy lies in the 698 Hz bands, and its WAV peak stays within
  // 0.35 of full scale.
  EXPECT_GT(tone_band_share(tone.samples, tone.samplerate, 698), 0.99);
  auto pcm = read_pcm16_mono(*sounds::wav_bytes("start"));
  ASSERT_TRUE(pcm);
  auto peak = *std::max_element(pcm->samples.begin(), pcm->samples.end(),
                                [](auto a, auto b) { return std::abs(a) < std::abs(b); });
  EXPECT_LE(std::abs(peak), static_cast<int>(0.35 * 32767));
}

TEST(Tones, UnknownEventRendersNothing) {
  EXPECT_TRUE(sounds::render("hupe").samples.empty());
}

TEST(ToneWav, StartIs6658BytesAndCachedOnce) {
  auto first = sounds::wav_bytes("start");
  // 6658 bytes is the length of the WAV the start tone renders to.
  EXPECT_EQ(first->size(), 6658u);
  EXPECT_EQ(first->substr(0, 4), "RIFF");
  auto second = sounds::wav_bytes("start");
  // The second call returns the same pointer, so the bytes were built once and cached.
  EXPECT_EQ(first.get(), second.get()) << "same bytes, not computed again";
  // The cached bytes equal a fresh encoding of the rendered samples.
  EXPECT_EQ(*first, wav_bytes_pcm16(sounds::render("start").samples, 22050));
}

TEST(SoundPlayer, FrequencyOfFirstNote) {
  SoundPlayer on;
  // frequency() gives the first note's frequency, or 0 for an unknown event or while disabled;
  // enabled is read on every call.
  EXPECT_DOUBLE_EQ(on.frequency("start"), 698.0);
  EXPECT_DOUBLE_EQ(on.frequency("busy"), 523.0);
  EXPECT_DOUBLE_EQ(on.frequency("hupe"), 0.0);
  SoundPlayer off(false);
  EXPECT_DOUBLE_EQ(off.frequency("start"), 0.0);
  off.enabled = true;
  EXPECT_DOUBLE_EQ(off.frequency("start"), 698.0);
}

// Neither a disabled player nor an unknown event starts a playback thread or logs a line
// mentioning sounds.
TEST(SoundPlayer, DisabledOrUnknownStartsNoThreadAndLogsNothing) {
  test::TempDir dir;
  logging::setup_logging(dir / "log.txt", "DEBUG");
  SoundPlayer off(false);
  off.play("start");
  EXPECT_EQ(off.threads(), 0u);
  SoundPlayer on;
  on.play("hupe");
  EXPECT_EQ(on.threads(), 0u);
  logging::shutdown_logging();
  EXPECT_EQ(test::read_file(dir / "log.txt").find("sounds"), std::string::npos);
}

}  // namespace
