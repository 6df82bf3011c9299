// Repeated figures as a user meets them: the aggregates of every repeated benchmark carry the
// minimum and maximum beside Google Benchmark's mean, median and spread (for the wall-clock and
// the CPU column and for every counter). Used at registration, on the main thread.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace wortfang::bench {

inline double min_of(const std::vector<double>& v) {
  return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}
inline double max_of(const std::vector<double>& v) {
  return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}

inline void with_range(benchmark::internal::Benchmark* b) {
  b->ComputeStatistics("min", min_of)->ComputeStatistics("max", max_of);
}

// Repetitions from WORTFANG_BENCH_REPETITIONS (default 9), with min and max.
inline void wall_range(benchmark::internal::Benchmark* b) {
  const char* env = std::getenv("WORTFANG_BENCH_REPETITIONS");
  b->Repetitions(env ? std::max(1, std::atoi(env)) : 9);
  with_range(b);
}

}  // namespace wortfang::bench
