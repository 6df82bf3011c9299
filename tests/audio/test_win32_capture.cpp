// Recording on Windows through PortAudio's WASAPI and MME host APIs under wine, whose sound goes
// to the rig's PulseAudio: its virtual microphone carries a 440 Hz tone while the "Ton" cases run
// and nothing while the "Stille" cases run (tests/audio/win32_capture.sh plays it).
#include <portaudio.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "wortfang/audio/audio_input.h"
#include "wortfang/audio/audio_layer.h"

namespace wortfang {
namespace {

class Collector final : public BlockSink {
 public:
  void deliver(const float* interleaved, unsigned long frames, int channels, bool) noexcept override {
    std::lock_guard lock(mutex_);
    for (unsigned long f = 0; f < frames; ++f) samples_.push_back(interleaved[f * channels]);
  }
  std::vector<float> samples() {
    std::lock_guard lock(mutex_);
    return samples_;
  }

 private:
  std::mutex mutex_;
  std::vector<float> samples_;
};

struct Measured {
  double rms = 0;
  double hertz = 0;
  double rate = 0;
  std::size_t frames = 0;
};

// The default input device of one host API, with its own sample rate (WASAPI's shared mode takes
// only the mix rate).
std::pair<int, double> default_input_of(PaHostApiTypeId type) {
  const auto lease = AudioSystem::instance().lease();
  const PaHostApiIndex api = Pa_HostApiTypeIdToHostApiIndex(type);
  if (api < 0) return {-1, 0};
  const PaHostApiInfo* info = Pa_GetHostApiInfo(api);
  if (!info || info->defaultInputDevice < 0) return {-1, 0};
  const PaDeviceInfo* dev = Pa_GetDeviceInfo(info->defaultInputDevice);
  return {info->defaultInputDevice, dev ? dev->defaultSampleRate : 0};
}

// Records at least two seconds through the program's audio layer and measures the last one.
Measured record(PaHostApiTypeId type, double rate_wanted) {
  auto [device, rate] = default_input_of(type);
  EXPECT_GE(device, 0) << "no default input under host API " << type;
  if (device < 0) return {};
  if (rate_wanted > 0) rate = rate_wanted;
  Collector sink;
  StreamRequest request;
  request.device = device;
  request.samplerate = static_cast<int>(rate);
  request.block_frames = 512;
  {
    // Wine's audio may start slowly on a busy machine: wait for two seconds of frames, or ten.
    auto stream = portaudio_input()->open(request, sink);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sink.samples().size() < static_cast<std::size_t>(2 * rate) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stream->stop();
  }
  const auto s = sink.samples();
  Measured m;
  m.rate = rate;
  m.frames = s.size();
  // The last second: the first holds the stream's start.
  const std::size_t to = s.size(),
                    from = to > static_cast<std::size_t>(rate) ? to - static_cast<std::size_t>(rate) : to;
  if (to <= from || from < static_cast<std::size_t>(rate) / 2) return m;
  double sum = 0;
  int crossings = 0;
  for (std::size_t i = from; i < to; ++i) {
    sum += double(s[i]) * s[i];
    if (i > from && (s[i - 1] < 0) != (s[i] < 0)) ++crossings;
  }
  m.rms = std::sqrt(sum / double(to - from));
  m.hertz = crossings / 2.0 * rate / double(to - from);
  std::printf("host API %d: %zu frames at %.0f Hz, rms %.4f, %.1f Hz\n", static_cast<int>(type), m.frames,
              rate, m.rms, m.hertz);
  return m;
}

struct Route {
  const char* name;
  PaHostApiTypeId type;
  double rate;  // 0: the device's own rate
};
const Route ROUTES[] = {{"WASAPI", paWASAPI, 0}, {"MME", paMME, 16000}};

bool tone_playing() {
  const char* v = std::getenv("WORTFANG_MIC_TONE");
  return v && std::string(v) == "1";
}

TEST(Win32Capture, BothHostApisAreThere) {
  const auto devices = portaudio_input()->devices();
  bool wasapi = false, mme = false;
  for (const auto& d : devices) {
    wasapi |= d.hostapi == "Windows WASAPI";
    mme |= d.hostapi == "MME";
  }
  EXPECT_TRUE(wasapi);
  EXPECT_TRUE(mme);
}

TEST(Win32Capture, Ton) {
  if (!tone_playing()) GTEST_SKIP() << "the microphone carries no tone in this run";
  for (const auto& r : ROUTES) {
    const auto m = record(r.type, r.rate);
    EXPECT_GE(m.frames, static_cast<std::size_t>(1.8 * m.rate)) << r.name;
    // A full-scale-half sine: rms 0.5/sqrt(2).
    EXPECT_NEAR(m.rms, 0.354, 0.06) << r.name;
    EXPECT_NEAR(m.hertz, 440.0, 15.0) << r.name;
  }
}

TEST(Win32Capture, Stille) {
  if (tone_playing()) GTEST_SKIP() << "the microphone carries a tone in this run";
  for (const auto& r : ROUTES) {
    const auto m = record(r.type, r.rate);
    EXPECT_GE(m.frames, static_cast<std::size_t>(1.8 * m.rate)) << r.name;
    EXPECT_LT(m.rms, 0.001) << r.name;
  }
}

}  // namespace
}  // namespace wortfang
