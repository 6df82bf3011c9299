// The segmenter's cutting rules against a detector that reports the speech of a synthetic recording
// as the real one does: each stretch once its pause has passed, the onset of speech going on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "wortfang/speech/segmenter.h"

using namespace wortfang;

namespace {

constexpr int RATE = 16000;
constexpr double PAUSE = 0.5;
constexpr double MIN_SPEECH = 0.25;

int64_t at(double seconds) {
  return static_cast<int64_t>(std::llround(seconds * RATE));
}
double secs(int64_t samples) {
  return static_cast<double>(samples) / RATE;
}

struct Stretch {
  double begin, end;
};

// Knows the truth of the recording: reports a stretch once its pause has been fed, and the onset of
// a stretch once it has lasted the detector's shortest speech.
class ScriptedDetector final : public SpeechDetector {
 public:
  explicit ScriptedDetector(std::vector<Stretch> speech) : speech_(std::move(speech)) {}
  std::vector<SampleRange> accept(std::span<const float> samples) override {
    fed_ += static_cast<int64_t>(samples.size());
    std::vector<SampleRange> out;
    while (next_ < speech_.size() && fed_ >= at(speech_[next_].end + PAUSE)) {
      out.push_back({at(speech_[next_].begin), at(speech_[next_].end)});
      ++next_;
    }
    return out;
  }
  std::optional<int64_t> speech_onset() const override {
    if (next_ < speech_.size() && fed_ >= at(speech_[next_].begin + MIN_SPEECH))
      return at(speech_[next_].begin);
    return std::nullopt;
  }

 private:
  std::vector<Stretch> speech_;
  std::size_t next_ = 0;
  int64_t fed_ = 0;
};

// Loud noise where there is speech, a faint floor elsewhere; `dips` are short quiet gaps inside
// speech (between words), shorter than a pause, so the detector does not end the stretch there.
std::vector<float> recording(double total, const std::vector<Stretch>& speech,
                             const std::vector<Stretch>& dips) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  std::vector<float> s(static_cast<std::size_t>(at(total)));
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double t = secs(static_cast<int64_t>(i));
    auto inside = [&](const std::vector<Stretch>& list) {
      return std::any_of(list.begin(), list.end(),
                         [&](const Stretch& x) { return t >= x.begin && t < x.end; });
    };
    s[i] = noise(gen) * (inside(speech) && !inside(dips) ? 0.3f : 0.002f);
  }
  return s;
}

struct Expect {
  double begin, end, tolerance = 0.001;
};

struct Case {
  const char* name;
  double total;  // the release
  std::vector<Stretch> speech;
  std::vector<Stretch> dips;
  std::vector<Expect> segments;
  Expect rest;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

struct Result {
  std::vector<SampleRange> segments;
  SampleRange rest;
};

Result run(const Case& c, double piece_seconds) {
  const auto samples = recording(c.total, c.speech, c.dips);
  Segmenter segmenter(std::make_unique<ScriptedDetector>(c.speech));
  Result r;
  const auto piece = static_cast<std::size_t>(at(piece_seconds));
  for (std::size_t i = 0; i < samples.size(); i += piece) {
    auto closed = segmenter.feed(std::span(samples).subspan(i, std::min(piece, samples.size() - i)));
    r.segments.insert(r.segments.end(), closed.begin(), closed.end());
  }
  r.rest = segmenter.rest();
  return r;
}

class Segments : public ::testing::TestWithParam<Case> {};

TEST_P(Segments, CloseAtPausesAndCutOverlongSpeechInItsQuietestStretch) {
  const Case& c = GetParam();
  const Result r = run(c, 0.1);
  ASSERT_EQ(r.segments.size(), c.segments.size()) << c.name;
  for (std::size_t i = 0; i < c.segments.size(); ++i) {
    EXPECT_NEAR(secs(r.segments[i].begin), c.segments[i].begin, c.segments[i].tolerance)
        << c.name << " #" << i;
    EXPECT_NEAR(secs(r.segments[i].end), c.segments[i].end, c.segments[i].tolerance) << c.name << " #" << i;
  }
  EXPECT_NEAR(secs(r.rest.begin), c.rest.begin, c.rest.tolerance) << c.name;
  EXPECT_EQ(r.rest.end, at(c.total));

  // What holds for every recording: in order, no overlap, inside the recording, never longer than
  // the maximum, and the rest never longer either (no stream can exceed a model's limit).
  const double max_length = SegmenterSettings{}.max_length;
  int64_t previous_end = 0;
  for (const auto& s : r.segments) {
    EXPECT_GE(s.begin, previous_end);
    EXPECT_GT(s.end, s.begin);
    EXPECT_LE(secs(s.length()), max_length + 1e-9);
    previous_end = s.end;
  }
  EXPECT_GE(r.rest.begin, previous_end);
  EXPECT_LE(secs(r.rest.length()), max_length + 0.04);

  // The caller's slicing does not matter.
  const Result other = run(c, 1.7);
  EXPECT_EQ(other.segments, r.segments);
  EXPECT_EQ(other.rest, r.rest);
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, Segments,
    ::testing::Values(
        // Each phrase with 0.2 s before and 0.3 s after; the last one's pause has not passed at the
        // release, so it is the rest.
        Case{"pauses",
             8.4,
             {{0.3, 2.5}, {3.3, 5.8}, {6.6, 8.0}},
             {},
             {{0.1, 2.8}, {3.1, 6.1}},
             {6.1, 0, 0.001}},
        // Without a pause nothing closes: the whole recording is decoded at the release, as before.
        Case{"no_pause", 5.2, {{0.3, 5.0}}, {}, {}, {0.0, 0, 0.001}},
        Case{"speech_running_into_the_release",
             6.0,
             {{0.3, 2.0}, {2.8, 6.0}},
             {},
             {{0.1, 2.3}},
             {2.3, 0, 0.001}},
        // A pause of exactly the margins: the neighbours touch and do not overlap.
        Case{"shortest_pause", 4.0, {{0.5, 1.5}, {2.0, 3.0}}, {}, {{0.3, 1.8}, {1.8, 3.3}}, {3.3, 0, 0.001}},
        // 50 s without a pause: cut at the maximum, each time in the gap between two words that
        // lies in the last 4 s before it (20.3 s after the first segment's start, then 20 s on).
        Case{"long_speech_cut_between_words",
             51.0,
             {{0.5, 50.0}},
             {{18.0, 18.15}, {24.0, 24.15}, {36.5, 36.65}},
             {{0.3, 18.075, 0.076}, {18.075, 36.575, 0.076}, {36.575, 50.3, 0.076}},
             {50.3, 0, 0.001}},
        // Even speech without a gap: the cut cannot avoid a word; it lies in the searched stretch.
        Case{"long_speech_without_gap", 30.0, {{0.5, 29.9}}, {}, {{0.3, 18.3, 2.0}}, {18.3, 0, 2.0}},
        // A minute of silence before a short phrase is dropped in steps, keeping the rest short
        // and the phrase's margin in it.
        Case{"long_silence_before_speech", 62.4, {{60.0, 62.0}}, {}, {}, {59.45, 0, 0.01}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
