// What the recorder needs from the audio layer: PortAudio in the program, a fake in tests. Any thread;
// BlockSink::deliver runs on the driver's callback thread.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "wortfang/audio/devices.h"

namespace wortfang {

// Receives the blocks of a running input stream (interleaved float frames).
class BlockSink {
 public:
  virtual void deliver(const float* interleaved, unsigned long frames, int channels,
                       bool status) noexcept = 0;

 protected:
  ~BlockSink() = default;
};

struct StreamRequest {
  std::optional<int> device;  // nothing: the default input device
  int channels = 1;
  int samplerate = 16000;
  unsigned long block_frames = 1024;
};

// The driver returned from opening with a failure; what() is the audio layer's own text.
class OpenFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An open, started input stream; destruction closes it.
class InputStream {
 public:
  virtual ~InputStream() = default;
  // Lets pending blocks reach the sink. Throws AudioLayerError.
  virtual void stop() = 0;
  // Discards pending blocks. Throws AudioLayerError.
  virtual void abort() = 0;
};

class AudioInput {
 public:
  virtual ~AudioInput() = default;
  virtual std::vector<InputDevice> devices() = 0;
  virtual void refresh() = 0;
  virtual int channels(std::optional<int> device) = 0;
  virtual std::string describe(std::optional<int> device) = 0;
  // Opens and starts a stream; may block for as long as the driver does. Throws OpenFailure.
  virtual std::unique_ptr<InputStream> open(const StreamRequest& request, BlockSink& sink) = 0;
};

// The program's audio input, backed by the shared PortAudio owner.
std::shared_ptr<AudioInput> portaudio_input();

}  // namespace wortfang
