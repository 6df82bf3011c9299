// The recorder, the device list and the tones on the fake sound card (PulseAudio null sinks):
// speech is made with espeak-ng and played into the microphone with paplay once the stream is open.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <iostream>
#include <numbers>
#include <regex>
#include <span>

#include "support/test_support.h"
#include "wortfang/base/logging_setup.h"
#include "wortfang/audio/audio_layer.h"
#include "wortfang/audio/recorder.h"
#include "wortfang/audio/sounds.h"
#include "wortfang/audio/wav.h"

using namespace wortfang;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

int run(const std::string& command) {
  return std::system(command.c_str());
}

std::string output_of(const std::string& command) {
  std::string out;
  if (std::FILE* p = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    ::pclose(p);
  }
  return out;
}

std::vector<float> load_wav(const fs::path& file) {
  auto pcm = read_pcm16_mono(test::read_file(file));
  if (!pcm) return {};
  std::vector<float> out;
  for (auto s : pcm->samples) out.push_back(static_cast<float>(s) / 32767.0f);
  return out;
}

double peak_of(const std::vector<float>& s) {
  float p = 0;
  for (float x : s) p = std::max(p, std::abs(x));
  return p;
}

// Speech files are made once for the whole suite.
struct Capture : ::testing::Test {
  static inline std::unique_ptr<test::TempDir> files;
  static inline double speech_seconds = 0;
  static inline double speech_peak = 0;

  test::TempDir dir;

  static void SetUpTestSuite() {
    if (!test::audio_rig()) return;
    files = std::make_unique<test::TempDir>();
    const auto f = files->path();
    // German speech, cut to start at its first sound, 16 kHz mono.
    ASSERT_EQ(run("espeak-ng -v de -s 150 -w '" + (f / "raw.wav").string() +
                  "' 'Guten Morgen. Dies ist eine Probeaufnahme für das Diktat mit dem Mikrofon.'"),
              0);
    ASSERT_EQ(run("sox '" + (f / "raw.wav").string() + "' -r 16000 -c 1 -b 16 '" +
                  (f / "speech.wav").string() + "' silence 1 0.01 0.5%"),
              0);
    // The same speech in a quiet room: faint noise before, under and after it.
    ASSERT_EQ(
        run("sox -n -r 16000 -c 1 -b 16 '" + (f / "room.wav").string() + "' synth 8 pinknoise vol 0.004"), 0);
    ASSERT_EQ(run("sox '" + (f / "speech.wav").string() + "' '" + (f / "padded.wav").string() + "' pad 1 1"),
              0);
    ASSERT_EQ(run("sox -m -v 1 '" + (f / "padded.wav").string() + "' -v 1 '" + (f / "room.wav").string() +
                  "' '" + (f / "speech_room.wav").string() + "' trim 0 6"),
              0);
    // Room noise, then the start tone as the program renders it, right away the speech.
    test::write_file(f / "tone.wav", *sounds::wav_bytes("start"));
    ASSERT_EQ(run("sox '" + (f / "tone.wav").string() + "' -r 16000 '" + (f / "tone16.wav").string() + "'"),
              0);
    ASSERT_EQ(run("sox '" + (f / "tone16.wav").string() + "' '" + (f / "speech.wav").string() + "' '" +
                  (f / "joined.wav").string() + "' pad 0.3 0.3"),
              0);
    ASSERT_EQ(run("sox -m -v 1 '" + (f / "joined.wav").string() + "' -v 1 '" + (f / "room.wav").string() +
                  "' '" + (f / "tone_speech.wav").string() + "' trim 0 6"),
              0);
    auto speech = load_wav(f / "speech.wav");
    speech_seconds = static_cast<double>(speech.size()) / 16000.0;
    speech_peak = peak_of(speech);
  }
  static void TearDownTestSuite() { files.reset(); }

  void SetUp() override {
    WORTFANG_REQUIRE_AUDIO();
    ASSERT_GT(speech_seconds, 2.0);
    logging::setup_logging(dir / "log.txt", "DEBUG");
  }
  void TearDown() override {
    logging::shutdown_logging();
    EXPECT_EQ(AudioSystem::instance().leases(), 0) << "a stream or lease was left behind";
  }
  std::string log_text() { return test::read_file(dir / "log.txt"); }

  static fs::path file(const char* name) { return files->path() / name; }
  // Plays a file into the fake microphone after `delay` seconds; the future ends with paplay.
  static std::future<Clock::time_point> play(const fs::path& wav, double delay = 0.0,
                                             const char* sink = "micfeed") {
    std::string cmd = fmt::format("sleep {:.2f}; paplay -d {} '{}'", delay, sink, wav.string());
    return std::async(std::launch::async, [cmd] {
      run(cmd);
      return Clock::now();
    });
  }
  static void sleep_until(Clock::time_point t) { std::this_thread::sleep_until(t); }
};

TEST_F(Capture, RecordingHoldsThePlayedSpeechWithoutLeadingSilence) {
  Recorder r(16000, "", 900.0);
  auto done = play(file("speech.wav"), 1.0);  // starts while start() waits for signal
  r.start();
  ASSERT_TRUE(r.is_recording());
  Clock::time_point ended = done.get();
  sleep_until(ended + std::chrono::milliseconds(300));
  const double tail = std::chrono::duration<double>(Clock::now() - ended).count();
  Recording rec = r.stop();

  EXPECT_EQ(rec.samplerate, 16000);
  // Everything from the first sound on, plus the silence between the end of playback and stop.
  EXPECT_GT(rec.duration, speech_seconds - 0.25);
  EXPECT_LT(rec.duration, speech_seconds + tail + 0.3) << "silence before the speech was kept";
  EXPECT_NEAR(rec.peak, speech_peak, speech_peak * 0.25);
  std::span<const float> first(rec.samples.data(), std::min<std::size_t>(rec.samples.size(), 1024));
  EXPECT_GE(rms_level(first), Recorder::WARMUP_LEVEL) << "the recording begins with the first signal block";
  // The speech itself: loud and with clear consonants over the trailing digital silence.
  EXPECT_GT(rms_level(rec.samples), 0.02);
  EXPECT_NE(log_text().find("Kanal/Kanäle, Anlauf"), std::string::npos);
}

TEST_F(Capture, StartToneIsDroppedAndTheSpeechAfterItKept) {
  Recorder r(16000, "", 900.0);
  auto done = play(file("tone_speech.wav"), 0.8);
  r.start();  // returns with the room noise, 0.3 s before the tone, as a real microphone would
  r.guard_tone(698);
  Clock::time_point ended = done.get();
  sleep_until(ended + std::chrono::milliseconds(300));
  Recording rec = r.stop();

  std::smatch m;
  std::string log = log_text();
  ASSERT_TRUE(std::regex_search(log, m, std::regex("Signalton verworfen (\\d+) ms"))) << log;
  EXPECT_GE(std::stoi(m[1]), 100);
  EXPECT_LE(std::stoi(m[1]), 260);
  // No block of the kept audio is the tone any more.
  for (std::size_t at = 0; at + 1024 <= rec.samples.size(); at += 1024) {
    std::span<const float> block(rec.samples.data() + at, 1024);
    ASSERT_FALSE(tone_band_share(block, 16000, 698) > 0.5 && rms_level(block) > 0.1)
        << "tone left at " << at / 16000.0 << " s";
  }
  EXPECT_NEAR(rec.peak, speech_peak, speech_peak * 0.25) << "the speech after the tone is kept";
}

TEST_F(Capture, LengthLimitEndsOnceOnItsOwnThread) {
  std::promise<std::string> first;
  std::atomic<int> calls{0};
  Recorder r(16000, "", 1.0, [&] {
    if (calls.fetch_add(1) == 0) first.set_value(logging::thread_name());
  });
  auto done = play(file("speech.wav"), 0.8);
  r.start();
  auto thread = first.get_future();
  ASSERT_EQ(thread.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(thread.get(), "RecordLimit");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Recording rec = r.stop();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(rec.truncated);
  EXPECT_GE(rec.duration, 1.0);
  EXPECT_LT(rec.duration, 1.0 + 2048.0 / 16000);
  done.get();
}

TEST_F(Capture, TwoChannelSourceIsMixedToMono) {
  // A stereo source with a tone on the left channel only.
  std::string module =
      output_of("pactl load-module module-null-sink sink_name=stereofeed channels=2 rate=16000");
  ASSERT_FALSE(module.empty());
  ASSERT_EQ(run("pactl set-default-source stereofeed.monitor"), 0);
  const auto left = (dir / "left.wav").string();
  ASSERT_EQ(run("sox -n -r 16000 -c 2 -b 16 '" + left + "' synth 2.5 sine 440 vol 0.5 remix 1 0"), 0);

  Recorder r(16000, "", 900.0);
  auto done = play(left, 1.0, "stereofeed");
  r.start();
  Clock::time_point ended = done.get();
  sleep_until(ended + std::chrono::milliseconds(200));
  Recording rec = r.stop();
  run("pactl set-default-source micfeed.monitor");
  run("pactl unload-module " + module);

  EXPECT_NE(log_text().find("2 Kanal/Kanäle"), std::string::npos) << log_text();
  EXPECT_NEAR(rec.peak, 0.25, 0.04) << "mean of a 0.5 tone and silence";
  EXPECT_GT(rec.duration, 2.2);
}

TEST_F(Capture, StopRightAfterStartOnSilenceKeepsNoSound) {
  Recorder r(16000, "", 900.0);
  r.start();
  Recording rec = r.stop();
  EXPECT_EQ(rec.peak, 0.0);
  EXPECT_TRUE(rec.is_silent(1e-9));
  EXPECT_LT(rec.duration, 0.2) << "at most the blocks pending when stop came";
  EXPECT_FALSE(r.is_recording());
}

TEST_F(Capture, DeviceListShowsTheFakeMicrophone) {
  auto devices = list_input_devices_detailed();
  ASSERT_FALSE(devices.empty());
  for (const auto& d : devices) {
    EXPECT_GE(d.channels, 1);
    EXPECT_EQ(resolve_device(device_spec(d), devices), d.index);
  }
  EXPECT_TRUE(default_input_device().has_value());
  EXPECT_EQ(device_channels(std::nullopt), 2) << "the PulseAudio device offers many channels";
  EXPECT_NE(describe_device(devices.front().index).find("über"), std::string::npos);
}

std::string start_error(Recorder& r) {
  try {
    r.start();
  } catch (const RecorderError& e) {
    return e.what();
  }
  r.abort();
  return "";
}

TEST_F(Capture, BadInputGivesGermanErrorsQuickly) {
  struct Row {
    long long rate;
    std::string spec;
    std::string message;
  };
  const std::vector<Row> rows{
      {16000, std::string(10000, 'x'),
       "Kein Eingabegerät gefunden, das zu '" + std::string(120, 'x') + "...' passt."},
      {16000, "Nirgendwo", "Kein Eingabegerät gefunden, das zu 'Nirgendwo' passt."},
      {1, "", "Das Mikrofon unterstützt die eingestellte Abtastrate nicht."},
      {16000, "4711",
       "Das Mikrofon ist nicht verfügbar oder wird von einer anderen Anwendung exklusiv belegt."},
  };
  for (const auto& row : rows) {
    Recorder r(row.rate, row.spec, 900.0);
    auto t0 = Clock::now();
    EXPECT_EQ(start_error(r), row.message) << row.spec.substr(0, 20) << " " << row.rate;
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 5.0);
    EXPECT_FALSE(r.is_recording());
    EXPECT_EQ(AudioSystem::instance().leases(), 0);
  }
}

TEST_F(Capture, NoInputDeviceWhenPulseAudioIsGone) {
  {
    test::EnvGuard gone("PULSE_SERVER", "unix:/nonexistent/pulse-native");
    Recorder r(16000, "", 900.0);
    auto t0 = Clock::now();
    EXPECT_EQ(start_error(r), "Es ist kein Mikrofon verfügbar.");
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 10.0);
    EXPECT_FALSE(r.is_recording());
    EXPECT_TRUE(list_input_devices_detailed().empty());
  }
  refresh_devices();
  EXPECT_FALSE(list_input_devices_detailed().empty()) << "the device is back after the next refresh";
}

TEST_F(Capture, StartToneReachesTheSpeaker) {
  const auto raw = (dir / "speaker.raw").string();
  auto recording = std::async(std::launch::async, [raw] {
    return run("timeout 4.5 parec -d speaker.monitor --raw --format=float32le --rate=16000 --channels=1 > '" +
               raw + "'");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  SoundPlayer player;
  player.play("start");
  EXPECT_EQ(player.threads(), 1u);
  recording.get();
  // The null sink drains in large steps: the tone thread may still be finishing its write.
  for (int i = 0; i < 300 && AudioSystem::instance().leases() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::string bytes = test::read_file(raw);
  std::vector<float> heard(bytes.size() / 4);
  std::memcpy(heard.data(), bytes.data(), heard.size() * 4);
  double best = 0;
  for (std::size_t at = 0; at + 1024 <= heard.size(); at += 512) {
    std::span<const float> block(heard.data() + at, 1024);
    if (rms_level(block) > 0.05) best = std::max(best, tone_band_share(block, 16000, 698));
  }
  EXPECT_GT(best, 0.9) << "698 Hz heard on the speaker";
  EXPECT_NEAR(peak_of(heard), 0.35, 0.07);
}

// What the speaker played, as a list of segments: the strongest of `notes` for each 20 ms window
// (10 ms apart), 0 for silence; runs shorter than two windows (the turn from one note to the next)
// are dropped and neighbours of the same kind joined.
struct Segment {
  int note;
  int windows;
};
std::vector<Segment> segments_heard(const std::vector<float>& heard, const std::vector<int>& notes) {
  constexpr std::size_t LENGTH = 320, HOP = 160;
  std::vector<int> labels;
  for (std::size_t at = 0; at + LENGTH <= heard.size(); at += HOP) {
    std::span<const float> block(heard.data() + at, LENGTH);
    const double level = rms_level(block);
    if (level < 0.01) {
      labels.push_back(0);
      continue;
    }
    if (level < 0.03) continue;  // a note fading in or out: neither
    double best = 0;
    int strongest = -1;
    for (int f : notes) {
      // Goertzel over a Hann window: the strength of one frequency.
      const double w = 2.0 * std::numbers::pi * f / 16000.0;
      double s1 = 0, s2 = 0;
      for (std::size_t i = 0; i < LENGTH; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (LENGTH - 1));
        const double s0 = block[i] * hann + 2.0 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
      }
      const double power = s1 * s1 + s2 * s2 - 2.0 * std::cos(w) * s1 * s2;
      if (power > best) best = power, strongest = f;
    }
    labels.push_back(strongest);
  }
  std::vector<Segment> runs;
  for (int label : labels) {
    if (!runs.empty() && runs.back().note == label)
      ++runs.back().windows;
    else
      runs.push_back({label, 1});
  }
  std::vector<Segment> kept;
  for (const auto& run : runs) {
    if (run.windows < 2) continue;
    if (!kept.empty() && kept.back().note == run.note)
      kept.back().windows += run.windows;
    else
      kept.push_back(run);
  }
  while (!kept.empty() && kept.front().note == 0) kept.erase(kept.begin());
  while (!kept.empty() && kept.back().note == 0) kept.pop_back();
  return kept;
}

std::string describe(const std::vector<Segment>& segments) {
  std::string text;
  for (const auto& s : segments) text += std::to_string(s.note) + "×" + std::to_string(s.windows) + " ";
  return text;
}

// Tones asked within milliseconds of each other (a fast dictation's end and its text; a 0.3 s press
// with its start, end and text) play whole, in order, with silence between them: the speaker's
// recording shows each pair's two notes and a pause before the next signal, never a chord.
TEST_F(Capture, QueuedTonesAreHeardApartAndInOrder) {
  const struct {
    const char* name;
    std::vector<std::pair<const char*, int>> asked;  // event, milliseconds after the previous one
    std::vector<int> heard;                          // notes in order, 0 for a pause
  } cases[] = {
      {"Ende und Text", {{"stop", 0}, {"done", 20}}, {587, 494, 0, 587, 784}},
      {"kurzer Druck", {{"start", 0}, {"stop", 300}, {"done", 15}}, {698, 0, 587, 494, 0, 587, 784}},
      {"gleichzeitig", {{"cancel", 0}, {"error", 0}}, {523, 392, 0, 311, 262}},
  };
  // The sound server's default buffer for this client is two seconds, which the null sink plays out in
  // jumps; a desktop's output asks for a short one, as here.
  test::EnvGuard latency("PULSE_LATENCY_MSEC", "60");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto raw = (dir / "speaker.raw").string();
    auto recording = std::async(std::launch::async, [raw] {
      return run("timeout 6 parec -d speaker.monitor --raw --format=float32le --rate=16000 --channels=1 > '" +
                 raw + "'");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    {
      SoundPlayer player;
      for (const auto& [event, after] : c.asked) {
        std::this_thread::sleep_for(std::chrono::milliseconds(after));
        player.play(event);
      }
      const auto asked = Clock::now();
      for (int i = 0; i < 500 && player.threads() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_EQ(player.threads(), 0u) << "the queue played out";
      std::cerr << c.name << ": played out after "
                << std::chrono::duration<double>(Clock::now() - asked).count() << " s\n";
    }
    recording.get();
    const std::string bytes = test::read_file(raw);
    std::vector<float> heard(bytes.size() / 4);
    std::memcpy(heard.data(), bytes.data(), heard.size() * 4);
    std::vector<int> notes;
    for (const auto& [event, after] : c.asked)
      for (const auto& note : sounds::PATTERNS.at(event))
        if (note.frequency > 0) notes.push_back(static_cast<int>(note.frequency));
    const auto segments = segments_heard(heard, notes);
    std::vector<int> order;
    for (const auto& s : segments) order.push_back(s.note);
    EXPECT_EQ(order, c.heard) << describe(segments);
    for (const auto& s : segments) {
      if (s.note == 0) {
        EXPECT_GE(s.windows, 5) << "a pause of 50 ms at least: " << describe(segments);
      }
    }
  }
}

// Past the queue's limit: tones asked while four wait are dropped (and say so in the log) rather than
// played seconds late; the ones queued still play out.
TEST_F(Capture, AFullQueueDropsFurtherTones) {
  SoundPlayer player;
  for (int i = 0; i < 8; ++i) player.play("error");  // 0.4 s each
  EXPECT_EQ(player.waiting(), SoundPlayer::MAX_WAITING);
  EXPECT_EQ(player.threads(), 1u);
  for (int i = 0; i < 500 && player.threads() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(player.threads(), 0u);
  EXPECT_EQ(player.waiting(), 0u);
  const std::string log = log_text();
  std::size_t dropped = 0;
  for (auto at = log.find("Signalton error entfällt: 4 Töne warten schon"); at != std::string::npos;
       at = log.find("Signalton error entfällt", at + 1))
    ++dropped;
  EXPECT_GE(dropped, 3u) << log;
  EXPECT_LE(dropped, 4u) << log;
  // The next tone after the queue emptied starts a new playback thread.
  player.play("start");
  EXPECT_EQ(player.threads(), 1u);
}

TEST_F(Capture, SelbsttestRecordPrintsLevelsAndVerdict) {
  const fs::path tool = test::binary_dir() / "bin" / "wortfang-selbsttest";
  ASSERT_TRUE(fs::exists(tool));
  const fs::path wav = dir / "probe.wav";
  auto done = play(file("speech_room.wav"), 0.8);
  std::string out = output_of("'" + tool.string() + "' --config '" + (dir / "config.toml").string() +
                              "' --record 3 --save '" + wav.string() + "' 2>/dev/null");
  done.get();
  EXPECT_TRUE(std::regex_search(out, std::regex("Dauer: [23]\\.\\d\\d s"))) << out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex("Spitzenpegel: (\\d\\.\\d{4})"))) << out;
  EXPECT_GT(std::stod(m[1]), 0.05);
  EXPECT_TRUE(std::regex_search(out, std::regex("Effektivwert: 0\\.0[1-9]\\d\\d"))) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("2000- 3400 Hz: +\\d+\\.\\d dB"))) << out;
  EXPECT_TRUE(
      std::regex_search(out, std::regex("Urteil: brauchbar - Konsonantenband \\d+ dB über dem Rauschen\\.")))
      << out;
  EXPECT_GT(load_wav(wav).size(), 16000u * 2);
}

TEST_F(Capture, SelbsttestRecordOfSilenceEndsWithTheVerdictAsExitCode) {
  const fs::path tool = test::binary_dir() / "bin" / "wortfang-selbsttest";
  const fs::path out = dir / "out.txt";
  const int status = run("'" + tool.string() + "' --config '" + (dir / "config.toml").string() +
                         "' --record 1 >'" + out.string() + "' 2>/dev/null");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << test::read_file(out);
  EXPECT_NE(test::read_file(out).find("Urteil: nicht brauchbar"), std::string::npos) << test::read_file(out);
}

TEST_F(Capture, SelbsttestDevicesListsTheMicrophoneAndTheDefault) {
  const fs::path tool = test::binary_dir() / "bin" / "wortfang-selbsttest";
  std::string out = output_of("'" + tool.string() + "' --devices 2>/dev/null");
  EXPECT_NE(out.find("Eingabegeräte:"), std::string::npos) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("Eintrag für audio.device: \".+ \\| .+\""))) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("Standardgerät: \\d+ '.+' über "))) << out;
}

}  // namespace
