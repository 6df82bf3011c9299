// Where the speech runtime lies and whether its files are the ones scripts/setup pinned. Any thread.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wortfang::runtime_location {

// A file of the runtime folder and its SHA-256 in lower-case hex. Optional files are checked only
// when present (a build may come without the voice-activity model).
struct PinnedFile {
  std::string_view path;  // relative to the library's folder
  std::string_view sha256;
  bool optional = false;
};

// The runtime's library folder, and the bundled voice-activity model relative to it.
inline constexpr std::string_view LIBRARY_DIR = "sherpa-onnx";
inline constexpr std::string_view VAD_FILE = "../silero-vad/silero_vad.onnx";

// The files as pinned at set-up.
std::span<const PinnedFile> pinned_files();

// Folders that may hold the runtime library, in order: beside the executable, the installed layout
// (<prefix>/bin -> <prefix>/lib/wortfang), then the developer build's folder when one is given.
std::vector<std::filesystem::path> candidate_dirs(const std::filesystem::path& exe_dir,
                                                  const std::filesystem::path& build_dir);

// Checks the pinned files around the library folder `library_dir`. Empty when all match, else a
// German message naming the file.
std::optional<std::string> check_files(const std::filesystem::path& library_dir,
                                       std::span<const PinnedFile> files = pinned_files());

}  // namespace wortfang::runtime_location
