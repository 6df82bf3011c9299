#include "wortfang/audio/sounds.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include "wortfang/base/logging_setup.h"
#include "wortfang/audio/audio_layer.h"
#include "wortfang/audio/wav.h"

namespace wortfang {

namespace sounds {

namespace {

logging::Logger log() {
  return logging::get_logger("sounds");
}

std::vector<double> envelope(std::size_t n) {
  std::vector<double> env(n, 1.0);
  for (std::size_t i = 0; n > 1 && i < n; ++i)
    env[i] = 1.0 + (DECAY_END - 1.0) * static_cast<double>(i) / static_cast<double>(n - 1);
  const auto count = [n](double ms) {
    auto c = std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(SAMPLERATE * ms / 1000.0)));
    return std::min(c, n / 2);
  };
  const std::size_t attack = count(ATTACK_MS), release = count(RELEASE_MS);
  for (std::size_t k = 0; k < attack; ++k) env[k] *= 0.5 * (1.0 - std::cos(std::numbers::pi * k / attack));
  for (std::size_t k = 0; k < release; ++k)
    env[n - 1 - k] *= 0.5 * (1.0 - std::cos(std::numbers::pi * k / release));
  return env;
}

void append_note(std::vector<float>& out, const Note& note) {
  const std::size_t n = note_length(note.ms);
  if (note.frequency <= 0 || note.level <= 0) {
    out.insert(out.end(), n, 0.0f);
    return;
  }
  std::vector<double> wave(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / SAMPLERATE;
    for (const Partial& p : OBERTOENE)
      if (p.multiple * note.frequency < SAMPLERATE / 2.0)
        wave[i] += p.amplitude * std::sin(2.0 * std::numbers::pi * p.multiple * note.frequency * t);
  }
  double peak = 0.0;
  for (double w : wave) peak = std::max(peak, std::abs(w));
  if (peak == 0.0) peak = 1.0;
  const std::vector<double> env = envelope(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<float>(wave[i] / peak * env[i] * note.level));
}

std::mutex cache_lock;
std::map<std::string, std::shared_ptr<const std::string>, std::less<>> cache;

}  // namespace

std::size_t note_length(double ms) {
  return std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(SAMPLERATE * ms / 1000.0)));
}

Tone render(std::string_view event) {
  Tone tone;
  auto it = PATTERNS.find(event);
  if (it == PATTERNS.end()) return tone;
  for (const Note& note : it->second) append_note(tone.samples, note);
  return tone;
}

std::shared_ptr<const std::string> wav_bytes(std::string_view event) {
  {
    std::lock_guard lock(cache_lock);
    if (auto it = cache.find(event); it != cache.end()) return it->second;
  }
  // Computed outside the lock: two threads may both compute, and either result may stay.
  Tone tone = render(event);
  auto bytes = std::make_shared<const std::string>(wav_bytes_pcm16(tone.samples, tone.samplerate));
  std::lock_guard lock(cache_lock);
  return cache.try_emplace(std::string(event), std::move(bytes)).first->second;
}

}  // namespace sounds

double SoundPlayer::frequency(std::string_view event) const {
  if (!enabled.load()) return 0.0;
  auto it = sounds::PATTERNS.find(event);
  if (it == sounds::PATTERNS.end() || it->second.empty()) return 0.0;
  return it->second.front().frequency;
}

struct SoundPlayer::Queue {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::pair<std::string, std::shared_ptr<const std::string>>> tones;
  bool running = false;
  bool stopping = false;
};

SoundPlayer::SoundPlayer(bool enabled) : enabled(enabled), queue_(std::make_shared<Queue>()) {}

SoundPlayer::~SoundPlayer() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
    queue_->tones.clear();
  }
  queue_->changed.notify_all();
  // A tone lasts under half a second; a sound server that hangs must not hold up the exit, and
  // the thread keeps its own share of the queue.
  if (thread_.valid() && !thread_.wait_for(1.0)) thread_.detach();
}

void SoundPlayer::drain_(const std::shared_ptr<Queue>& queue) {
  std::unique_lock lock(queue->mutex);
  // One stream for as long as tones follow each other: the pause between two is silence in the
  // stream itself, so that no device latency can shorten it or let two tones overlap.
  while (!queue->stopping && !queue->tones.empty()) {
    lock.unlock();
    bool first = true;
    std::string playing;
    auto next = [&]() -> std::optional<std::vector<std::int16_t>> {
      std::unique_lock take(queue->mutex);
      if (queue->stopping || queue->tones.empty()) return std::nullopt;
      auto [name, wav] = std::move(queue->tones.front());
      queue->tones.pop_front();
      take.unlock();
      playing = name;
      auto pcm = read_pcm16_mono(*wav);
      if (!pcm) throw AudioLayerError("Signalton ist keine 16-Bit-Mono-WAV-Datei");
      // A stream that has just started may swallow its first milliseconds: it starts with a short
      // silence, and later tones follow the pause.
      const double silence_ms = std::exchange(first, false) ? LEAD_IN_MS : GAP_MS;
      std::vector<std::int16_t> piece(static_cast<std::size_t>(sounds::SAMPLERATE * silence_ms / 1000.0), 0);
      piece.insert(piece.end(), pcm->samples.begin(), pcm->samples.end());
      return piece;
    };
    try {
      if (!play_pcm_sequence(sounds::SAMPLERATE, next)) {
        sounds::log().debug("Kein Ausgabegerät - Signalton {} entfällt", playing.empty() ? "?" : playing);
        // Without a device the rest would fail the same way.
        std::lock_guard drop(queue->mutex);
        queue->tones.clear();
      }
    } catch (const std::exception&) {
      sounds::log().exception(logging::Level::Debug, "Signalton nicht abspielbar");
    }
    lock.lock();
  }
  queue->running = false;
}

void SoundPlayer::play(std::string_view event) {
  if (!enabled.load() || !sounds::PATTERNS.contains(event)) return;
  std::shared_ptr<const std::string> wav;
  try {
    wav = sounds::wav_bytes(event);
  } catch (const std::exception&) {
    sounds::log().exception(logging::Level::Debug, "Signalton nicht berechenbar");
    return;
  }
  try {
    std::lock_guard lock(queue_->mutex);
    if (queue_->stopping) return;
    if (queue_->tones.size() >= MAX_WAITING) {
      sounds::log().debug("Signalton {} entfällt: {} Töne warten schon", event, queue_->tones.size());
      return;
    }
    queue_->tones.emplace_back(std::string(event), std::move(wav));
    if (queue_->running) return;
    queue_->running = true;
    try {
      // The previous thread has ended its loop; it is joined before the next one takes its place.
      if (thread_.valid()) thread_.wait_for(1.0);
      thread_ = NamedThread::start("Sound", [queue = queue_] { drain_(queue); });
    } catch (...) {
      queue_->running = false;
      queue_->tones.clear();
      throw;
    }
  } catch (const std::exception&) {
    sounds::log().exception(logging::Level::Debug, "Signalton nicht abspielbar");
  }
}

std::size_t SoundPlayer::threads() const {
  std::lock_guard lock(queue_->mutex);
  return queue_->running ? 1 : 0;
}

std::size_t SoundPlayer::waiting() const {
  std::lock_guard lock(queue_->mutex);
  return queue_->tones.size();
}

}  // namespace wortfang
