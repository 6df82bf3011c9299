// SHA-256 of local files, read in blocks. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "wortfang/base/error.h"

namespace wortfang {

// The download or the unpacking failed (digest, archive content, incomplete model); also a file
// whose digest cannot be taken.
WORTFANG_ERROR_KIND(DownloadError);

}  // namespace wortfang

namespace wortfang::file_digest {

using Progress = std::function<void(std::uint64_t loaded, std::uint64_t total)>;

inline constexpr std::size_t BLOCK_BYTES = 1048576;

// The size of `file`, a regular file or a link to one. Anything else is refused by its directory
// entry alone, without opening it (a pipe would block, a device never end): DownloadError with the
// German reason (not there, a folder, a device, a pipe, not readable).
std::uint64_t regular_file_size(const std::filesystem::path& file);

// Lower-case SHA-256 of a local file, read in BLOCK_BYTES blocks with progress (loaded, size). Only
// what regular_file_size accepts is opened, and no more than `max_bytes` is read. Raises
// DownloadError when the file cannot be read.
std::string sha256_file(const std::filesystem::path& file, const Progress& progress = {},
                        std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max());

// A file whose digest is none of `accepted`: logs both sides with `file` (64 digits each are of use
// to a developer, not to the user) and returns the error that carries only `sentence`.
DownloadError mismatch(std::string sentence, const std::filesystem::path& file,
                       const std::vector<std::string>& accepted, const std::string& got);

}  // namespace wortfang::file_digest
