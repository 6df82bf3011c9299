// What both engines keep about their one model: the recogniser, the pair it runs with, the threads
// it gets and the folder it comes from. The engine's thread loads, uses and drops it; is_loaded may
// be asked from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "wortfang/speech/engines.h"

namespace wortfang::sherpa {
class Recognizer;
}

namespace wortfang {

class LoadedModel {
 public:
  LoadedModel();
  ~LoadedModel();

  bool is_loaded() const { return loaded_.load(std::memory_order_acquire); }
  // "nicht geladen", else "{device}/{precision}".
  std::string backend() const;
  // The recogniser; TranscriptionError "Es ist kein Modell geladen." when none is held.
  const sherpa::Recognizer& recognizer() const;
  // Takes the recogniser loaded for (device, precision).
  void hold(std::unique_ptr<sherpa::Recognizer> recognizer, std::string device, std::string precision);
  void drop();

 private:
  std::unique_ptr<sherpa::Recognizer> recognizer_;
  std::string device_, precision_;
  // What is_loaded answers to other threads; recognizer_ itself belongs to the engine's thread.
  std::atomic<bool> loaded_{false};
};

// The model folder of the settings; ModelNotAvailable "Es ist kein Modellverzeichnis eingestellt."
// without one.
const std::filesystem::path& require_cache_dir(const std::optional<std::filesystem::path>& cache_dir);

// Logical processors (2 when unreadable), and the recogniser threads for them (half above 2: on a
// two-core processor with four hardware threads, four threads were measurably slower than two).
int logical_processors();
int physical_cores(int logical);
// Threads a recogniser gets: `cpu_threads` when above 0, else the estimate of physical cores.
int recognizer_threads(long long cpu_threads);

// Seconds on the steady clock since `start`.
double seconds_since(std::chrono::steady_clock::time_point start);

}  // namespace wortfang
