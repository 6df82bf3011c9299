// Dictionary apply and sentence case on dictation-sized and large texts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "wortfang/text/dictionary.h"
#include "wortfang/text/textpolish.h"

namespace {

// Benchmarks dictionary replacement and sentence casing on synthetic text built from a small fixed
// word list. text_of draws words with a seeded generator, so the same seed always yields the same
// text; dictionary_of builds rule sets of a chosen size. The fixed case times 500 rules over 2000
// bytes, the growth grid times every rules-by-length pair and reports cost per rule-character, and
// the last case times sentence casing of 100 KiB.
const std::vector<std::string>& vocabulary() {
  static const std::vector<std::string> words{"das", "ist", "gut", "und", "die", "ki", "hilft", "beim", "schreiben",
                                              "am", "14.", "märz", "kam", "er", "z.", "b.", "straße", "über",
                                              "chatgpt", "gmbh", "Äpfel", "usw.", "dr.", "müller", "5", "euro"};
  return words;
}

std::string text_of(std::size_t bytes, unsigned seed) {
  std::mt19937 rng(seed);
  const auto& words = vocabulary();
  std::string text;
  while (text.size() < bytes) {
    text += words[rng() % words.size()];
    text += (rng() % 9 == 0) ? ". " : " ";
  }
  // The loop usually overshoots, so the text is cut to exactly `bytes`; the last word can end up
  // cut short. About one separator in nine is ". ", which gives sentence_case sentence ends to
  // work on.
  text.resize(bytes);
  return text;
}

// `n` rules: mostly literal whole-word rules, some case-sensitive, some regular expressions.
wortfang::Dictionary dictionary_of(int n) {
  std::vector<wortfang::Rule> rules;
  // At least four rules are built so that indices 1 to 3 exist for the overrides below; with n = 0
  // there are still four rules.
  for (int i = 0; i < std::max(n, 4); ++i) {
    wortfang::Rule r{"wort" + std::to_string(i), "Ersatz" + std::to_string(i)};
    // Indices 0, 10, 20 and so on become regular-expression rules; i = 0 and i = 70 are also made
    // case-sensitive on the next line.
    if (i % 10 == 0) r = wortfang::Rule{"(\\d+) euro" + std::to_string(i), "\\1 €", true, true, true, true};
    if (i % 7 == 0) r.match_case = true;
    rules.push_back(std::move(r));
  }
  // The generated rules name words absent from the vocabulary, so these three overrides supply the
  // matches that make count nonzero.
  rules[1] = {"chatgpt", "ChatGPT"};
  rules[2] = {"gmbh", "GmbH"};
  rules[3] = {"ki", "künstliche Intelligenz"};
  return wortfang::Dictionary(std::move(rules));
}

void DictionaryApply500Rules2000Chars(benchmark::State& state) {
  const auto dict = dictionary_of(500);
  const std::string text = text_of(2000, 1);
  int count = 0;
  for (auto _ : state) {
    auto r = dict.apply_counted(text);
    count = r.count;
    benchmark::DoNotOptimize(r.text.data());
  }
  state.counters["replacements"] = count;
}
BENCHMARK(DictionaryApply500Rules2000Chars)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->Apply(wortfang::bench::with_range);

// Growth: rules x text length. The fitted line is over N = rules * characters, so a flat
// time_per_rule_char across the grid means the cost is linear in both.
void DictionaryGrowth(benchmark::State& state) {
  const int n_rules = static_cast<int>(state.range(0));
  const auto chars = static_cast<std::size_t>(state.range(1));
  const auto dict = dictionary_of(n_rules);
  const std::string text = text_of(chars, 3);
  for (auto _ : state) {
    auto r = dict.apply_counted(text);
    benchmark::DoNotOptimize(r.text.data());
  }
  // Work is rules times characters, for example 100 × 2000 = 200000. The counter divides that
  // total by elapsed time and then inverts it, which gives the time per rule-character.
  const auto work = static_cast<std::int64_t>(n_rules) * static_cast<std::int64_t>(chars);
  state.SetComplexityN(work);
  state.counters["time_per_rule_char"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(work),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(DictionaryGrowth)
    ->ArgNames({"rules", "chars"})
    ->ArgsProduct({{10, 100, 1000}, {200, 2000, 20000}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Complexity(benchmark::oN);

void SentenceCase100KB(benchmark::State& state) {
  const std::string text = text_of(100 * 1024, 2);
  for (auto _ : state) {
    auto out = wortfang::textpolish::sentence_case(text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(SentenceCase100KB)->Unit(benchmark::kMillisecond);

}  // namespace
