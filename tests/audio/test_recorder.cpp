// The recorder against a scripted audio layer: opening paths, the callback rules, stop and abort.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "audio/fake_input.h"
#include "audio/signals.h"
#include "support/test_support.h"
#include "wortfang/audio/recorder.h"
#include "wortfang/base/logging_setup.h"
#include "wortfang/platform/os_texts.h"

using namespace wortfang;
using test::FakeInput;
using test::noise;
using test::sine;

namespace {

// The block size the recorder asks the driver for at 16 kHz.
const std::size_t BLOCK = Recorder::block_frames_for(16000);

// Each test gets its own temp log and a fresh FakeInput shared with the Recorder. By default the
// device hands over one noisy stereo block the moment it is opened, so start() sees signal at once
// and that block becomes the first kept one.
struct RecorderTest : ::testing::Test {
  test::TempDir dir;
  std::shared_ptr<FakeInput> input = std::make_shared<FakeInput>();
  RecorderTest() {
    logging::setup_logging(dir / "log.txt", "DEBUG");
    input->on_open = {stereo(noise(0.05, BLOCK, 11))};  // the device delivers signal at once
  }
  ~RecorderTest() override { logging::shutdown_logging(); }
  std::string log_text() { return test::read_file(dir / "log.txt"); }

  // Interleaves a mono block into two identical channels.
  static std::vector<float> stereo(const std::vector<float>& mono) {
    std::vector<float> out;
    for (float x : mono) out.insert(out.end(), {x, x});
    return out;
  }
  // Delivers straight into the sink the recorder registered on opening, so it is only valid after
  // start(). The frame count is the sample count divided by channels, and false means the block
  // carries no status flag.
  void push(const std::vector<float>& interleaved, int channels = 2) {
    input->sink->deliver(interleaved.data(), interleaved.size() / channels, channels, false);
  }
  // Returns the RecorderError text thrown by start(), or an empty string when start() succeeds;
  // exceptions of other types propagate.
  static std::string start_error(Recorder& r) {
    try {
      r.start();
    } catch (const RecorderError& e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(RecorderTest, ConstructionTouchesNoDevice) {
  // Construction only stores the settings: the fake sees no open request until start().
  Recorder r(16000, "", 900.0, {}, input);
  EXPECT_FALSE(r.is_recording());
  EXPECT_EQ(r.elapsed(), 0.0);
  EXPECT_TRUE(input->requests.empty());
}

// The fake's default list and empty spec lead to an open with device nullopt, two channels and the
// recorder's rate.
TEST_F(RecorderTest, OpensRequestedChannelsAndMixesToMono) {
  Recorder r(16000, "", 900.0, {}, input);
  r.start();
  ASSERT_EQ(input->requests.size(), 1u);
  EXPECT_EQ(input->requests[0].channels, 2);
  EXPECT_EQ(input->requests[0].samplerate, 16000);
  EXPECT_EQ(input->requests[0].device, std::nullopt);
  EXPECT_TRUE(r.is_recording());
  std::vector<float> lr;
  // Each frame carries 0.2 and 0.6; the mono mix is their mean, 0.4.
  for (std::size_t i = 0; i < BLOCK; ++i) lr.insert(lr.end(), {0.2f, 0.6f});
  push(lr);
  Recording rec = r.stop();
  // The first BLOCK samples are the on-open noise block, which is why the loop checks from index
  // BLOCK onward.
  ASSERT_EQ(rec.samples.size(), 2 * BLOCK);
  for (std::size_t i = BLOCK; i < 2 * BLOCK; ++i) ASSERT_FLOAT_EQ(rec.samples[i], 0.4f);
  EXPECT_FLOAT_EQ(static_cast<float>(rec.peak), 0.4f);
  // Duration is kept frames over the rate: 2·BLOCK / 16000 seconds.
  EXPECT_DOUBLE_EQ(rec.duration, 2.0 * BLOCK / 16000);
  EXPECT_FALSE(rec.truncated);
  EXPECT_FALSE(r.is_recording());
  // stop() both stops and closes the stream, in contrast to abort() further down.
  EXPECT_TRUE(input->streams[0]->stopped);
  EXPECT_TRUE(input->streams[0]->closed);
}

TEST_F(RecorderTest, MonoDeviceIsOpenedWithOneChannel) {
  // A one-channel device is opened mono, so the on-open block is plain rather than interleaved.
  // 'Kleines' matches by part of the name and selects index 3.
  input->list = {{3, "Kleines Mikro", 1, "ALSA"}};
  input->on_open = {noise(0.05, BLOCK)};
  Recorder r(16000, "Kleines", 900.0, {}, input);
  r.start();
  EXPECT_EQ(input->requests.at(0).channels, 1);
  EXPECT_EQ(input->requests.at(0).device, 3);
  EXPECT_EQ(r.stop().samples.size(), BLOCK);
}

TEST_F(RecorderTest, BlocksBeforeFirstSignalAreNotKept) {
  auto quiet = std::vector<float>(2 * BLOCK, 1e-5f);  // RMS below 3e-05
  auto first = stereo(sine(300, 0.1, BLOCK, 16000));
  // Of the three on-open blocks, the quiet one and the all-zero one fall below the signal
  // threshold and are not kept; the sine block is the first kept.
  input->on_open = {quiet, std::vector<float>(2 * BLOCK, 0.0f), first};
  Recorder r(16000, "", 900.0, {}, input);
  r.start();
  push(quiet);  // after the first signal every block counts, silent or not
  Recording rec = r.stop();
  ASSERT_EQ(rec.samples.size(), 2 * BLOCK);
  // Sample BLOCK/4 equals the sine at that frame, which shows that the kept audio begins exactly
  // with the sine block.
  EXPECT_NEAR(rec.samples[BLOCK / 4], 0.1 * std::sin(2 * 3.14159265 * 300 * (BLOCK / 4) / 16000.0), 1e-5);
  // Sample BLOCK is the start of the quiet pushed block, now kept.
  EXPECT_FLOAT_EQ(rec.samples[BLOCK], 1e-5f);
}

// With no on-open blocks, start() waits the whole warm-up timeout, logs a warning and still
// records. The all-zero block pushed afterwards is kept: 2·BLOCK interleaved samples give BLOCK
// mono frames.
TEST_F(RecorderTest, SilentDeviceStartsAfterWarmupWaitAndRecordsSilence) {
  input->on_open = {};
  Recorder r(16000, "", 900.0, {}, input);
  auto t0 = std::chrono::steady_clock::now();
  r.start();
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // 0.05 s of slack allows for timer granularity.
  EXPECT_GE(waited, Recorder::WARMUP_TIMEOUT_SECONDS - 0.05);
  EXPECT_NE(log_text().find("Das Mikrofon lieferte in 1.5 s kein Signal - es wird trotzdem aufgenommen."),
            std::string::npos);
  push(std::vector<float>(2 * BLOCK, 0.0f));
  Recording rec = r.stop();
  EXPECT_EQ(rec.samples.size(), BLOCK);
  EXPECT_TRUE(rec.is_silent(1e-9));
}

// Stopping before any block arrives returns an empty Recording that still carries the rate and a
// start time set by start().
TEST_F(RecorderTest, StopRightAfterStartIsEmpty) {
  input->on_open = {};
  Recorder r(16000, "", 900.0, {}, input);
  r.start();
  Recording rec = r.stop();
  EXPECT_TRUE(rec.samples.empty());
  EXPECT_EQ(rec.duration, 0.0);
  EXPECT_EQ(rec.peak, 0.0);
  EXPECT_EQ(rec.samplerate, 16000);
  EXPECT_NE(rec.started_at, std::chrono::system_clock::time_point{});
}

// A second start() throws and leaves the first stream untouched: there is still one open request,
// and the later push lands in the same recording after the on-open block.
TEST_F(RecorderTest, SecondStartLeavesRunningRecordingAlone) {
  Recorder r(16000, "", 900.0, {}, input);
  r.start();
  EXPECT_EQ(start_error(r), "Es läuft bereits eine Aufnahme.");
  EXPECT_TRUE(r.is_recording());
  EXPECT_EQ(input->requests.size(), 1u);
  push(stereo(noise(0.1, BLOCK)));
  EXPECT_EQ(r.stop().samples.size(), 2 * BLOCK);
}

// stop() without a recording throws, whereas abort() in the same state does nothing.
TEST_F(RecorderTest, StopWithoutRecordingRaisesAndAbortDoesNothing) {
  Recorder r(16000, "", 900.0, {}, input);
  try {
    r.stop();
    FAIL();
  } catch (const RecorderError& e) {
    EXPECT_STREQ(e.what(), "Es läuft keine Aufnahme.");
  }
  r.abort();
  EXPECT_FALSE(r.is_recording());
}

// abort() aborts rather than stops the stream, closes it and resets elapsed. The next start()
// keeps only its own on-open block, so nothing of the discarded audio survives.
TEST_F(RecorderTest, AbortDiscardsAndClosesAndNextRecordingStartsClean) {
  Recorder r(16000, "", 900.0, {}, input);
  r.start();
  push(stereo(noise(0.1, BLOCK)));
  r.abort();
  EXPECT_TRUE(input->streams[0]->aborted);
  EXPECT_FALSE(input->streams[0]->stopped);
  EXPECT_TRUE(input->streams[0]->closed);
  EXPECT_FALSE(r.is_recording());
  EXPECT_EQ(r.elapsed(), 0.0);
  r.start();
  EXPECT_EQ(r.stop().samples.size(), BLOCK);
}

TEST_F(RecorderTest, FailingStopStillHandsOverTheAudio) {
  Recorder r(16000, "", 900.0, {}, input);
  r.start();
  // fail_stop makes the stream's stop call fail; stop() must still close the stream and return
  // what was kept.
  input->streams[0]->fail_stop = true;
  push(stereo(noise(0.1, BLOCK)));
  Recording rec = r.stop();
  EXPECT_EQ(rec.samples.size(), 2 * BLOCK);
  EXPECT_TRUE(input->streams[0]->closed);
}

// A 1 s limit at 16 kHz is 16000 frames, and blocks_to_limit rounds up to reach it. A BLOCK of 128
// gives 125 blocks, exactly 16000 frames; a size that does not divide 16000 makes the last block
// cross the limit, and that block is still kept whole. Four extra blocks check that nothing more
// is stored.
TEST_F(RecorderTest, LengthLimitStoresWholeBlockThenCallsBackOnceOnItsOwnThread) {
  std::promise<std::string> called;
  std::atomic<int> calls{0};
  Recorder r(
      16000, "", 1.0,
      [&] {
        // Only the first call fulfils the promise, since a second set_value would throw; calls
        // counts every call separately.
        if (calls.fetch_add(1) == 0) called.set_value(logging::thread_name());
      },
      input);
  // on_open only matters at start(), so clearing it here still takes effect: start() waits the
  // warm-up and no block is kept beforehand.
  input->on_open = {};
  r.start();
  const std::size_t blocks_to_limit = (16000 + BLOCK - 1) / BLOCK;
  for (std::size_t i = 0; i < blocks_to_limit + 4; ++i)
    push(stereo(noise(0.1, BLOCK, static_cast<unsigned>(i))));
  auto future = called.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // The callback runs on a thread the recorder names RecordLimit, not on the thread that delivered
  // the block.
  EXPECT_EQ(future.get(), "RecordLimit");
  Recording rec = r.stop();
  EXPECT_TRUE(rec.truncated);
  EXPECT_EQ(rec.samples.size(), blocks_to_limit * BLOCK) << "the block reaching 16000 frames is kept whole";
  EXPECT_GE(rec.duration, 1.0);
  // The pause gives a late second callback time to show up in calls.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(calls.load(), 1);
}

// elapsed() is kept frames over the rate, not wall time: eight blocks give 8·BLOCK / 16000 s. With
// on_open empty there is no warm-up block to add.
TEST_F(RecorderTest, ElapsedCountsKeptFrames) {
  Recorder r(16000, "", 900.0, {}, input);
  input->on_open = {};
  r.start();
  for (int i = 0; i < 8; ++i) push(stereo(noise(0.1, BLOCK)));
  EXPECT_DOUBLE_EQ(r.elapsed(), 8.0 * BLOCK / 16000);
  r.abort();
}

// The guard judges windows of `window` frames. After the kept first window comes: two windows of
// tone, dropped; one of speech, kept, which ends the guard; a later tone window, kept because the
// guard has ended; and half a window of speech, kept at stop. That totals 3.5 windows.
TEST_F(RecorderTest, StartToneIsDroppedSpeechAroundItKept) {
  const std::size_t window = ToneGuard::window_frames_for(16000);
  Recorder r(16000, "", 900.0, {}, input);
  input->on_open = {stereo(noise(0.05, window, 11))};
  r.start();  // keeps the first signal block
  // 698 Hz is the frequency SoundPlayer reports for the start tone.
  r.guard_tone(698);
  const auto played = test::concat({sine(698, 0.35, 2 * window, 16000), noise(0.03, window, 5),
                                    sine(698, 0.35, window, 16000), noise(0.03, window / 2, 6)});
  for (std::size_t at = 0; at < played.size(); at += BLOCK)
    push(stereo(std::vector<float>(played.begin() + at, played.begin() + at + BLOCK)));
  Recording rec = r.stop();
  EXPECT_EQ(rec.samples.size(), 3 * window + window / 2) << "the tone's two windows are dropped";
  // Integer arithmetic: a window of 512 frames, for example, would log 2·512·1000/16000 = 64 ms.
  const auto dropped_ms = std::to_string(2 * window * 1000 / 16000);
  EXPECT_NE(log_text().find("Signalton verworfen " + dropped_ms + " ms"), std::string::npos) << log_text();
}

// The stop waits for the block in flight, so the block is what the release-to-text wait pays.
TEST_F(RecorderTest, AsksForBlocksOfAtMostTenMilliseconds) {
  for (int rate : {8000, 16000, 44100, 48000}) {
    // Each block must last 4 to 10 ms; at 16 kHz that is 64 to 160 frames.
    const double ms = 1000.0 * static_cast<double>(Recorder::block_frames_for(rate)) / rate;
    EXPECT_LE(ms, 10.0) << rate;
    EXPECT_GE(ms, 4.0) << rate;
  }
  Recorder r(16000, "", 900.0, {}, input);
  r.start();
  // The request carries exactly the block size block_frames_for computes.
  EXPECT_EQ(input->requests.at(0).block_frames, Recorder::block_frames_for(16000));
  r.abort();
}

// A release while the guard is still gathering a window keeps what it gathered.
TEST_F(RecorderTest, StopKeepsTheFramesTheToneGuardStillGathers) {
  // Once the guard is armed, the pushed block waits in its window and is not yet kept, so
  // kept_frames() still counts only the on-open block. stop() then appends the partly gathered
  // window.
  Recorder r(16000, "", 900.0, {}, input);
  r.start();
  r.guard_tone(698);
  push(stereo(noise(0.03, BLOCK, 8)));
  EXPECT_EQ(r.kept_frames(), static_cast<long long>(BLOCK)) << "only the first signal block so far";
  Recording rec = r.stop();
  ASSERT_EQ(rec.samples.size(), 2 * BLOCK);
  // noise() with the same seed regenerates the same block, so this compares against what was
  // pushed.
  EXPECT_FLOAT_EQ(rec.samples[BLOCK], noise(0.03, BLOCK, 8)[0]);
}

// A reader copies the growing recording from another thread while blocks arrive; what it reads is
// exactly what stop hands over, and nothing is read once the recording has ended.
TEST_F(RecorderTest, ReaderCopiesTheGrowingRecordingWhileBlocksArrive) {
  // The reader loads done before copying. Its last copy after done is set therefore starts after
  // every push, and it ends on the first empty copy after that.
  input->on_open = {};
  Recorder r(16000, "", 900.0, {}, input);
  r.start();
  const std::size_t blocks = 2000;
  std::atomic<bool> done{false};
  std::vector<float> read;
  std::thread reader([&] {
    std::vector<float> part;
    while (true) {
      const bool last = done.load();
      // Asks for at most 3000 samples from where it left off; part is overwritten on each call.
      r.copy_kept(static_cast<long long>(read.size()), 3000, part);
      read.insert(read.end(), part.begin(), part.end());
      if (last && part.empty()) break;
    }
  });
  for (std::size_t b = 0; b < blocks; ++b) push(stereo(noise(0.1, BLOCK, static_cast<unsigned>(b))));
  done = true;
  reader.join();
  std::vector<float> part;
  // copy_kept returns how many it copied: 10 from the start, none for a negative offset, and only
  // 4 when the offset is 4 short of the end.
  EXPECT_EQ(r.copy_kept(0, 10, part), 10u);
  EXPECT_EQ(r.copy_kept(-1, 10, part), 0u);
  EXPECT_EQ(r.copy_kept(static_cast<long long>(blocks * BLOCK) - 4, 10, part), 4u);
  Recording rec = r.stop();
  ASSERT_EQ(rec.samples.size(), blocks * BLOCK);
  EXPECT_EQ(read, rec.samples);
  // After stop() the kept audio has been handed over, so copying yields nothing and empties the
  // output.
  EXPECT_EQ(r.copy_kept(0, 10, part), 0u);
  EXPECT_TRUE(part.empty());
  EXPECT_EQ(r.kept_frames(), 0);
}

// Limits beyond the configuration's bound are held to it: the room for the audio is reserved at start.
TEST_F(RecorderTest, LimitAboveTheBoundIsHeldToIt) {
  std::atomic<int> calls{0};
  Recorder r(
      16000, "", 1e12, [&] { ++calls; }, input);
  r.start();
  const auto block = stereo(noise(0.1, 2048, 3));
  while (r.elapsed() < Recorder::MAX_LIMIT_SECONDS + 1 && calls.load() == 0) push(block);
  Recording rec = r.stop();
  EXPECT_TRUE(rec.truncated);
  // 0.2 s covers one 2048-frame block (0.128 s), kept whole past the limit, plus the warm-up
  // block.
  EXPECT_NEAR(rec.duration, Recorder::MAX_LIMIT_SECONDS, 0.2);
}

TEST_F(RecorderTest, StatusFlagsAreCountedAndReportedOnce) {
  Recorder r(16000, "", 900.0, {}, input);
  r.start();
  auto block = stereo(noise(0.1, BLOCK));
  // The last argument true flags each of the three deliveries; stop() logs a single line carrying
  // the count.
  for (int i = 0; i < 3; ++i) input->sink->deliver(block.data(), BLOCK, 2, true);
  r.stop();
  EXPECT_NE(log_text().find("3 Puffer-Überläufe während der Aufnahme"), std::string::npos);
}

// ---- device resolution and refresh ------------------------------------------------------------

TEST_F(RecorderTest, NoDeviceAtAllAfterRefresh) {
  // With an empty list, start() refreshes the list once, logs, and throws before any open request.
  input->list.clear();
  Recorder r(16000, "", 900.0, {}, input);
  EXPECT_EQ(start_error(r), "Es ist kein Mikrofon verfügbar.");
  EXPECT_EQ(input->refreshes, 1);
  EXPECT_TRUE(input->requests.empty());
  EXPECT_NE(log_text().find("Es ist kein Mikrofon verfügbar. - Geräteliste wird erneuert"),
            std::string::npos);
}

TEST_F(RecorderTest, SpecNamingNothingRaisesAfterOneRefresh) {
  Recorder r(16000, "Nirgendwo | ALSA", 900.0, {}, input);
  // The message quotes the spec unchanged; it fails both before and after the single refresh.
  EXPECT_EQ(start_error(r), "Kein Eingabegerät gefunden, das zu 'Nirgendwo | ALSA' passt.");
  EXPECT_EQ(input->refreshes, 1);
  EXPECT_FALSE(r.is_recording());
}

TEST_F(RecorderTest, DeviceThatAppearsWithRefreshIsUsed) {
  input->list = {};
  // The device exists only in the list the refresh brings. 'usb' then matches its name
  // case-insensitively, and it is opened mono.
  input->after_refresh = std::vector<InputDevice>{{5, "USB Mikrofon", 1, "ALSA"}};
  Recorder r(16000, "usb", 900.0, {}, input);
  r.start();
  EXPECT_EQ(input->refreshes, 1);
  EXPECT_EQ(input->requests.at(0).device, 5);
  EXPECT_EQ(input->requests.at(0).channels, 1);
  r.abort();
}

// ---- refused and hung openings ------------------------------------------------------------------

struct Refusal {
  const char* name;
  std::string cause;
  std::string message;
};

// Joins the recorder fixture with a parameter, so each refusal cause runs against a fresh
// FakeInput.
class RefusedTwice : public RecorderTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedTwice, GivesFriendlyMessageAfterSecondTry) {
  const auto& c = GetParam();
  // Both opens are refused. The first cause gets a prefix so the log check can tell it apart; the
  // user message is derived from the second cause.
  input->script = {{FakeInput::Kind::Refuse, "first: " + c.cause}, {FakeInput::Kind::Refuse, c.cause}};
  Recorder r(16000, "", 900.0, {}, input);
  EXPECT_EQ(start_error(r), c.message);
  EXPECT_EQ(input->requests.size(), 2u);
  EXPECT_EQ(input->refreshes, 1);
  EXPECT_FALSE(r.is_recording());
  EXPECT_NE(log_text().find("Mikrofon Standard ließ sich nicht öffnen (first: " + c.cause +
                            ") - Geräteliste wird erneuert, zweiter Versuch"),
            std::string::npos);
}

// The cause text selects the message: two causes share the 'unavailable' text, host errors and
// DirectSound errors get the platform's driver_gone text, and an unknown cause is quoted after a
// generic prefix.
INSTANTIATE_TEST_SUITE_P(
    Causes, RefusedTwice,
    ::testing::Values(
        Refusal{"invalid_device", "Error opening InputStream: Invalid device [PaErrorCode -9996]",
                "Das Mikrofon ist nicht verfügbar oder wird von einer anderen Anwendung exklusiv belegt."},
        Refusal{"device_unavailable", "Device unavailable [PaErrorCode -9985]",
                "Das Mikrofon ist nicht verfügbar oder wird von einer anderen Anwendung exklusiv belegt."},
        Refusal{"host_error", "Unanticipated host error [PaErrorCode -9999]: 'x' [ALSA error -2]",
                std::string(platform::OS_TEXTS.driver_gone)},
        Refusal{"directsound", "Windows DirectSound error 2", std::string(platform::OS_TEXTS.driver_gone)},
        Refusal{"sample_rate", "Error opening InputStream: Invalid sample rate [PaErrorCode -9997]",
                "Das Mikrofon unterstützt die eingestellte Abtastrate nicht."},
        Refusal{"no_default", "No default input device available",
                std::string(platform::OS_TEXTS.no_default_input)},
        Refusal{"other", "Etwas Seltsames [PaErrorCode -9986]",
                "Mikrofon konnte nicht geöffnet werden: Etwas Seltsames [PaErrorCode -9986]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecorderTest, RefusedOnceThenOpenedOnSecondTry) {
  // Only the first open is refused; after the refresh the second attempt succeeds and is logged.
  input->script = {{FakeInput::Kind::Refuse, "Device unavailable [PaErrorCode -9985]"}};
  Recorder r(16000, "", 900.0, {}, input);
  r.start();
  EXPECT_TRUE(r.is_recording());
  EXPECT_EQ(input->refreshes, 1);
  EXPECT_NE(log_text().find("Zweiter Versuch erfolgreich: Standard"), std::string::npos);
  r.abort();
}

TEST_F(RecorderTest, DeviceGoneWithTheRefreshAfterARefusal) {
  input->script = {
      {FakeInput::Kind::Refuse, "Error opening InputStream: Device unavailable [PaErrorCode -9985]"}};
  // The refresh after the refusal empties the list, so no second open is made and the no-device
  // error is raised.
  input->after_refresh = std::vector<InputDevice>{};
  Recorder r(16000, "", 900.0, {}, input);
  EXPECT_EQ(start_error(r), "Es ist kein Mikrofon verfügbar.");
  EXPECT_EQ(input->requests.size(), 1u);
}

// A hung open makes start() give up after OPEN_TIMEOUT_SECONDS. While that open is still hung,
// later starts fail at once with another message and send no new request. Once released, the late
// stream must be stopped and closed, and its audio must reach no recording.
TEST_F(RecorderTest, HungOpeningBlocksLaterStartsUntilItReturnsAndItsStreamIsClosed) {
  input->script = {{FakeInput::Kind::Hang, ""}};
  Recorder r(16000, "", 900.0, {}, input);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(start_error(r),
            "Das Mikrofon antwortet nicht. Das deutet auf einen hängenden Audiotreiber hin: Bitte den Dienst "
            "'PipeWire' oder 'PulseAudio' neu starten oder den Rechner neu starten.");
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(waited, Recorder::OPEN_TIMEOUT_SECONDS - 0.05);
  // The upper bound checks that start() does not keep waiting on the hung call past the timeout.
  EXPECT_LT(waited, Recorder::OPEN_TIMEOUT_SECONDS + 2);
  EXPECT_FALSE(r.is_recording());
  // The log text hard-codes 6 s, so it has to change along with OPEN_TIMEOUT_SECONDS.
  EXPECT_NE(log_text().find("Das Öffnen des Mikrofons kehrte nach 6 s nicht zurück (Gerät=Standard)"),
            std::string::npos);

  EXPECT_EQ(
      start_error(r),
      "Das Mikrofon antwortet nicht mehr. Bitte den Linux-Audiodienst neu starten (Dienste: 'PipeWire' oder "
      "'PulseAudio') oder den Rechner neu starten.");
  EXPECT_EQ(input->requests.size(), 1u) << "no new opening while one hangs";

  // A resolution error passes unchanged and nothing is re-initialised while the thread hangs.
  {
    // The fake's state is shared with the hung opening thread, so it is changed under the fake's
    // mutex.
    std::lock_guard lock(input->mutex());
    input->list.clear();
  }
  EXPECT_EQ(start_error(r), "Es ist kein Mikrofon verfügbar.");
  // No refresh while the opening hangs.
  EXPECT_EQ(input->refreshes, 0);
  {
    std::lock_guard lock(input->mutex());
    input->list = {{0, "Mikrofon (USB)", 2, "ALSA"}};
  }

  // Goes through the locked setter because the released opening thread reads on_open.
  input->set_on_open({stereo(sine(440, 0.5, BLOCK, 16000))});  // the late stream delivers while opening
  input->release();
  // Polls for up to 2 s (200 × 10 ms) until the late stream is closed.
  for (int i = 0; i < 200 && !(input->stream(0) && input->stream(0)->closed); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(input->stream(0));
  EXPECT_TRUE(input->stream(0)->stopped);
  EXPECT_TRUE(input->stream(0)->closed) << "the late stream never runs unowned";
  EXPECT_EQ(r.elapsed(), 0.0) << "its blocks never reach the recorder";

  input->set_on_open({});
  // With on_open empty, this start waits the warm-up and keeps nothing, so any sample in the
  // result would have come from the late stream.
  r.start();
  EXPECT_TRUE(r.is_recording());
  EXPECT_EQ(r.stop().samples.size(), 0u) << "nothing of the late stream reached the recording";
}

}  // namespace
