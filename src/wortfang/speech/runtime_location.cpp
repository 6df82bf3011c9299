/*
 * Lists the runtime files pinned at set-up with their SHA-256 digests and names the folders where
 * the runtime library may lie. It also checks a library folder against the pins, stopping at the
 * first file that is missing, unreadable or different.
 */
#include "wortfang/speech/runtime_location.h"

#include <array>

#include <fmt/format.h>

#include "wortfang/speech/file_digest.h"
#include "wortfang/speech/runtime_files.h"

namespace wortfang::runtime_location {
namespace fs = std::filesystem;

namespace {

// Taken from scripts/setup and scripts/lib/fetch-extras by the build, so there is one place to re-pin.
constexpr auto PINNED = [] {
  // One slot per pinned runtime file, plus a last, optional slot for the voice-activity model, all
  // filled at compile time.
  std::array<PinnedFile, std::size(runtime_files::PINS) + 1> files{};
  for (std::size_t i = 0; i < std::size(runtime_files::PINS); ++i)
    files[i] = {runtime_files::PINS[i].path, runtime_files::PINS[i].sha256};
  files.back() = {VAD_FILE, runtime_files::VAD_SHA256, true};
  return files;
}();

}  // namespace

std::span<const PinnedFile> pinned_files() {
  return PINNED;
}

std::vector<fs::path> candidate_dirs(const fs::path& exe_dir, const fs::path& build_dir) {
  std::vector<fs::path> dirs;
  // An empty exe_dir adds neither folder. For /usr/bin the two are /usr/bin/sherpa-onnx and
  // /usr/lib/wortfang/sherpa-onnx.
  if (!exe_dir.empty()) {
    dirs.push_back(exe_dir / LIBRARY_DIR);
    dirs.push_back(exe_dir.parent_path() / "lib" / "wortfang" / LIBRARY_DIR);
  }
  if (!build_dir.empty()) dirs.push_back(build_dir);
  return dirs;
}

std::optional<std::string> check_files(const fs::path& library_dir, std::span<const PinnedFile> files) {
  for (const auto& f : files) {
    // Normalising resolves the VAD path's "..", so
    // /opt/w/sherpa-onnx/../silero-vad/silero_vad.onnx becomes /opt/w/silero-vad/silero_vad.onnx.
    const fs::path file = (library_dir / f.path).lexically_normal();
    std::error_code ec;
    const bool present = fs::is_regular_file(file, ec);
    // A file that cannot be tested counts as absent. An optional file is still hashed whenever it
    // is present.
    if (!present && f.optional) continue;
    if (!present)
      return fmt::format("Die Laufzeit der Spracherkennung ist unvollständig: {} fehlt.", file.string());
    std::string digest;
    try {
      digest = file_digest::sha256_file(file);
    } catch (const DownloadError& e) {
      return fmt::format("Die Laufzeit der Spracherkennung ist nicht lesbar: {}", e.what());
    }
    if (digest != f.sha256)
      return fmt::format(
          "Die Laufzeit der Spracherkennung ist beschädigt oder verändert: {} hat nicht die erwartete "
          "Prüfsumme. Bitte das Paket neu installieren oder scripts/setup erneut ausführen.",
          file.string());
  }
  return std::nullopt;
}

}  // namespace wortfang::runtime_location
