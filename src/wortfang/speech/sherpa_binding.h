// Inside the speech unit only: the bound functions of the loaded runtime and owners of its handles,
// shared by the recogniser, voice detection and the trial load. Any thread (the runtime is loaded
// once, under a lock).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "wortfang/speech/sherpa.h"

namespace wortfang::sherpa {

// The C functions we call, bound by name when the runtime is loaded.
struct Api {
  const char* (*version)();
  const void* (*create_recognizer)(const abi::RecognizerConfig*);
  void (*destroy_recognizer)(const void*);
  const void* (*create_stream)(const void*);
  void (*destroy_stream)(const void*);
  void (*accept_waveform)(const void*, int32_t, const float*, int32_t);
  void (*decode_stream)(const void*, const void*);
  const abi::Result* (*get_result)(const void*);
  void (*destroy_result)(const abi::Result*);
  const void* (*create_vad)(const abi::VadConfig*, float);
  void (*destroy_vad)(const void*);
  void (*vad_accept)(const void*, const float*, int32_t);
  int32_t (*vad_empty)(const void*);
  const abi::SpeechSegment* (*vad_front)(const void*);
  void (*vad_pop)(const void*);
  void (*vad_flush)(const void*);
  void (*vad_reset)(const void*);
  int32_t (*vad_detected)(const void*);
  void (*destroy_segment)(const abi::SpeechSegment*);
};

// The runtime's functions; loads it first (throws RuntimeMissing when it cannot).
const Api& api();
// The folder the runtime was loaded from; empty before it is loaded.
std::filesystem::path loaded_runtime_dir();
// The folder of the running program.
std::filesystem::path exe_dir();

struct RecognizerDeleter {
  void operator()(const void* p) const {
    if (p) api().destroy_recognizer(p);
  }
};
struct StreamDeleter {
  void operator()(const void* p) const {
    if (p) api().destroy_stream(p);
  }
};
struct ResultDeleter {
  void operator()(const abi::Result* p) const {
    if (p) api().destroy_result(p);
  }
};
struct VadDeleter {
  void operator()(const void* p) const {
    if (p) api().destroy_vad(p);
  }
};
struct SegmentDeleter {
  void operator()(const abi::SpeechSegment* p) const {
    if (p) api().destroy_segment(p);
  }
};
using RecognizerPtr = std::unique_ptr<const void, RecognizerDeleter>;
using StreamPtr = std::unique_ptr<const void, StreamDeleter>;
using ResultPtr = std::unique_ptr<const abi::Result, ResultDeleter>;
using VadPtr = std::unique_ptr<const void, VadDeleter>;
using SegmentPtr = std::unique_ptr<const abi::SpeechSegment, SegmentDeleter>;

// A recogniser or detector straight from the runtime, without our checks or the trial load: for the
// trial itself, which is what makes them safe to call.
RecognizerPtr create_recognizer(const ModelSpec& spec);
VadPtr create_vad(const std::filesystem::path& model, float max_speech_seconds);

}  // namespace wortfang::sherpa
