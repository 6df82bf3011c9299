// The one owner of PortAudio: initialisation, re-enumeration, streams. Any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wortfang/base/error.h"

namespace wortfang {

// A failure of the audio layer; the message is PortAudio's text with its error number.
WORTFANG_ERROR_KIND(AudioLayerError);

// PortAudio is process-wide state: streams, enumeration and tone output run under a lease, and
// Pa_Terminate + Pa_Initialize (the only way to see new devices) runs only while no lease is held.
class AudioSystem {
 public:
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { release(); }
    void release();

   private:
    friend class AudioSystem;
    explicit Lease(AudioSystem* owner) : owner_(owner) {}
    AudioSystem* owner_ = nullptr;
  };

  static AudioSystem& instance();

  // Initialises PortAudio on first use. Throws AudioLayerError when that fails.
  Lease lease();
  // Terminates and initialises PortAudio again. Waits up to `wait_seconds` for running streams and
  // tones to end; throws AudioLayerError when they do not, or when initialising fails.
  void refresh(double wait_seconds = 2.0);
  int leases() const;

 private:
  AudioSystem() = default;
  void initialise_locked();

  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool initialised_ = false;
  int leases_ = 0;
};

// "Invalid sample rate [PaErrorCode -9997]", for a host error followed by
// ": '<host text>' [<host API> error <code>]".
std::string describe_pa_error(int code);

// Plays 16-bit mono PCM on the default output device and returns when it has been played.
// Returns false, without playing, when the machine has no output device; throws AudioLayerError
// when opening or writing fails.
bool play_pcm_blocking(std::span<const std::int16_t> samples, int samplerate);

// The next piece of a sequence; nothing ends it.
using PcmPieces = std::function<std::optional<std::vector<std::int16_t>>()>;
// Plays the pieces `next` hands out back to back on one output stream, so that they follow each other
// to the sample, and returns when the last has been played. `next` is asked again whenever a piece
// has been handed to the device. Returns false, without asking, when the machine has no output
// device; throws AudioLayerError when opening or writing fails.
bool play_pcm_sequence(int samplerate, const PcmPieces& next);

}  // namespace wortfang
