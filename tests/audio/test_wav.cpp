/*
 * Checks how floats become 16-bit PCM, the 44-byte WAV image and reading it back, and how a
 * recording is saved to disk. A saved file is named after the recording's local start time to the
 * second, and a clash is counted up with a suffix. Saving keeps the new folders and files to the
 * owner, and a folder that cannot be written makes the save throw to the caller.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>

#include "support/test_support.h"
#include "wortfang/audio/recorder.h"
#include "wortfang/audio/wav.h"

using namespace wortfang;
namespace fs = std::filesystem;

namespace {

// Each input is clamped to [-1, 1], scaled by 32767 and truncated toward zero: 0.5 gives 16383.5,
// cut to 16383; -0.00004 gives about -1.31, cut to -1. -1.0 maps to -32767, so the range is
// symmetric.
TEST(Pcm16, ClampsScalesAndCutsTowardZero) {
  struct Row {
    float in;
    std::int16_t out;
  };
  for (Row r : {Row{1.5f, 32767}, Row{1.0f, 32767}, Row{-1.0f, -32767}, Row{-3.0f, -32767}, Row{0.5f, 16383},
                Row{-0.5f, -16383}, Row{0.0f, 0}, Row{0.00002f, 0}, Row{-0.00004f, -1}})
    EXPECT_EQ(to_pcm16(r.in), r.out) << r.in;
}

TEST(WavBytes, StandardHeaderAndLittleEndianSamples) {
  std::string w = wav_bytes_pcm16(std::vector<float>{0.5f, -1.0f, 1.5f}, 16000);
  // A 44-byte header plus two bytes for each of the three samples; the out-of-range 1.5 is clamped
  // like any other sample.
  ASSERT_EQ(w.size(), 44u + 6u);
  const std::string expected_header(
      "RIFF\x2a\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00"
      "\x80\x3e\x00\x00\x00\x7d\x00\x00\x02\x00\x10\x00"
      "data\x06\x00\x00\x00",
      44);
  EXPECT_EQ(w.substr(0, 44), expected_header);
  EXPECT_EQ(w.substr(44), std::string("\xff\x3f\x01\x80\xff\x7f", 6));
}

TEST(WavBytes, ReadsBackWhatItWrote) {
  std::vector<float> s{0.25f, -0.25f, 0.0f, 0.999f};
  auto pcm = read_pcm16_mono(wav_bytes_pcm16(s, 22050));
  ASSERT_TRUE(pcm);
  EXPECT_EQ(pcm->samplerate, 22050);
  ASSERT_EQ(pcm->samples.size(), 4u);
  // Read-back yields the PCM16 values, so each is compared with to_pcm16 of the float and not with
  // the float itself.
  for (std::size_t i = 0; i < s.size(); ++i) EXPECT_EQ(pcm->samples[i], to_pcm16(s[i]));
  // Eight bytes cannot hold a header, and a header cut to 40 of its 44 bytes must fail too rather
  // than yield samples.
  EXPECT_FALSE(read_pcm16_mono("RIFF...."));
  EXPECT_FALSE(read_pcm16_mono(wav_bytes_pcm16(s, 22050).substr(0, 40)));
}

Recording at(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // -1 lets mktime decide whether daylight saving applies, so the helper gives local wall-clock
  // time in either season.
  tm.tm_isdst = -1;
  Recording r;
  r.samples = {0.1f, -0.2f};
  r.samplerate = 16000;
  // The extra 700 ms checks that the name cuts the start to whole seconds: 14:03:59.7 must still
  // be named 14-03-59.
  r.started_at = std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(700);
  return r;
}

TEST(SaveWav, NamesAfterStartTimeAndCountsUpOnClash) {
  test::TempDir dir;
  fs::path folder = dir / "tief" / "audio";
  Recording rec = at(2026, 10, 10, 14, 3, 59);
  fs::path first = Recorder::save_wav(rec, folder);
  fs::path second = Recorder::save_wav(rec, folder);
  // The free save_wav and Recorder::save_wav count clashes in the same folder alike, so the third
  // save becomes _2.
  fs::path third = save_wav(rec, folder);
  EXPECT_EQ(first, folder / "2026-10-10_14-03-59.wav");
  EXPECT_EQ(second, folder / "2026-10-10_14-03-59_1.wav");
  EXPECT_EQ(third, folder / "2026-10-10_14-03-59_2.wav");
  EXPECT_EQ(test::read_file(first), wav_bytes_pcm16(rec.samples, 16000));
  EXPECT_EQ(save_wav(at(2026, 1, 2, 3, 4, 5), folder).filename(), "2026-01-02_03-04-05.wav");
  // Both the leaf folder and the missing folder above it are created here and must get 0700.
  EXPECT_EQ(test::mode_of(folder), 0700u) << "a folder made for recordings is the owner's alone";
  EXPECT_EQ(test::mode_of(dir / "tief"), 0700u);
  for (const auto& e : fs::directory_iterator(folder)) {
    // No temporary file may be left behind by a save.
    EXPECT_NE(e.path().extension(), ".tmp");
    EXPECT_EQ(test::mode_of(e.path()), 0600u) << e.path() << ": the user's voice is theirs alone";
  }
}

TEST(SaveWav, UnwritableFolderFailsToTheCaller) {
  test::TempDir dir;
  test::write_file(dir / "datei", "x");
  // A regular file where a folder must be makes creating the folder below it fail.
  EXPECT_THROW(save_wav(at(2026, 1, 1, 0, 0, 0), dir / "datei" / "audio"), fs::filesystem_error);
  fs::create_directories(dir / "zu");
  fs::permissions(dir / "zu", fs::perms::owner_read | fs::perms::owner_exec);
  // Root ignores permission bits, so the read-only folder can only be shown to fail for other
  // users.
  if (::geteuid() != 0) {
    EXPECT_THROW(save_wav(at(2026, 1, 1, 0, 0, 0), dir / "zu"), fs::filesystem_error);
  }
}

}  // namespace
