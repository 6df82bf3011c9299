/*
 * Wraps PortAudio behind one process-wide owner and builds tone output and capture on it. Every
 * path that calls PortAudio first takes an AudioSystem::Lease. The owner counts leases under its
 * mutex, and refresh waits on the condition variable until the count is zero before it terminates
 * and reinitialises the library, which is how new devices become visible. play_pcm_sequence writes
 * 16-bit pieces to the default output in blocking writes, while PaInputStream opens a float
 * capture stream whose callback hands each block to a BlockSink. PaInput is the AudioInput the
 * program uses, and portaudio_input returns it as one shared instance.
 */
#include "wortfang/audio/audio_layer.h"

#include <portaudio.h>

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "wortfang/audio/audio_input.h"
#include "wortfang/base/logging_setup.h"
#include "wortfang/base/text_helpers.h"
#include "wortfang/platform/sound_messages.h"

namespace wortfang {

namespace {

// Returns an empty string when the index is negative or PortAudio has no info or no name for it,
// so callers append it only when present.
std::string host_api_name(PaHostApiIndex index) {
  const PaHostApiInfo* info = index >= 0 ? Pa_GetHostApiInfo(index) : nullptr;
  return info && info->name ? info->name : "";
}

// Deleter for StreamPtr. The result of Pa_CloseStream is dropped because a deleter cannot report
// it.
struct StreamCloser {
  void operator()(PaStream* s) const noexcept { Pa_CloseStream(s); }
};
using StreamPtr = std::unique_ptr<PaStream, StreamCloser>;

// Only negative PaError values are failures; zero and positive counts pass. The thrown text joins
// the German step name with describe_pa_error's text.
void check(PaError code, const char* what) {
  if (code < 0) throw AudioLayerError(fmt::format("{}: {}", what, describe_pa_error(code)));
}

}  // namespace

// For paUnanticipatedHostError the general text is followed by the last host error PortAudio
// recorded, with the name of its host API resolved from the API type.
std::string describe_pa_error(int code) {
  std::string text = fmt::format("{} [PaErrorCode {}]", Pa_GetErrorText(code), code);
  if (code == paUnanticipatedHostError) {
    if (const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo()) {
      std::string api = host_api_name(Pa_HostApiTypeIdToHostApiIndex(host->hostApiType));
      text +=
          fmt::format(": '{}' [{} error {}]", host->errorText ? host->errorText : "", api, host->errorCode);
    }
  }
  return text;
}

// ---- the owner -------------------------------------------------------------------------------

AudioSystem::Lease& AudioSystem::Lease::operator=(Lease&& other) noexcept {
  // Self-assignment is skipped, because releasing first would drop the only lease. The lease held
  // so far is released before the other's owner is taken over, so one object never counts twice.
  if (this != &other) {
    release();
    owner_ = other.owner_;
    other.owner_ = nullptr;
  }
  return *this;
}

// Calling it again does nothing: after the first call owner_ is null, so a released or moved-from
// lease lowers the count only once. Waiters in refresh are notified after the mutex is unlocked.
void AudioSystem::Lease::release() {
  if (!owner_) return;
  {
    std::lock_guard lock(owner_->mutex_);
    --owner_->leases_;
  }
  owner_->released_.notify_all();
  owner_ = nullptr;
}

AudioSystem& AudioSystem::instance() {
  // Never destroyed: streams of abandoned threads may still hold leases at exit.
  static AudioSystem* system = new AudioSystem();
  return *system;
}

// The caller holds mutex_. Routing of the sound library's own messages to the recorder log at
// debug level is installed once per process, not again on each refresh. initialised_ is set only
// after Pa_Initialize succeeds, so a failed start is tried again by the next lease.
void AudioSystem::initialise_locked() {
  if (initialised_) return;
  static std::once_flag quiet;
  std::call_once(quiet, [] {
    platform::route_sound_library_messages(
        [](const std::string& text) { logging::get_logger("recorder").debug("{}", text); });
  });
  PaError err = Pa_Initialize();
  if (err != paNoError)
    throw AudioLayerError(fmt::format("PortAudio konnte nicht gestartet werden: {}", describe_pa_error(err)));
  initialised_ = true;
}

// Initialisation and the count increase happen under one lock, so no refresh can terminate
// PortAudio between them. If initialisation throws, the count is unchanged.
AudioSystem::Lease AudioSystem::lease() {
  std::lock_guard lock(mutex_);
  initialise_locked();
  ++leases_;
  return Lease(this);
}

// Example: with a capture stream open and the default 2.0 s, this throws unless that stream's
// lease is released within 2 s. The mutex is held from the end of the wait through Pa_Terminate
// and Pa_Initialize, so no lease can be taken in between.
void AudioSystem::refresh(double wait_seconds) {
  std::unique_lock lock(mutex_);
  if (!released_.wait_for(lock, std::chrono::duration<double>(wait_seconds), [&] { return leases_ == 0; }))
    throw AudioLayerError("Die Geräteliste kann nicht erneuert werden, solange ein Audiostrom offen ist.");
  if (initialised_) {
    Pa_Terminate();
    initialised_ = false;
  }
  initialise_locked();
}

// This is a snapshot that may change as soon as the lock is released.
int AudioSystem::leases() const {
  std::lock_guard lock(mutex_);
  return leases_;
}

// ---- tone output -----------------------------------------------------------------------------

bool play_pcm_sequence(int samplerate, const PcmPieces& next) {
  // The lease is declared before the stream, so StreamPtr is destroyed first on every return and
  // throw, and PortAudio stays initialised until the stream is closed.
  AudioSystem::Lease lease = AudioSystem::instance().lease();
  PaDeviceIndex device = Pa_GetDefaultOutputDevice();
  // A machine without a default output is not an error: nothing is opened and next is never asked.
  if (device == paNoDevice) return false;
  const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
  PaStreamParameters out{};
  out.device = device;
  out.channelCount = 1;
  out.sampleFormat = paInt16;
  // Low output latency is asked for; 0.05 s is used when PortAudio gives no device info.
  out.suggestedLatency = info ? info->defaultLowOutputLatency : 0.05;
  PaStream* raw = nullptr;
  check(Pa_OpenStream(&raw, nullptr, &out, samplerate, paFramesPerBufferUnspecified, paNoFlag, nullptr,
                      nullptr),
        "Ausgabestrom konnte nicht geöffnet werden");
  StreamPtr stream(raw);
  check(Pa_StartStream(stream.get()), "Ausgabestrom konnte nicht gestartet werden");
  // Pa_WriteStream blocks until the piece is taken, so next is asked only after the previous piece
  // has gone to the device. An empty piece is skipped; only nullopt ends the sequence.
  while (const auto piece = next()) {
    if (piece->empty()) continue;
    PaError err = Pa_WriteStream(stream.get(), piece->data(), static_cast<unsigned long>(piece->size()));
    // An underflow only means the device waited for us; the tone is still played.
    if (err != paOutputUnderflowed) check(err, "Ton konnte nicht ausgegeben werden");
  }
  // Pa_StopStream lets queued samples finish, which is why the call returns only after the sound
  // has been played.
  check(Pa_StopStream(stream.get()), "Ausgabestrom konnte nicht angehalten werden");
  return true;
}

// The first call hands out one copy of all samples and the second returns nullopt, because
// exchange flips handed to true on the first call.
bool play_pcm_blocking(std::span<const std::int16_t> samples, int samplerate) {
  bool handed = false;
  return play_pcm_sequence(samplerate, [&]() -> std::optional<std::vector<std::int16_t>> {
    if (std::exchange(handed, true)) return std::nullopt;
    return std::vector<std::int16_t>(samples.begin(), samples.end());
  });
}

// ---- capture ---------------------------------------------------------------------------------

namespace {

class PaInputStream final : public InputStream {
 public:
  // The sink is held by reference and reached from the callback, so it must outlive the stream.
  PaInputStream(AudioSystem::Lease lease, BlockSink& sink, int channels)
      : lease_(std::move(lease)), sink_(sink), channels_(channels) {}

  // An explicit device index is passed to PortAudio as given; only the default lookup is checked
  // for paNoDevice. If starting fails, the opened stream is closed at once before OpenFailure is
  // thrown.
  void open(const StreamRequest& r) {
    PaDeviceIndex device = r.device ? static_cast<PaDeviceIndex>(*r.device) : Pa_GetDefaultInputDevice();
    if (!r.device && device == paNoDevice) throw OpenFailure("No default input device available");
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    PaStreamParameters in{};
    in.device = device;
    in.channelCount = channels_;
    in.sampleFormat = paFloat32;
    // Asks for the device's high input latency, or 0.1 s when there is no device info.
    in.suggestedLatency = info ? info->defaultHighInputLatency : 0.1;
    PaStream* raw = nullptr;
    // this is the callback's user pointer, so the object must stay at one address; PaInput::open
    // keeps it in a unique_ptr.
    PaError err = Pa_OpenStream(&raw, &in, nullptr, r.samplerate, r.block_frames, paNoFlag, &callback, this);
    if (err != paNoError) throw OpenFailure("Error opening InputStream: " + describe_pa_error(err));
    stream_.reset(raw);
    err = Pa_StartStream(stream_.get());
    if (err != paNoError) {
      stream_.reset();
      throw OpenFailure("Error starting stream: " + describe_pa_error(err));
    }
  }

  // Both work on stream_, which open either sets or leaves empty while throwing. PaInput::open
  // returns only streams whose open succeeded.
  void stop() override { check(Pa_StopStream(stream_.get()), "Audiostrom konnte nicht angehalten werden"); }
  void abort() override {
    check(Pa_AbortStream(stream_.get()), "Audiostrom konnte nicht abgebrochen werden");
  }

 private:
  // Runs on PortAudio's callback thread. A null input buffer is delivered as zero frames, and any
  // nonzero status flag is passed on as true. Returning paContinue keeps the stream running until
  // stop or abort.
  static int callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags status, void* user) {
    auto* self = static_cast<PaInputStream*>(user);
    self->sink_.deliver(static_cast<const float*>(input), input ? frames : 0, self->channels_, status != 0);
    return paContinue;
  }

  // Declared first so that the stream is closed before PortAudio may be terminated.
  AudioSystem::Lease lease_;
  BlockSink& sink_;
  int channels_;
  StreamPtr stream_;
};

class PaInput final : public AudioInput {
 public:
  // Lists only devices with at least one input channel, each keyed by its PortAudio index. A
  // failure part-way is logged and the devices collected so far are returned, so the list may be
  // partial or empty, and the method does not throw.
  std::vector<InputDevice> devices() override {
    std::vector<InputDevice> out;
    try {
      AudioSystem::Lease lease = AudioSystem::instance().lease();
      PaDeviceIndex count = Pa_GetDeviceCount();
      if (count < 0) throw AudioLayerError(describe_pa_error(count));
      for (PaDeviceIndex i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (!info) throw AudioLayerError(fmt::format("Gerät {} nicht lesbar", i));
        if (info->maxInputChannels < 1) continue;
        // A nameless device is named after its index, e.g. index 3 gives "Gerät 3".
        std::string name = info->name && *info->name ? info->name : fmt::format("Gerät {}", i);
        out.push_back({i, std::move(name), info->maxInputChannels, host_api_name(info->hostApi)});
      }
    } catch (const std::exception&) {
      logging::get_logger("recorder")
          .exception(logging::Level::Warning, "Geräteliste konnte nicht gelesen werden");
    }
    return out;
  }

  // Uses refresh's default wait of 2 s and lets its AudioLayerError propagate.
  void refresh() override { AudioSystem::instance().refresh(); }

  // A device offering 8 channels gets 2 and one offering 1 gets 1. An unknown index or any failure
  // logs a warning and falls back to 1.
  int channels(std::optional<int> device) override {
    try {
      AudioSystem::Lease lease = AudioSystem::instance().lease();
      PaDeviceIndex index = device ? static_cast<PaDeviceIndex>(*device) : Pa_GetDefaultInputDevice();
      const PaDeviceInfo* info = index >= 0 ? Pa_GetDeviceInfo(index) : nullptr;
      if (!info) throw AudioLayerError(fmt::format("Gerät {} ist unbekannt", index));
      return channels_to_request(info->maxInputChannels);
    } catch (const std::exception&) {
      logging::get_logger("recorder")
          .exception(logging::Level::Warning, "Kanalzahl des Geräts nicht ermittelbar, nehme 1");
      return 1;
    }
  }

  // Example: device 4 named " Mic " on host API ALSA gives "4 'Mic' über ALSA". A blank name, or
  // any failure, gives only "4", and no device gives "Standard".
  std::string describe(std::optional<int> device) override {
    if (!device) return "Standard";
    try {
      AudioSystem::Lease lease = AudioSystem::instance().lease();
      const PaDeviceInfo* info = *device >= 0 ? Pa_GetDeviceInfo(*device) : nullptr;
      const std::string name(
          ascii::trim(info && info->name ? info->name : "", ascii::BLANKS_AND_LINE_BREAKS));
      if (name.empty()) return std::to_string(*device);
      std::string api = host_api_name(info->hostApi);
      std::string text = fmt::format("{} '{}'", *device, name);
      if (!api.empty()) text += " über " + api;
      return text;
    } catch (const std::exception&) {
      return std::to_string(*device);
    }
  }

  // A failed initialisation is turned into OpenFailure, so callers catch one type. The lease moves
  // into the stream and is released when the stream is destroyed, including when stream->open
  // throws.
  std::unique_ptr<InputStream> open(const StreamRequest& request, BlockSink& sink) override {
    AudioSystem::Lease lease;
    try {
      lease = AudioSystem::instance().lease();
    } catch (const AudioLayerError& e) {
      throw OpenFailure(e.what());
    }
    auto stream = std::make_unique<PaInputStream>(std::move(lease), sink, request.channels);
    stream->open(request);
    return stream;
  }
};

}  // namespace

// Returns nullopt both when there is no default input and when PortAudio cannot start; only the
// second case is logged.
std::optional<int> default_input_device() {
  try {
    AudioSystem::Lease lease = AudioSystem::instance().lease();
    PaDeviceIndex index = Pa_GetDefaultInputDevice();
    if (index != paNoDevice) return index;
  } catch (const AudioLayerError&) {
    logging::get_logger("recorder")
        .exception(logging::Level::Warning, "Geräteliste konnte nicht gelesen werden");
  }
  return std::nullopt;
}

// One PaInput per process is created on the first call, and every caller shares it.
std::shared_ptr<AudioInput> portaudio_input() {
  static std::shared_ptr<AudioInput> input = std::make_shared<PaInput>();
  return input;
}

}  // namespace wortfang
