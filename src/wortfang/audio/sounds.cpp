#include "wortfang/audio/sounds.h"

#include <algorithm>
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
    std::lock_guard lock(lock_);
    std::erase_if(threads_, [](const NamedThread& t) { return t.finished(); });
    threads_.push_back(NamedThread::start("Sound", [wav, name = std::string(event)] {
      try {
        auto pcm = read_pcm16_mono(*wav);
        if (!pcm) throw AudioLayerError("Signalton ist keine 16-Bit-Mono-WAV-Datei");
        if (!play_pcm_blocking(pcm->samples, pcm->samplerate))
          sounds::log().debug("Kein Ausgabegeraet - Signalton {} entfaellt", name);
      } catch (const std::exception&) {
        sounds::log().exception(logging::Level::Debug, "Signalton nicht abspielbar");
      }
    }));
  } catch (const std::exception&) {
    sounds::log().exception(logging::Level::Debug, "Signalton nicht abspielbar");
  }
}

std::size_t SoundPlayer::threads() const {
  std::lock_guard lock(lock_);
  return threads_.size();
}

}  // namespace wortfang
