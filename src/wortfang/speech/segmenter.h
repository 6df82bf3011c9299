// Cuts a growing recording into segments that can be recognised one by one while the user still
// speaks. One thread per object (the speech worker); never the audio callback.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace wortfang {

// A stretch [begin, end) of the recording, in samples from its first sample.
struct SampleRange {
  int64_t begin = 0;
  int64_t end = 0;
  int64_t length() const { return end - begin; }
  bool operator==(const SampleRange&) const = default;
};

// What the segmenter needs from a voice-activity detector that is fed the recording in order from
// its first sample (the bundled Silero model in the program).
class SpeechDetector {
 public:
  virtual ~SpeechDetector() = default;
  // Takes the next samples; returns the speech stretches that these samples ended, that is, that
  // are now followed by the detector's pause.
  virtual std::vector<SampleRange> accept(std::span<const float> samples) = 0;
  // Where the speech that is going on now began; nothing when there is none.
  virtual std::optional<int64_t> speech_onset() const = 0;
};

// The values below are in seconds at 16 kHz and chosen for dictation:
struct SegmenterSettings {
  int samplerate = 16000;
  // Silence that closes a segment. Gaps inside a German phrase (stops, breaths, hesitations) stay
  // mostly below 0.3 s; a pause between phrases lasts 0.5 s or more. The detector is set to it.
  double pause = 0.5;
  // Taken from the recording before the detected speech: the detector's onset lags a soft first
  // sound (fricatives, a breathy vowel) by up to about 0.2 s.
  double margin_before = 0.2;
  // And after it: final plosives and fricatives decay into what the detector calls silence. With
  // the margin before it fills exactly the shortest pause, so neighbouring segments never overlap.
  double margin_after = 0.3;
  // The longest segment in speech without a pause. Below the 25 s that Whisper merges up to, far
  // below Parakeet's 400 s position limit, and still a long context for the model; the wait after
  // a release is at most the decode of this much audio.
  double max_length = 20.0;
  // The cut of an overlong segment lies in its last stretch of this length, at the quietest window
  // there: a breath or a stop between words rather than the middle of a word.
  double cut_search = 4.0;
  double cut_window = 0.1;
};

class Segmenter {
 public:
  explicit Segmenter(std::unique_ptr<SpeechDetector> detector, SegmenterSettings settings = {});
  ~Segmenter();
  Segmenter(const Segmenter&) = delete;
  Segmenter& operator=(const Segmenter&) = delete;

  const SegmenterSettings& settings() const { return settings_; }
  // Takes the next samples of the recording; returns the segments they closed, in order. Segments
  // never overlap, and each lies within the samples fed so far.
  std::vector<SampleRange> feed(std::span<const float> samples);
  // Samples fed so far.
  int64_t fed() const { return fed_; }
  // Everything before this is decided: inside a closed segment or silence between segments.
  int64_t settled() const { return settled_; }
  // What is left for the end of the recording: from the end of the last decided part to the last
  // sample fed. A recording without a closed segment gives the whole recording.
  SampleRange rest() const { return {settled_, fed_}; }

 private:
  void take_stretch_(const SampleRange& speech, std::vector<SampleRange>& out);
  void cut_overlong_(std::vector<SampleRange>& out);
  int64_t quietest_cut_(int64_t from, int64_t to) const;
  int64_t seconds_(double s) const;

  std::unique_ptr<SpeechDetector> detector_;
  SegmenterSettings settings_;
  int64_t fed_ = 0;
  int64_t settled_ = 0;
  // Energy of each short frame from settled_ on (frames of frame_ samples; the first one begins at
  // energy_origin_), for the quietest-window search.
  int64_t frame_ = 160;
  int64_t energy_origin_ = 0;
  std::deque<double> energy_;
  double partial_energy_ = 0.0;
  int64_t partial_count_ = 0;
};

// The ranges to recognise for a whole recording, in order: the segments the segmenter closes and the
// rest (left out when empty). A recording without a pause gives one range: the whole recording.
std::vector<SampleRange> ranges_of(Segmenter& segmenter, std::span<const float> audio);

}  // namespace wortfang
