// Microphone capture for one dictation at a time. Recorder: start/stop/abort/guard_tone from one
// caller thread at a time (the application holds its state lock); is_recording, elapsed, kept_frames
// and copy_kept from any thread; the block callback runs on the driver's thread. save_wav: any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <span>
#include <string>
#include <vector>

#include "wortfang/audio/audio_input.h"
#include "wortfang/audio/devices.h"
#include "wortfang/audio/tone_guard.h"

namespace wortfang {

// One finished capture.
struct Recording {
  std::vector<float> samples;  // mono, capture order, nominally -1 .. 1
  int samplerate = 0;
  double duration = 0.0;  // samples / samplerate, 0 when the rate is 0
  double peak = 0.0;      // largest absolute kept sample
  std::chrono::system_clock::time_point started_at{};
  bool truncated = false;  // the length limit was reached and later audio dropped

  bool is_silent(double threshold) const { return peak < threshold; }
};

// Writes the recording as 16-bit mono WAV into the folder (created when missing), named after
// started_at ("2026-10-10_14-03-59.wav", then "_1", "_2" ...). Returns the path; failures throw.
std::filesystem::path save_wav(const Recording& recording, const std::filesystem::path& folder);

class Recorder {
 public:
  static constexpr double OPEN_TIMEOUT_SECONDS = 6.0;
  static constexpr double WARMUP_LEVEL = 3e-05;
  static constexpr double WARMUP_TIMEOUT_SECONDS = 1.5;
  // The configuration's bound for the length limit; a larger limit is held to it, since the kept
  // audio's room is reserved for the whole limit at start.
  static constexpr double MAX_LIMIT_SECONDS = 7200.0;

  // Touches no device. `input` replaces the audio layer (tests); nothing means PortAudio.
  explicit Recorder(long long samplerate = 16000, std::string device = "", double max_seconds = 900.0,
                    std::function<void()> on_limit = {}, std::shared_ptr<AudioInput> input = nullptr);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  int samplerate() const { return samplerate_; }
  const std::string& device_spec() const { return device_spec_; }
  double max_seconds() const { return max_seconds_; }

  // True while a stream is held, from its opening (already during the warm-up wait) to stop/abort.
  bool is_recording() const { return recording_.load(std::memory_order_acquire); }
  // Seconds of audio kept so far; read without the lock.
  double elapsed() const;
  // Frames kept so far in the running recording (0 when none runs).
  long long kept_frames() const { return kept_frames_.load(std::memory_order_acquire); }
  // Copies kept frames [from, from + count) of the running recording into `out` (replacing its
  // contents), as far as they are kept; returns how many. Never waits for the audio callback: a
  // speech worker reads the recording with it while it grows.
  std::size_t copy_kept(long long from, std::size_t count, std::vector<float>& out) const;

  // Opens the device and returns once it delivers signal (or 1.5 s have passed). Throws RecorderError.
  void start();
  // Ends the recording and hands it over. Throws RecorderError when none runs.
  Recording stop();
  // Discards the recording; never throws; nothing when none runs.
  void abort() noexcept;
  // Arms the removal of the start tone of this frequency (0 or less: nothing).
  void guard_tone(double frequency);

  static std::filesystem::path save_wav(const Recording& recording, const std::filesystem::path& folder) {
    return wortfang::save_wav(recording, folder);
  }

  // Frames per callback block requested for a rate (a power of two, 5 to 10 ms of audio).
  static unsigned long block_frames_for(int samplerate);

 private:
  struct Attempt;
  struct Held {
    std::shared_ptr<Attempt> attempt;  // outlives the stream: it is the stream's sink
    std::unique_ptr<InputStream> stream;
  };
  // The driver came back from opening with a failure (as opposed to not coming back); never leaves start.
  struct OeffnenFehlgeschlagen_ {
    std::string ursache;
  };

  bool opening_in_progress_() const;
  std::optional<int> resolve_(std::vector<InputDevice>& devices);
  Held stream_oeffnen_(std::optional<int> device, int channels);
  Held open_with_retry_(std::optional<int>& device, int& channels);
  void on_block_(const float* interleaved, unsigned long frames, int channels, bool status) noexcept;
  static std::string friendly_device_error_(const std::string& failure);

  const int samplerate_;
  const std::string device_spec_;
  const double max_seconds_;
  const std::function<void()> on_limit_;
  const std::shared_ptr<AudioInput> input_;

  Held held_;
  std::atomic<bool> recording_{false};
  std::shared_ptr<Attempt> last_attempt_;  // the most recent "AudioOpen" thread's state

  // The kept audio lies in one buffer whose room is reserved at start for the whole limit (only the
  // pages written become resident), so appending never moves it: readers copy published frames
  // without the callback's lock, and stop hands it over without copying. kept_frames_ publishes
  // (release) what the callback has written. lock_ (callback against stop/abort) guards the end
  // of the buffer, the peak and the limit flag; take_lock_ (readers against start/stop/abort) the
  // buffer's existence.
  std::mutex lock_;
  mutable std::mutex take_lock_;
  std::vector<float> kept_;
  std::atomic<long long> kept_frames_{0};
  double peak_ = 0.0;
  bool limit_reached_ = false;
  long long frame_limit_ = 0;

  void keep_(std::span<const float> frames, bool report_limit) noexcept;

  // Written by the callback only, read after the stream has stopped.
  std::atomic<long long> status_reports_{0};
  std::vector<float> mono_;  // callback scratch, sized in start

  std::atomic<bool> warming_{false};
  std::binary_semaphore warmup_event_{0};
  ToneGuard guard_;
  std::chrono::system_clock::time_point started_at_{};
};

}  // namespace wortfang
