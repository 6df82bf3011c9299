// Recordings longer than the model can take in one pass. The generated model carries a fixed table
// of 5 000 encoder positions like the published Parakeet export (12.5 per second: 400 s).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "speech_test_support.h"
#include "wortfang/audio/wav.h"
#include "wortfang/speech/parakeet_engine.h"
#include "wortfang/speech/segmenter.h"
#include "wortfang/speech/sherpa.h"
#include "wortfang/speech/silero_detector.h"

namespace {

namespace fs = std::filesystem;
using namespace wortfang;
const fs::path FIX = WORTFANG_SPEECH_FIXTURES;

std::vector<float> tone(double seconds) {
  return test::tone(seconds, 16000);
}

sherpa::ModelSpec positions_model(const fs::path& dir) {
  return test::transducer_spec(dir, 2);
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

// ---- the segmenter with the bundled Silero model, on synthetic German speech ----------------------

std::vector<float> spoken_sentence() {
  const auto wav = read_pcm16_mono(test::read_file(FIX / "speech.wav"));
  if (!wav || wav->samplerate != 16000) return {};
  std::vector<float> out;
  for (auto x : wav->samples) out.push_back(static_cast<float>(x) / 32768.0f);
  return out;
}

std::vector<float> room(double seconds) {
  std::vector<float> out(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = 0.001f * std::sin(0.37f * static_cast<float>(i));
  return out;
}

struct Fed {
  std::vector<SampleRange> segments;
  SampleRange rest;
};

Fed segment_with_silero(const std::vector<std::vector<float>>& parts) {
  std::vector<float> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  const auto model = sherpa::bundled_vad_model();
  if (!model) throw std::runtime_error("no bundled Silero model");
  Segmenter segmenter(std::make_unique<SileroDetector>(*model));
  Fed fed;
  for (std::size_t i = 0; i < all.size(); i += 1600) {
    auto closed = segmenter.feed(std::span(all).subspan(i, std::min<std::size_t>(1600, all.size() - i)));
    fed.segments.insert(fed.segments.end(), closed.begin(), closed.end());
  }
  fed.rest = segmenter.rest();
  return fed;
}

TEST(SileroSegments, PhrasesCloseAtTheirPausesAndTheLastOneIsTheRest) {
  ASSERT_TRUE(sherpa::find_runtime()) << "speech runtime missing: run scripts/setup";
  const auto sentence = spoken_sentence();
  ASSERT_GT(sentence.size(), 16000u);
  const auto n = static_cast<int64_t>(sentence.size());
  const int64_t gap = 16000;  // one second between the phrases
  const Fed fed = segment_with_silero({sentence, room(1.0), sentence, room(1.0), sentence, room(0.1)});
  ASSERT_EQ(fed.segments.size(), 2u);
  for (int64_t i = 0; i < 2; ++i) {
    const SampleRange& s = fed.segments[static_cast<std::size_t>(i)];
    const int64_t phrase = i * (n + gap);
    // Inside the phrase and its pauses, and holding most of it.
    EXPECT_GE(s.begin, phrase - gap / 2) << i;
    EXPECT_LE(s.end, phrase + n + gap / 2) << i;
    EXPECT_GT(std::min(s.end, phrase + n) - std::max(s.begin, phrase), n * 8 / 10) << i;
  }
  EXPECT_GE(fed.rest.begin, fed.segments[1].end);
  EXPECT_LE(fed.rest.begin, 2 * (n + gap)) << "the last phrase is in the rest";
}

TEST(SileroSegments, OnePhraseWithoutPauseLeavesTheWholeRecording) {
  ASSERT_TRUE(sherpa::find_runtime()) << "speech runtime missing: run scripts/setup";
  const auto sentence = spoken_sentence();
  const Fed fed = segment_with_silero({room(0.3), sentence, room(0.2)});
  EXPECT_TRUE(fed.segments.empty());
  EXPECT_EQ(fed.rest.begin, 0);
  EXPECT_EQ(fed.rest.end, static_cast<int64_t>(sentence.size()) + 8000);
}

// ---- whole recordings longer than the model's limit -----------------------------------------------

int count_of(const std::string& text, const std::string& word) {
  int n = 0;
  for (auto p = text.find(word); p != std::string::npos; p = text.find(word, p + 1)) ++n;
  return n;
}

// Phrases of synthetic speech, each followed by a second of silence, up to the given length.
std::vector<float> phrases(double seconds, int& count) {
  const auto sentence = spoken_sentence();
  std::vector<float> out;
  count = 0;
  while (static_cast<double>(out.size() + sentence.size() + 16000) / 16000 <= seconds) {
    out.insert(out.end(), sentence.begin(), sentence.end());
    out.insert(out.end(), 16000, 0.0f);
    ++count;
  }
  out.resize(static_cast<std::size_t>(seconds * 16000), 0.0f);
  return out;
}

// A kept recording or a file given to the diagnostic program is recognised whole: past the model's
// 400 s it comes back complete, every phrase once (the generated model says its sentence per stream).
TEST(LongRecording, ParakeetRecognisesEveryPhrasePastThePositionLimit) {
  ASSERT_TRUE(sherpa::find_runtime()) << "speech runtime missing: run scripts/setup";
  test::TempDir cache;
  const auto dir = parakeet::model_dir(cache.path());
  fs::create_directories(dir);
  for (const auto& e : fs::directory_iterator(FIX / "parakeet-full-positions"))
    fs::create_symlink(e.path(), dir / e.path().filename());
  EngineSettings settings;
  settings.cache_dir = cache.path();
  ParakeetEngine engine(settings);
  engine.load(false);
  for (double seconds : {410.0, 900.0}) {
    int count = 0;
    const auto audio = phrases(seconds, count);
    const Transcript t = engine.transcribe(audio, 16000);
    EXPECT_EQ(count_of(t.text, "welt."), count) << seconds;
    EXPECT_EQ(count_of(t.text, "test"), count) << seconds;
    EXPECT_EQ(t.text.rfind("Hallo welt.", 0), 0u) << t.text.substr(0, 80);
    EXPECT_DOUBLE_EQ(t.audio_seconds, seconds);
  }
  // Without a pause the whole recording is one stream, as before.
  const Transcript short_one = engine.transcribe(tone(19.0), 16000);
  EXPECT_EQ(short_one.text, "Hallo welt. Das ist ein test");
}

}  // namespace
