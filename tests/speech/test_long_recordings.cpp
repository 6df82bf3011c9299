// Recordings longer than the model can take in one pass. The generated model carries a fixed table
// of 5 000 encoder positions like the published Parakeet export (12.5 per second: 400 s).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "speech_test_support.h"
#include "wortfang/speech/sherpa.h"

namespace {

namespace fs = std::filesystem;
using namespace wortfang;
const fs::path FIX = WORTFANG_SPEECH_FIXTURES;

std::vector<float> tone(double seconds) {
  std::vector<float> s(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = 0.3f * std::sin(0.1727f * static_cast<float>(i));
  return s;
}

sherpa::ModelSpec positions_model(const fs::path& dir) {
  sherpa::ModelSpec spec;
  spec.encoder = dir / "encoder.int8.onnx";
  spec.decoder = dir / "decoder.int8.onnx";
  spec.joiner = dir / "joiner.int8.onnx";
  spec.tokens = dir / "tokens.txt";
  spec.threads = 2;
  return spec;
}

// What segment-wise recognition must stay below: one pass of 399 s gives the text, one of 410 s
// fails inside the runtime with its broadcast error, as the published export does.
TEST(PositionLimit, OnePassDecodesUpTo400SecondsAndFailsBeyond) {
  ASSERT_TRUE(sherpa::find_runtime()) << "speech runtime missing: run scripts/setup";
  test::TempDir cache;
  // A copy: the trial load leaves its marker beside the model.
  fs::copy(FIX / "parakeet-positions", cache / "m");
  const sherpa::Recognizer rec(positions_model(cache / "m"));
  EXPECT_EQ(rec.decode(tone(399.0), 16000).text, "hallo welt. das ist ein test");
  const std::string failure = test::message_of<std::exception>([&] { rec.decode(tone(410.0), 16000); });
  EXPECT_NE(failure.find("broadcast"), std::string::npos) << failure;
  EXPECT_NE(failure.find("5000 by 5125"), std::string::npos) << failure;
}

}  // namespace
