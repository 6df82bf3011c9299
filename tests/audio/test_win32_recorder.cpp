// The program's recorder on Windows under wine, whose sound goes to the rig's PulseAudio: its
// virtual microphone carries a 440 Hz tone (amplitude 0.5) while WORTFANG_MIC_TONE=1 and nothing
// otherwise (tests/audio/win32_capture.sh plays it and runs this program twice).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "support/test_support.h"
#include "wortfang/audio/recorder.h"
#include "wortfang/base/utf8.h"
#include "wortfang/platform/process.h"

namespace wortfang {
namespace {

namespace fs = std::filesystem;

bool tone_playing() {
  return platform::environment_value("WORTFANG_MIC_TONE") == "1";
}

struct Level {
  double rms = 0;
  double hertz = 0;
};

// The last second of the recording; the first holds the device's start.
Level last_second(const Recording& r) {
  Level l;
  const std::size_t n = r.samples.size(), rate = static_cast<std::size_t>(r.samplerate);
  if (n < rate + rate / 2) return l;
  double sum = 0;
  int crossings = 0;
  for (std::size_t i = n - rate; i < n; ++i) {
    sum += double(r.samples[i]) * r.samples[i];
    if (i > n - rate && (r.samples[i - 1] < 0) != (r.samples[i] < 0)) ++crossings;
  }
  l.rms = std::sqrt(sum / double(rate));
  l.hertz = crossings / 2.0;
  return l;
}

Recording record_for(double seconds) {
  Recorder recorder(16000);
  recorder.start();
  EXPECT_TRUE(recorder.is_recording());
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  return recorder.stop();
}

TEST(Win32Recorder, RecordsTheMicrophoneAndSavesTheWavBelowAFolderWithUmlautsAndEmoji) {
  const Recording r = record_for(3.0);
  EXPECT_EQ(r.samplerate, 16000);
  // Wine's audio may start late on a busy machine; two of the three seconds must be there.
  EXPECT_GE(r.duration, 2.0);
  EXPECT_LE(r.duration, 3.5);
  const Level l = last_second(r);
  if (tone_playing()) {
    EXPECT_NEAR(l.rms, 0.354, 0.06);
    EXPECT_NEAR(l.hertz, 440.0, 15.0);
    EXPECT_GT(r.peak, 0.4);
  } else {
    EXPECT_LT(l.rms, 0.001);
  }

  test::TempDir tmp;
  const fs::path folder = tmp.path() / path_from_utf8("Jürgen 😀") / "audio";
  const fs::path first = save_wav(r, folder), second = save_wav(r, folder);
  EXPECT_EQ(first.parent_path(), folder);
  EXPECT_NE(first, second);
  EXPECT_EQ(second.stem().string(), first.stem().string() + "_1");
  const std::string bytes = test::read_file(first);
  ASSERT_GE(bytes.size(), 44u);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(bytes.substr(8, 4), "WAVE");
  EXPECT_EQ(bytes.size(), 44u + 2u * r.samples.size());
}

}  // namespace
}  // namespace wortfang
