// Signal tones: computed notes, cached WAV bytes, playback queued on one "Sound" thread.
// render/wav_bytes and SoundPlayer::play/frequency: any thread; `enabled` may change at any time.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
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

// Plays the tones one after another on one "Sound" thread: each whole and in the order asked, with a
// pause between two, so that tones asked within a few milliseconds (the end of a recording and its
// text) are heard as two signals and not as one chord.
class SoundPlayer {
 public:
  // Tones waiting behind the one playing; a tone asked beyond them is dropped rather than played
  // seconds late.
  static constexpr std::size_t MAX_WAITING = 4;
  // Silence between two tones of the queue.
  static constexpr double GAP_MS = 90.0;
  // Silence at the start of each output stream, before its first tone.
  static constexpr double LEAD_IN_MS = 120.0;

  explicit SoundPlayer(bool enabled = true);
  // Drops the waiting tones and lets the playing one end (waiting for it at most a second).
  ~SoundPlayer();
  SoundPlayer(const SoundPlayer&) = delete;
  SoundPlayer& operator=(const SoundPlayer&) = delete;

  std::atomic<bool> enabled;

  // Fundamental of the event's first note; 0 when disabled, unknown or without notes.
  double frequency(std::string_view event) const;
  // Returns at once; the tone is queued for the playback thread. Never throws.
  void play(std::string_view event);
  // 1 while the playback thread runs (tones playing or waiting), else 0.
  std::size_t threads() const;
  // Tones queued and not yet started.
  std::size_t waiting() const;

 private:
  struct Queue;
  // The playback thread's body: plays until the queue is empty, then ends.
  static void drain_(const std::shared_ptr<Queue>& queue);
  std::shared_ptr<Queue> queue_;
  NamedThread thread_;
};

}  // namespace wortfang
