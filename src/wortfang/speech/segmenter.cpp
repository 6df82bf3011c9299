#include "wortfang/speech/segmenter.h"

#include <algorithm>
#include <cmath>

namespace wortfang {

namespace {

// The detector's window at 16 kHz: feeding in steps of it makes the result independent of how the
// caller slices the recording.
constexpr int64_t STEP = 512;

}  // namespace

Segmenter::Segmenter(std::unique_ptr<SpeechDetector> detector, SegmenterSettings settings)
    : detector_(std::move(detector)),
      settings_(settings),
      frame_(std::max<int64_t>(1, settings.samplerate / 100)) {}

Segmenter::~Segmenter() = default;

int64_t Segmenter::seconds_(double s) const {
  return static_cast<int64_t>(std::llround(s * settings_.samplerate));
}

std::vector<SampleRange> Segmenter::feed(std::span<const float> samples) {
  std::vector<SampleRange> out;
  while (!samples.empty()) {
    // Steps end on multiples of STEP counted from the first sample.
    const auto n =
        static_cast<std::size_t>(std::min<int64_t>(STEP - fed_ % STEP, static_cast<int64_t>(samples.size())));
    const auto step = samples.first(n);
    samples = samples.subspan(n);
    for (float x : step) {
      partial_energy_ += static_cast<double>(x) * x;
      if (++partial_count_ == frame_) {
        energy_.push_back(partial_energy_);
        partial_energy_ = 0.0;
        partial_count_ = 0;
      }
    }
    fed_ += static_cast<int64_t>(n);
    for (const SampleRange& speech : detector_->accept(step)) take_stretch_(speech, out);
    cut_overlong_(out);
  }
  return out;
}

void Segmenter::take_stretch_(const SampleRange& speech, std::vector<SampleRange>& out) {
  const int64_t begin = std::max(settled_, speech.begin - seconds_(settings_.margin_before));
  const int64_t end = std::min(fed_, speech.end + seconds_(settings_.margin_after));
  // Speech that an overlong cut has already taken.
  if (end <= begin) return;
  out.push_back({begin, end});
  settled_ = end;
}

void Segmenter::cut_overlong_(std::vector<SampleRange>& out) {
  const int64_t max_length = seconds_(settings_.max_length);
  while (fed_ - settled_ > max_length) {
    const std::optional<int64_t> onset = detector_->speech_onset();
    if (!onset) {
      // Silence all along: drop it, but keep the margin that speech starting now would take.
      settled_ = fed_ - seconds_(settings_.margin_before);
      break;
    }
    const int64_t speech_begin = std::max(settled_, *onset - seconds_(settings_.margin_before));
    if (fed_ - speech_begin <= max_length) {
      settled_ = speech_begin;  // only the silence before the speech was too long
      break;
    }
    const int64_t end = speech_begin + max_length;
    const int64_t cut = quietest_cut_(end - seconds_(settings_.cut_search), end);
    out.push_back({speech_begin, cut});
    settled_ = cut;
  }
  // Energies before what is settled are never searched again.
  const int64_t keep_from = settled_ / frame_;
  if (keep_from > energy_origin_) {
    const auto drop = std::min<int64_t>(keep_from - energy_origin_, static_cast<int64_t>(energy_.size()));
    energy_.erase(energy_.begin(), energy_.begin() + drop);
    energy_origin_ += drop;
  }
}

// The middle of the quietest window of cut_window inside [from, to); `to` when none fits. Later
// windows win ties, so that a cut in even speech leaves the segment as long as allowed.
int64_t Segmenter::quietest_cut_(int64_t from, int64_t to) const {
  const int64_t window = std::max<int64_t>(1, seconds_(settings_.cut_window) / frame_);
  const int64_t first = std::max<int64_t>((from + frame_ - 1) / frame_, energy_origin_);
  const int64_t last = std::min<int64_t>(to / frame_, energy_origin_ + static_cast<int64_t>(energy_.size()));
  if (last - first < window) return to;
  auto energy_of = [&](int64_t start) {
    double sum = 0.0;
    for (int64_t f = start; f < start + window; ++f)
      sum += energy_[static_cast<std::size_t>(f - energy_origin_)];
    return sum;
  };
  int64_t best_start = last - window;
  double best = energy_of(best_start);
  for (int64_t start = best_start - 1; start >= first; --start) {
    if (const double sum = energy_of(start); sum < best) {
      best = sum;
      best_start = start;
    }
  }
  return (best_start * frame_) + (window * frame_) / 2;
}

std::vector<SampleRange> ranges_of(Segmenter& segmenter, std::span<const float> audio) {
  std::vector<SampleRange> ranges = segmenter.feed(audio);
  if (const SampleRange rest = segmenter.rest(); rest.length() > 0) ranges.push_back(rest);
  return ranges;
}

}  // namespace wortfang
