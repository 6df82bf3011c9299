// Signal tones: computed notes, cached WAV bytes, playback on a "Sound" thread per tone.
// render/wav_bytes and SoundPlayer::play/frequency: any thread; `enabled` may change at any time.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "wortfang/base/threads.h"

namespace wortfang {

namespace sounds {

inline constexpr int SAMPLERATE = 22050;
inline constexpr double ATTACK_MS = 16.0;
inline constexpr double RELEASE_MS = 32.0;
inline constexpr double DECAY_END = 0.45;

struct Partial {
  double multiple;
  double amplitude;
};
inline constexpr std::array<Partial, 3> OBERTOENE{{{1, 1.0}, {2, 0.16}, {3, 0.06}}};

// One note: frequency 0 is a rest.
struct Note {
  double frequency;
  double ms;
  double level;
};
inline const std::map<std::string, std::vector<Note>, std::less<>> PATTERNS{
    {"start", {{698, 150, 0.35}}},
    {"stop", {{587, 110, 0.26}, {494, 170, 0.22}}},
    {"done", {{587, 100, 0.24}, {784, 190, 0.26}}},
    {"cancel", {{523, 90, 0.20}, {392, 150, 0.18}}},
    {"empty", {{440, 190, 0.22}}},
    {"busy", {{523, 80, 0.18}, {0, 70, 0}, {523, 80, 0.18}}},
    {"error", {{311, 160, 0.26}, {262, 260, 0.24}}},
};

// Samples of a note of `ms` milliseconds at SAMPLERATE (at least 1).
std::size_t note_length(double ms);

struct Tone {
  std::vector<float> samples;
  int samplerate = SAMPLERATE;
};
// The event's notes joined without gaps; empty for an unknown event.
Tone render(std::string_view event);
// The event's complete WAV file, computed once per process and then shared.
std::shared_ptr<const std::string> wav_bytes(std::string_view event);

}  // namespace sounds

class SoundPlayer {
 public:
  explicit SoundPlayer(bool enabled = true) : enabled(enabled) {}

  std::atomic<bool> enabled;

  // Fundamental of the event's first note; 0 when disabled, unknown or without notes.
  double frequency(std::string_view event) const;
  // Returns at once; the tone plays on a thread of its own. Never throws.
  void play(std::string_view event);
  // Playback threads in the list: started, and not yet dropped as finished by a later play.
  std::size_t threads() const;

 private:
  mutable std::mutex lock_;
  std::vector<NamedThread> threads_;
};

}  // namespace wortfang
