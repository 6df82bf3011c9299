#include "wortfang/speech/silero_detector.h"

#include <algorithm>

namespace wortfang {

namespace {

// The detector splits speech on its own only beyond the segmenter's longest segment, so that the
// segmenter's cut at the quietest stretch comes first; its buffer (60 s) holds that much.
constexpr float MAX_SPEECH_SECONDS = 30.0f;
// It reports speech once it has lasted its shortest speech (0.25 s) within one window (512 samples).
constexpr int64_t ONSET_LAG = 4000 + 512;

}  // namespace

SileroDetector::SileroDetector(const std::filesystem::path& model) : vad_(model, MAX_SPEECH_SECONDS) {
  vad_.reset();
}

std::vector<SampleRange> SileroDetector::accept(std::span<const float> samples) {
  std::vector<SampleRange> out;
  for (const auto& [begin, end] : vad_.accept(samples)) out.push_back({begin, end});
  fed_ += static_cast<int64_t>(samples.size());
  if (!vad_.detected())
    onset_.reset();
  else if (!onset_)
    onset_ = std::max<int64_t>(0, fed_ - ONSET_LAG);
  return out;
}

}  // namespace wortfang
