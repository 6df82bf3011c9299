/*
 * Captures one dictation into a single buffer reserved up front and writes finished recordings as
 * WAV files. start resolves the device spec (refreshing the device list once when that fails),
 * opens the stream on a detached "AudioOpen" thread under a timeout with one retry, then waits for
 * the first audible block. The driver's thread hands blocks to the Attempt, which passes them to
 * on_block_ only while its target is set. on_block_ mixes to mono, skips warm-up silence and runs
 * the tone guard, and keep_ appends the result. stop and abort clear the target and take the
 * buffer under both locks, so copy_kept never copies from a buffer that is being swapped out.
 */
#include "wortfang/audio/recorder.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <ctime>

#include <fmt/format.h>

#include "wortfang/audio/wav.h"
#include "wortfang/base/atomic_file.h"
#include "wortfang/base/logging_setup.h"
#include "wortfang/base/os.h"
#include "wortfang/base/text_helpers.h"
#include "wortfang/base/threads.h"
#include "wortfang/platform/os_texts.h"

namespace wortfang {

namespace {

logging::Logger log() {
  return logging::get_logger("recorder");
}

constexpr const char* NO_MICROPHONE = "Es ist kein Mikrofon verfügbar.";

bool contains_any(const std::string& text, std::initializer_list<const char*> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](const char* n) { return text.find(n) != std::string::npos; });
}

// Keeps the rate within 0 .. INT_MAX: 16000 stays 16000 and a negative rate becomes 0, for which
// elapsed and the recording's duration report 0.
int to_rate(long long samplerate) {
  return static_cast<int>(std::clamp<long long>(samplerate, 0, INT_MAX));
}

}  // namespace

// One opening attempt: the sink of its stream and the hand-over between the "AudioOpen" thread
// and start(). Blocks reach the recorder only while `target` is set.
struct Recorder::Attempt final : BlockSink {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool given_up = false;
  std::unique_ptr<InputStream> stream;
  std::optional<std::string> failure;
  // Stays false while the driver hangs inside open; opening_in_progress_ reads it to stop start
  // from beginning another opening behind the hung one.
  std::atomic<bool> returned{false};  // the driver call has come back (false: still inside it)
  // Cleared on timeout, stop and abort, so blocks arriving later from an orphaned or stopped
  // stream never reach the recorder.
  std::atomic<Recorder*> target{nullptr};

  void deliver(const float* interleaved, unsigned long frames, int channels, bool status) noexcept override {
    if (Recorder* r = target.load(std::memory_order_acquire))
      r->on_block_(interleaved, frames, channels, status);
  }
};

Recorder::Recorder(long long samplerate, std::string device, double max_seconds,
                   std::function<void()> on_limit, std::shared_ptr<AudioInput> input)
    : samplerate_(to_rate(samplerate)),
      device_spec_(std::move(device)),
      max_seconds_(max_seconds),
      on_limit_(std::move(on_limit)),
      input_(input ? std::move(input) : portaudio_input()) {}

Recorder::~Recorder() {
  abort();
}

// The block in flight is what a stop waits for, so its length is part of the release-to-text wait:
// 8 ms at 16 kHz. The tone guard judges windows of its own length, gathered from these blocks.
unsigned long Recorder::block_frames_for(int samplerate) {
  // 16000 / 125 = 128, already a power of two: 8 ms. 48000 / 125 = 384, floored to 256: about 5.3
  // ms. A rate of 0 gives bit_floor(0) = 0, which the clamp raises to 32.
  unsigned long frames = std::bit_floor(static_cast<unsigned long>(std::max(samplerate, 0)) / 125);
  return std::clamp<unsigned long>(frames, 32, 2048);
}

double Recorder::elapsed() const {
  if (samplerate_ <= 0) return 0.0;
  return static_cast<double>(kept_frames_.load(std::memory_order_relaxed)) / samplerate_;
}

std::size_t Recorder::copy_kept(long long from, std::size_t count, std::vector<float>& out) const {
  out.clear();
  std::lock_guard lock(take_lock_);
  const long long kept = kept_frames_.load(std::memory_order_acquire);
  // After stop the buffer has been swapped for an empty one with capacity 0, and kept_frames_ is
  // 0, so any request returns nothing.
  if (from < 0 || from >= kept || kept_.capacity() == 0) return 0;
  // With 1000 frames kept, from = 900 and count = 256 give n = 100.
  const auto n = static_cast<std::size_t>(std::min<long long>(static_cast<long long>(count), kept - from));
  // Only frames below the published count are read; the callback writes beyond it.
  const float* begin = kept_.data() + from;
  out.assign(begin, begin + n);
  return n;
}

bool Recorder::opening_in_progress_() const {
  return last_attempt_ && !last_attempt_->returned.load(std::memory_order_acquire);
}

std::optional<int> Recorder::resolve_(std::vector<InputDevice>& devices) {
  devices = input_->devices();
  return resolve_device(device_spec_, devices);
}

// ---- start ------------------------------------------------------------------------------------

void Recorder::start() {
  if (held_.stream) throw RecorderError("Es läuft bereits eine Aufnahme.");

  std::vector<InputDevice> devices;
  std::optional<int> device;
  try {
    device = resolve_(devices);
    if (devices.empty()) throw RecorderError(NO_MICROPHONE);
  } catch (const RecorderError& e) {
    // While an earlier opening has not come back, the list is not refreshed (refreshing terminates
    // and reinitialises the audio layer) and the error leaves start unchanged.
    if (opening_in_progress_()) throw;
    log().warning("{} - Geräteliste wird erneuert", e.what());
    input_->refresh();
    device = resolve_(devices);
    if (devices.empty()) throw RecorderError(NO_MICROPHONE);
  }

  const unsigned long block = block_frames_for(samplerate_);
  const std::size_t window = ToneGuard::window_frames_for(samplerate_);
  {
    // With the default 900 s at 16 kHz the limit is 14,400,000 frames; the reserve adds four times
    // the larger of block and guard window as slack.
    const double limit_seconds = std::clamp(max_seconds_, 0.0, MAX_LIMIT_SECONDS);
    std::vector<float> room;
    // The block reaching the limit is kept whole, and the guard may hand back a window with it.
    const auto limit = static_cast<long long>(std::floor(limit_seconds * samplerate_));
    room.reserve(static_cast<std::size_t>(limit) + 4 * std::max<std::size_t>(block, window));
    std::scoped_lock locks(take_lock_, lock_);
    kept_.swap(room);
    kept_frames_.store(0, std::memory_order_release);
    peak_ = 0.0;
    limit_reached_ = false;
    status_reports_.store(0, std::memory_order_relaxed);
    frame_limit_ = limit;
  }
  // Drops a release left over from an earlier recording, so the wait below counts only a signal
  // from this stream.
  while (warmup_event_.try_acquire()) {
  }
  warming_.store(true, std::memory_order_release);
  guard_.reset(window);
  mono_.assign(block, 0.0f);
  started_at_ = std::chrono::system_clock::now();
  const auto opening_began = std::chrono::steady_clock::now();
  int channels = input_->channels(device);

  // Checked again right before opening: the refresh above is skipped in this case, but resolve_
  // may have succeeded anyway.
  if (opening_in_progress_()) throw RecorderError(std::string(platform::OS_TEXTS.audio_service_gone));

  held_ = open_with_retry_(device, channels);
  recording_.store(true, std::memory_order_release);

  // 1.5 s becomes 1500 ms; the callback releases the semaphore once a block reaches the warm-up
  // level.
  const bool signal = warmup_event_.try_acquire_for(std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::duration<double>(WARMUP_TIMEOUT_SECONDS)));
  const double anlauf_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - opening_began).count();
  if (!signal) {
    bool expected = true;
    // The callback may end the warm-up at the same moment; the exchange lets only one side
    // release. If this side wins, later blocks are kept whatever their level, and the token it
    // releases is drained at the next start.
    if (warming_.compare_exchange_strong(expected, false)) warmup_event_.release();
    log().warning("Das Mikrofon lieferte in {:.1f} s kein Signal - es wird trotzdem aufgenommen.",
                  WARMUP_TIMEOUT_SECONDS);
  }
  // Stamped again once the warm-up has ended, so the file name and started_at match the first kept
  // audio.
  started_at_ = std::chrono::system_clock::now();
  log().info("Aufnahme gestartet (Gerät={}, {} Hz, {} Kanal/Kanäle, Anlauf {:.0f} ms, Limit {:.0f} s)",
             input_->describe(device), samplerate_, channels, anlauf_ms, max_seconds_);
}

// device and channels are updated in place, so start's log names the device the second attempt
// actually used.
Recorder::Held Recorder::open_with_retry_(std::optional<int>& device, int& channels) {
  try {
    return stream_oeffnen_(device, channels);
  } catch (const OeffnenFehlgeschlagen_& first) {
    log().warning("Mikrofon {} ließ sich nicht öffnen ({}) - Geräteliste wird erneuert, zweiter Versuch",
                  input_->describe(device), first.ursache);
  }
  try {
    input_->refresh();
  } catch (const std::exception&) {
    log().exception(logging::Level::Warning, "Geräteliste konnte nicht erneuert werden");
  }
  std::vector<InputDevice> devices;
  // The fresh list may number the devices differently, so the spec is resolved again; a
  // RecorderError from here leaves start directly.
  device = resolve_(devices);
  // The refresh may show that the device is gone altogether; say so rather than blame the driver.
  if (devices.empty()) throw RecorderError(NO_MICROPHONE);
  channels = input_->channels(device);
  try {
    Held held = stream_oeffnen_(device, channels);
    log().info("Zweiter Versuch erfolgreich: {}", input_->describe(device));
    return held;
  } catch (const OeffnenFehlgeschlagen_& second) {
    throw RecorderError(friendly_device_error_(second.ursache));
  }
}

Recorder::Held Recorder::stream_oeffnen_(std::optional<int> device, int channels) {
  // Shared by the opening thread, Held and last_attempt_: it is the stream's sink and must live as
  // long as the stream.
  auto attempt = std::make_shared<Attempt>();
  attempt->target.store(this, std::memory_order_release);
  last_attempt_ = attempt;
  StreamRequest request{device, channels, samplerate_, block_frames_for(samplerate_)};

  // The thread holds only shared pointers and the request, never the recorder, so it can finish
  // long after start has given up.
  NamedThread::start("AudioOpen", [attempt, input = input_, request] {
    std::unique_ptr<InputStream> stream;
    std::optional<std::string> failure;
    try {
      stream = input->open(request, *attempt);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    std::unique_lock lock(attempt->mutex);
    // given_up and done are both set under the mutex: either the waiter sees done or this thread
    // sees given_up.
    if (attempt->given_up) {
      lock.unlock();
      // Nobody waits any more: close the late stream so it never runs unowned.
      if (stream) {
        try {
          stream->stop();
        } catch (const std::exception&) {
          log().exception(logging::Level::Warning, "Verwaister Stream konnte nicht geschlossen werden");
        }
        stream.reset();
      }
      attempt->returned.store(true, std::memory_order_release);
      return;
    }
    attempt->stream = std::move(stream);
    attempt->failure = std::move(failure);
    attempt->done = true;
    attempt->returned.store(true, std::memory_order_release);
    attempt->cv.notify_all();
  }).detach();

  std::unique_lock lock(attempt->mutex);
  // wait_for with a predicate returns false only when the time ran out with done still false.
  if (!attempt->cv.wait_for(lock, std::chrono::duration<double>(OPEN_TIMEOUT_SECONDS),
                            [&] { return attempt->done; })) {
    attempt->given_up = true;
    attempt->target.store(nullptr, std::memory_order_release);
    lock.unlock();
    log().error("Das Öffnen des Mikrofons kehrte nach {:.0f} s nicht zurück (Gerät={})", OPEN_TIMEOUT_SECONDS,
                input_->describe(device));
    throw RecorderError(std::string(platform::OS_TEXTS.audio_service_hangs));
  }
  // A failure reported by the driver goes back to open_with_retry_, which retries it once; a hang
  // does not.
  if (attempt->failure) throw OeffnenFehlgeschlagen_{*attempt->failure};
  return Held{attempt, std::move(attempt->stream)};
}

std::string Recorder::friendly_device_error_(const std::string& failure) {
  // Matched in lower case and in this order, first match wins: "Invalid sample rate" lands in the
  // third case, anything unknown in the generic message with the driver's text.
  const std::string text = ascii::lower(failure);
  if (contains_any(text, {"device unavailable", "invalid device", "-9996"}))
    return "Das Mikrofon ist nicht verfügbar oder wird von einer anderen Anwendung exklusiv belegt.";
  if (contains_any(text, {"directsound error", "-9999", "unanticipated host error"}))
    return std::string(platform::OS_TEXTS.driver_gone);
  if (contains_any(text, {"invalid sample rate", "-9997"}))
    return "Das Mikrofon unterstützt die eingestellte Abtastrate nicht.";
  if (contains_any(text, {"no default input"})) return std::string(platform::OS_TEXTS.no_default_input);
  return "Mikrofon konnte nicht geöffnet werden: " + failure;
}

// ---- the audio callback ----------------------------------------------------------------------

void Recorder::on_block_(const float* in, unsigned long frames, int channels, bool status) noexcept {
  if (status) status_reports_.fetch_add(1, std::memory_order_relaxed);
  // A null buffer or no channels counts as an empty block; a status report is still counted.
  if (!in || channels < 1) frames = 0;
  if (mono_.size() < frames) mono_.resize(frames);  // only if the driver ignores the block size
  for (unsigned long i = 0; i < frames; ++i) {
    if (channels == 1) {
      mono_[i] = in[i];
    } else {
      double sum = 0.0;
      // Averages the channels: a stereo frame of 0.5 and -0.5 gives 0.
      for (int c = 0; c < channels; ++c) sum += in[i * channels + c];
      mono_[i] = static_cast<float>(sum / channels);
    }
  }
  std::span<const float> block(mono_.data(), frames);

  if (warming_.load(std::memory_order_acquire)) {
    // Blocks below the warm-up level are dropped, not kept, so the recording begins with the first
    // audible block.
    if (frames == 0 || rms_level(block) < WARMUP_LEVEL) return;
    bool expected = true;
    if (warming_.compare_exchange_strong(expected, false)) warmup_event_.release();
  }
  // The guard may hold frames back or drop the start tone; keep_ receives only what it passes on.
  keep_(guard_.filter(block, samplerate_), true);
}

void Recorder::keep_(std::span<const float> frames, bool report_limit) noexcept {
  if (frames.empty()) return;
  float block_peak = 0.0f;
  for (float x : frames) block_peak = std::max(block_peak, std::abs(x));
  bool reached_now = false;
  {
    std::lock_guard lock(lock_);
    // Once the limit is reached every later block is dropped until stop or abort.
    if (limit_reached_) return;
    // Within the room reserved at start: the buffer never moves under a reader.
    const std::size_t n = std::min(frames.size(), kept_.capacity() - kept_.size());
    kept_.insert(kept_.end(), frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(n));
    const long long total = static_cast<long long>(kept_.size());
    kept_frames_.store(total, std::memory_order_release);
    peak_ = std::max(peak_, static_cast<double>(block_peak));
    // With a limit of 14,400,000 frames, the block taking the total from 14,399,936 to 14,400,064
    // is kept whole and sets the flag; a full buffer sets it too.
    if (total >= frame_limit_ || n < frames.size()) limit_reached_ = reached_now = true;
  }
  // The callback runs on the driver's thread, so on_limit_ gets a thread of its own; stop passes
  // false because the recording is ending anyway.
  if (reached_now && report_limit && on_limit_) NamedThread::start("RecordLimit", on_limit_).detach();
}

void Recorder::guard_tone(double frequency) {
  guard_.arm(frequency);
}

// ---- stop and abort ---------------------------------------------------------------------------

Recording Recorder::stop() {
  // held_ is emptied first, so nothing in the rest of stop can leave a stale stream behind.
  Held held = std::move(held_);
  held_ = {};
  if (!held.stream) throw RecorderError("Es läuft keine Aufnahme.");
  recording_.store(false, std::memory_order_release);
  try {
    held.stream->stop();
  } catch (const std::exception&) {
    // The blocks already kept are still handed over.
    log().exception(logging::Level::Warning, "Aufnahme konnte nicht sauber angehalten werden");
  }
  held.stream.reset();
  held.attempt->target.store(nullptr, std::memory_order_release);

  // The stream has stopped: what the guard still gathers was heard before the release.
  keep_(guard_.flush(), false);
  Recording rec;
  {
    std::scoped_lock locks(take_lock_, lock_);
    // Hands the buffer over without copying; kept_ is left empty with capacity 0, which copy_kept
    // checks.
    rec.samples.swap(kept_);
    kept_frames_.store(0, std::memory_order_release);
    rec.peak = peak_;
    rec.truncated = limit_reached_;
  }
  rec.samplerate = samplerate_;
  rec.duration = samplerate_ > 0 ? static_cast<double>(rec.samples.size()) / samplerate_ : 0.0;
  // The default time point means start never got as far as stamping a time.
  rec.started_at =
      started_at_ == std::chrono::system_clock::time_point{} ? std::chrono::system_clock::now() : started_at_;

  if (long long n = status_reports_.load(std::memory_order_relaxed); n > 0)
    log().warning("{} Puffer-Überläufe während der Aufnahme", n);
  const double ton_ms =
      samplerate_ > 0 ? static_cast<double>(guard_.dropped_frames()) * 1000.0 / samplerate_ : 0.0;
  log().info("Aufnahme gestoppt: {:.2f} s, Spitzenpegel {:.4f}, Signalton verworfen {:.0f} ms", rec.duration,
             rec.peak, ton_ms);
  return rec;
}

void Recorder::abort() noexcept {
  Held held = std::move(held_);
  held_ = {};
  if (!held.stream) return;
  recording_.store(false, std::memory_order_release);
  try {
    held.stream->abort();
  } catch (const std::exception&) {
    log().exception(logging::Level::Warning, "Aufnahme konnte nicht sauber abgebrochen werden");
  }
  held.stream.reset();  // closing failures are ignored by the stream itself
  held.attempt->target.store(nullptr, std::memory_order_release);
  // The guard's held-back frames are discarded along with the rest.
  guard_.flush();
  // The large buffer is swapped out under both locks and freed when this vector leaves scope,
  // after both locks have been released.
  std::vector<float> discarded;
  {
    std::scoped_lock locks(take_lock_, lock_);
    discarded.swap(kept_);
    kept_frames_.store(0, std::memory_order_release);
  }
}

// ---- WAV files --------------------------------------------------------------------------------

std::filesystem::path save_wav(const Recording& recording, const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  // The folder lies in the private data folder by default and holds nothing but the user's voice.
  std::error_code folder_error;
  logging::make_private_folders(folder, folder_error);
  if (folder_error)
    throw fs::filesystem_error("Ordner für Aufnahmen kann nicht angelegt werden", folder, folder_error);
  std::time_t t = std::chrono::system_clock::to_time_t(recording.started_at);
  const std::tm local = os::local_time(t);
  char stem[32];
  // The stem has 19 characters and fits the 32-byte array.
  std::strftime(stem, sizeof stem, "%Y-%m-%d_%H-%M-%S", &local);

  // Reserve the name with an exclusive create, then put the finished file in its place.
  fs::path target;
  // Names are tried as stem, stem_1, stem_2 ... A creation that fails while the file exists is
  // taken as a lost race for that name and the next one is tried; any other failure throws.
  for (int n = 0;; ++n) {
    target = folder / (n == 0 ? fmt::format("{}.wav", stem) : fmt::format("{}_{}.wav", stem, n));
    if (fs::exists(target)) continue;
    // The recording is the user's own voice: readable by the owner only.
    const std::error_code created = os::create_private_file(target);
    if (!created) break;
    if (!fs::exists(target))
      throw fs::filesystem_error("WAV-Datei kann nicht angelegt werden", target, created);
  }
  // The reserved file is the owner's alone, and the replacement keeps that.
  try {
    // Replaces the reserved, still empty file with the finished bytes.
    replace_file_atomically(target, wav_bytes_pcm16(recording.samples, recording.samplerate));
  } catch (const fs::filesystem_error& e) {
    std::error_code ignored;
    // Removes the reserved file, so a failed write leaves no empty file behind.
    fs::remove(target, ignored);
    throw fs::filesystem_error("WAV-Datei konnte nicht geschrieben werden", target, e.code());
  }
  return target;
}

}  // namespace wortfang
