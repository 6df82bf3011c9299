/*
 * Keeps the one recogniser an engine has loaded, together with the device and precision it was
 * loaded for, and mirrors whether one is held in an atomic flag. The remaining free functions
 * supply the model folder, the recogniser thread count and elapsed time.
 */
#include "wortfang/speech/loaded_model.h"

#include <algorithm>

#include "wortfang/platform/system_info.h"
#include "wortfang/speech/sherpa.h"

namespace wortfang {

LoadedModel::LoadedModel() = default;
LoadedModel::~LoadedModel() = default;

std::string LoadedModel::backend() const {
  if (!recognizer_) return "nicht geladen";
  return device_ + "/" + precision_;
}

const sherpa::Recognizer& LoadedModel::recognizer() const {
  if (!recognizer_) throw TranscriptionError("Es ist kein Modell geladen.");
  return *recognizer_;
}

void LoadedModel::hold(std::unique_ptr<sherpa::Recognizer> recognizer, std::string device,
                       std::string precision) {
  recognizer_ = std::move(recognizer);
  device_ = std::move(device);
  precision_ = std::move(precision);
  // The flag is set last, so it turns true only after the recogniser, device and precision are in
  // place; holding a null recogniser leaves it false.
  loaded_.store(recognizer_ != nullptr, std::memory_order_release);
}

void LoadedModel::drop() {
  // The flag is cleared before the recogniser is destroyed, so other threads stop seeing a model
  // while it is being torn down.
  loaded_.store(false, std::memory_order_release);
  recognizer_.reset();
  device_.clear();
  precision_.clear();
}

const std::filesystem::path& require_cache_dir(const std::optional<std::filesystem::path>& cache_dir) {
  if (!cache_dir) throw ModelNotAvailable("Es ist kein Modellverzeichnis eingestellt.");
  return *cache_dir;
}

int logical_processors() {
  const int n = platform::logical_processors();
  return n > 0 ? n : 2;
}

int physical_cores(int logical) {
  // Examples: 8 logical gives 4, 3 gives 1, 2 gives 2, and 1, 0 or a negative count gives 1.
  if (logical > 2) return std::max(1, logical / 2);
  return std::max(1, logical);
}

int recognizer_threads(long long cpu_threads) {
  // Example: cpu_threads 0 on a machine reporting 8 logical processors gives 4 threads.
  return cpu_threads > 0 ? static_cast<int>(cpu_threads) : physical_cores(logical_processors());
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace wortfang
