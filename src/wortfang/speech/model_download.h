// Fetching or importing a model archive and swapping the unpacked model into place, shared by both
// engines. Any thread, one download per target folder at a time (the engines call it from the
// worker; the progress function runs there).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "wortfang/speech/archive_unpack.h"
#include "wortfang/speech/file_digest.h"
#include "wortfang/speech/model_transfer.h"

namespace wortfang::model_download {

using file_digest::sha256_file;

// The largest published model archive (Whisper medium): no larger file is one of them.
inline constexpr std::uint64_t MAX_ARCHIVE_BYTES = 1931372882;
// The digest of a file brought in by hand. Anything but a regular file, and anything larger than
// MAX_ARCHIVE_BYTES, is refused before it is opened; else as sha256_file.
std::string sha256_of_import(const std::filesystem::path& file, const Progress& progress = {});

// One downloadable model: the archive `<id>.tar.bz2` holding the folder `<id>`.
struct ArchiveModel {
  std::string id;
  std::string url;
  std::vector<std::string> sha256;  // accepted digests; empty = not checked
  std::uint64_t fallback_total = 0;
  // Names of required files missing in a model folder (empty = complete).
  std::function<std::vector<std::string>(const std::filesystem::path&)> missing;
};

// The model folder `<cache_dir>/<id>`: returned at once when complete; else downloaded to
// "<id>.tar.bz2.part", unpacked into "<id>.entpacken" and, once complete, swapped into place. The
// temporary file and folder are removed on every path; an incomplete model is reported and never
// replaces the folder that was there.
std::filesystem::path ensure_archive_model(const std::filesystem::path& cache_dir, const ArchiveModel& model,
                                           const Progress& progress = {}, const Options& options = {});

// Brings in an archive fetched elsewhere: its digest must be one of `model.sha256` (a model without
// known digests is refused), then the same member checks, scratch folder "<id>.entpacken", swap and
// completeness check as a download. An existing model folder is replaced only by a complete one.
// Progress reports the hashing of the file. Failures raise DownloadError and leave no scratch folder;
// a wrong digest is one sentence, the digests go to the log.
std::filesystem::path import_archive(const std::filesystem::path& file,
                                     const std::filesystem::path& cache_dir, const ArchiveModel& model,
                                     const Progress& progress = {});

// The reason the last download or import of a model (by id) failed in this process; empty after a
// success or when none failed. Any thread.
std::string last_failure(const std::string& id);

}  // namespace wortfang::model_download
