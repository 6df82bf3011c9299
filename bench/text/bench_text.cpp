// Dictionary apply and sentence case on dictation-sized and large texts.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "wortfang/text/dictionary.h"
#include "wortfang/text/textpolish.h"

namespace {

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
  text.resize(bytes);
  return text;
}

// 500 rules: mostly literal whole-word rules, some case-sensitive, some regular expressions.
wortfang::Dictionary dictionary_of_500() {
  std::vector<wortfang::Rule> rules;
  for (int i = 0; i < 500; ++i) {
    wortfang::Rule r{"wort" + std::to_string(i), "Ersatz" + std::to_string(i)};
    if (i % 10 == 0) r = wortfang::Rule{"(\\d+) euro" + std::to_string(i), "\\1 €", true, true, true, true};
    if (i % 7 == 0) r.match_case = true;
    rules.push_back(std::move(r));
  }
  rules[1] = {"chatgpt", "ChatGPT"};
  rules[2] = {"gmbh", "GmbH"};
  rules[3] = {"ki", "künstliche Intelligenz"};
  return wortfang::Dictionary(std::move(rules));
}

void DictionaryApply500Rules2000Chars(benchmark::State& state) {
  const auto dict = dictionary_of_500();
  const std::string text = text_of(2000, 1);
  int count = 0;
  for (auto _ : state) {
    auto r = dict.apply_counted(text);
    count = r.count;
    benchmark::DoNotOptimize(r.text.data());
  }
  state.counters["replacements"] = count;
}
BENCHMARK(DictionaryApply500Rules2000Chars)->Unit(benchmark::kMicrosecond);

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
