// Safe unpacking of a model archive: every member is checked before anything is written, and the
// unpacked folder once more. Any thread; one unpacking per scratch folder at a time.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "wortfang/speech/file_digest.h"  // DownloadError

namespace wortfang::model_download {

// No model lies deeper than this many folders below the archive's root.
inline constexpr std::size_t MAX_FOLDER_DEPTH = 64;

// Unpacks a .tar.bz2 into a fresh `scratch` folder after checking every member: absolute names and
// ".." components, paths more than MAX_FOLDER_DEPTH folders deep, links that lead out of their top-level
// folder once followed through the archive's other links, members written through a link, device files and
// other special files are refused before anything is written; the unpacked folder is checked once more.
// Permission bits are reduced to ordinary ones. Raises DownloadError when `expected_folder` is missing
// afterwards.
void unpack(const std::filesystem::path& archive, const std::filesystem::path& scratch,
            const std::string& expected_folder);

}  // namespace wortfang::model_download
