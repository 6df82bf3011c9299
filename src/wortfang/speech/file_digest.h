// SHA-256 of local files, read in blocks. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "wortfang/base/error.h"

namespace wortfang {

// The download or the unpacking failed (digest, archive content, incomplete model); also a file
// whose digest cannot be taken.
WORTFANG_ERROR_KIND(DownloadError);

}  // namespace wortfang

namespace wortfang::file_digest {

using Progress = std::function<void(std::uint64_t loaded, std::uint64_t total)>;

inline constexpr std::size_t BLOCK_BYTES = 1048576;

// Lower-case SHA-256 of a local file, read in BLOCK_BYTES blocks with progress (loaded, size).
// Raises DownloadError when the file cannot be read.
std::string sha256_file(const std::filesystem::path& file, const Progress& progress = {});

}  // namespace wortfang::file_digest
