/*
 * Finds the sherpa-onnx runtime library in the search folders, loads it once into a process-wide
 * Runtime, checks its version string against RUNTIME_VERSION and binds each C function it needs
 * into an Api table. api() calls load_runtime on every use, so the first caller does the loading
 * and later callers get the same table. One mutex guards both the search-folder override and the
 * runtime pointer. Every failure throws RuntimeMissing with a German message and leaves nothing
 * loaded, so a later call tries again.
 */
#include "wortfang/speech/sherpa.h"

#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "wortfang/base/logging_setup.h"
#include "wortfang/platform/library.h"
#include "wortfang/platform/process.h"
#include "wortfang/speech/runtime_location.h"
#include "wortfang/speech/sherpa_binding.h"

// The binding to the runtime library: finding it, checking its version and binding its functions.
namespace wortfang::sherpa {
namespace fs = std::filesystem;

namespace {

auto log = logging::get_logger("sherpa");

using platform::SharedLibrary;

struct Runtime {
  std::unique_ptr<SharedLibrary> lib;
  Api api{};
  fs::path dir;
};

std::mutex g_mutex;
std::vector<fs::path> g_search_override;
// Never destroyed: the runtime's thread pools may outlive any static destructor order we could pick.
Runtime* g_runtime = nullptr;

// Looks the symbol up by name and casts it to the target's function-pointer type. A missing symbol
// throws, so an Api with unbound entries never reaches g_runtime.
template <class F>
void bind(const SharedLibrary& lib, F& target, const char* name) {
  void* p = lib.symbol(name);
  if (!p) throw RuntimeMissing(fmt::format("Die Laufzeit sherpa-onnx ist unvollständig: {} fehlt.", name));
  target = reinterpret_cast<F>(p);
}

}  // namespace

fs::path exe_dir() {
  return platform::own_program().parent_path();
}

const Api& api() {
  load_runtime();
  // Read without the lock: once set, g_runtime is never replaced or freed in this code.
  return g_runtime->api;
}

fs::path loaded_runtime_dir() {
  std::lock_guard lock(g_mutex);
  return g_runtime ? g_runtime->dir : fs::path();
}

std::vector<fs::path> search_dirs() {
  {
    std::lock_guard lock(g_mutex);
    // Returned by value, so a caller iterating the list is unaffected by a later set_search_dirs.
    if (!g_search_override.empty()) return g_search_override;
  }
#ifdef WORTFANG_SHERPA_BUILD_DIR
  return runtime_location::candidate_dirs(exe_dir(), WORTFANG_SHERPA_BUILD_DIR);
#else
  return runtime_location::candidate_dirs(exe_dir(), {});
#endif
}

void set_search_dirs(std::vector<fs::path> dirs) {
  std::lock_guard lock(g_mutex);
  g_search_override = std::move(dirs);
}

std::optional<fs::path> find_runtime() {
  for (const auto& d : search_dirs()) {
    std::error_code ec;
    const auto file = d / LIBRARY_FILE;
    // The error_code overload makes an unreadable folder count as no match instead of throwing;
    // the first folder holding the file wins.
    if (fs::is_regular_file(file, ec)) return file;
  }
  return std::nullopt;
}

std::optional<fs::path> bundled_vad_model() {
  auto lib = find_runtime();
  if (!lib) return std::nullopt;
  // Two levels up from the library: for a library at <root>/lib/libsherpa-onnx-c-api.so this gives
  // <root>/silero-vad/silero_vad.onnx.
  const auto file = lib->parent_path().parent_path() / "silero-vad" / "silero_vad.onnx";
  std::error_code ec;
  if (fs::is_regular_file(file, ec)) return file;
  return std::nullopt;
}

void load_runtime() {
  {
    std::lock_guard lock(g_mutex);
    if (g_runtime) return;
  }
  // Searched outside the lock because search_dirs takes g_mutex itself, and std::mutex is not
  // recursive.
  const auto file = find_runtime();
  std::lock_guard lock(g_mutex);
  // Checked again because another thread may have finished loading while this one searched.
  if (g_runtime) return;
  if (!file) throw RuntimeMissing("Die Laufzeit der Spracherkennung (sherpa-onnx) wurde nicht gefunden.");
  if (auto damaged = runtime_location::check_files(file->parent_path())) throw RuntimeMissing(*damaged);
  auto lib = std::make_unique<SharedLibrary>(*file);
  if (!lib->loaded()) {
    throw RuntimeMissing(fmt::format("Die Laufzeit der Spracherkennung konnte nicht geladen werden: {}",
                                     lib->error().empty() ? file->string() : lib->error()));
  }
  Api a{};
  // The version function is bound and checked first, so a wrong version is reported as such even
  // if other symbols differ.
  bind(*lib, a.version, "SherpaOnnxGetVersionStr");
  // A null version string becomes empty, which never matches RUNTIME_VERSION and is shown as "?".
  const std::string version = a.version() ? a.version() : "";
  if (version != RUNTIME_VERSION)
    throw RuntimeMissing(
        fmt::format("Die Laufzeit sherpa-onnx hat die Version {}, erwartet wird {}. Bitte scripts/setup "
                    "erneut ausführen.",
                    version.empty() ? "?" : version, RUNTIME_VERSION));
  bind(*lib, a.create_recognizer, "SherpaOnnxCreateOfflineRecognizer");
  bind(*lib, a.destroy_recognizer, "SherpaOnnxDestroyOfflineRecognizer");
  bind(*lib, a.create_stream, "SherpaOnnxCreateOfflineStream");
  bind(*lib, a.destroy_stream, "SherpaOnnxDestroyOfflineStream");
  bind(*lib, a.accept_waveform, "SherpaOnnxAcceptWaveformOffline");
  bind(*lib, a.decode_stream, "SherpaOnnxDecodeOfflineStream");
  bind(*lib, a.get_result, "SherpaOnnxGetOfflineStreamResult");
  bind(*lib, a.destroy_result, "SherpaOnnxDestroyOfflineRecognizerResult");
  bind(*lib, a.create_vad, "SherpaOnnxCreateVoiceActivityDetector");
  bind(*lib, a.destroy_vad, "SherpaOnnxDestroyVoiceActivityDetector");
  bind(*lib, a.vad_accept, "SherpaOnnxVoiceActivityDetectorAcceptWaveform");
  bind(*lib, a.vad_empty, "SherpaOnnxVoiceActivityDetectorEmpty");
  bind(*lib, a.vad_front, "SherpaOnnxVoiceActivityDetectorFront");
  bind(*lib, a.vad_pop, "SherpaOnnxVoiceActivityDetectorPop");
  bind(*lib, a.vad_flush, "SherpaOnnxVoiceActivityDetectorFlush");
  bind(*lib, a.vad_reset, "SherpaOnnxVoiceActivityDetectorReset");
  bind(*lib, a.vad_detected, "SherpaOnnxVoiceActivityDetectorDetected");
  bind(*lib, a.destroy_segment, "SherpaOnnxDestroySpeechSegment");
  // Published only after every bind succeeded; any earlier throw destroys lib and leaves g_runtime
  // null.
  g_runtime = new Runtime{std::move(lib), a, file->parent_path()};
  log.debug("Laufzeit sherpa-onnx {} geladen aus {}", version, g_runtime->dir.string());
}

}  // namespace wortfang::sherpa
