// The bundled Silero model as the segmenter's speech detector. One thread per object.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "wortfang/speech/segmenter.h"
#include "wortfang/speech/sherpa.h"

namespace wortfang {

class SileroDetector final : public SpeechDetector {
 public:
  // Loads the model on the checked path (a trial load in a child first); throws as sherpa::Vad does.
  explicit SileroDetector(const std::filesystem::path& model);

  std::vector<SampleRange> accept(std::span<const float> samples) override;
  std::optional<int64_t> speech_onset() const override { return onset_; }

 private:
  sherpa::Vad vad_;
  int64_t fed_ = 0;
  std::optional<int64_t> onset_;
};

}  // namespace wortfang
