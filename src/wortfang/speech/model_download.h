// Fetching, verifying and unpacking model archives, shared by both engines. Any thread, one download
// per target folder at a time (the engines call it from the worker; the progress function runs there).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "wortfang/base/error.h"
#include "wortfang/speech/file_digest.h"

namespace wortfang {

// The transfer itself failed: connection, certificate, time-out, HTTP status of 400 or above.
WORTFANG_ERROR_KIND(NetworkError);

}  // namespace wortfang

namespace wortfang::model_download {

using Progress = file_digest::Progress;

inline constexpr std::size_t BLOCK_BYTES = file_digest::BLOCK_BYTES;
inline constexpr long TIMEOUT_SECONDS = 60;

// Settings of the transfer that only tests change: the CA file of a test server. The server
// certificate is verified in every case.
struct Options {
  std::filesystem::path ca_file;
};

// "Wortfang/1.3.1"
std::string user_agent();

// GETs `url` into `target` in BLOCK_BYTES blocks, hashing on the fly, and returns the lower-case
// SHA-256. The progress total is the Content-Length, or `fallback_total` when it is missing or 0;
// the first call, (0, total), comes once the server has answered and the body begins, so that a
// caller can announce the download only when it has really started.
// With `accepted` not empty, a digest outside it deletes the target and raises DownloadError.
// Transfer failures raise NetworkError with a German reason and the next step (curl's own text
// goes to the log only); the target is then deleted too.
std::string download(const std::string& url, const std::filesystem::path& target,
                     const std::vector<std::string>& accepted, std::uint64_t fallback_total,
                     const Progress& progress = {}, const Options& options = {});

// No model lies deeper than this many folders below the archive's root.
inline constexpr std::size_t MAX_FOLDER_DEPTH = 64;

// Unpacks a .tar.bz2 into a fresh `scratch` folder after checking every member: absolute names and
// ".." components, paths more than MAX_FOLDER_DEPTH folders deep, links that lead out of their top-level
// folder once followed through the archive's other links, members written through a link, device files and
// other special files are refused before anything is written; the unpacked folder is checked once more.
// Permission bits are reduced to ordinary ones. Raises DownloadError when `expected_folder` is missing
// afterwards.
void entpacken(const std::filesystem::path& archive, const std::filesystem::path& scratch,
               const std::string& expected_folder);

// What a user without a working download can do instead; ends the failure notices.
inline constexpr std::string_view IMPORT_HINT =
    "oder das Modell aus einer Datei einspielen (Einstellungen → Spracherkennung).";

// The German reason for a failed transfer: curl's result code, the HTTP status (0 = none) and the
// host. "keine Verbindung zu example.org", "der Server example.org antwortete mit HTTP-Status 404".
std::string network_reason(int curl_code, long http_status, const std::string& host);
// The whole notice for a failed transfer, ending with what the user can do next.
std::string network_message(int curl_code, long http_status, const std::string& host);
// The host part of an address ("" when there is none).
std::string host_of(const std::string& url);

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
// Progress reports the hashing of the file. Failures raise DownloadError and leave no scratch folder.
std::filesystem::path import_archive(const std::filesystem::path& file,
                                     const std::filesystem::path& cache_dir, const ArchiveModel& model,
                                     const Progress& progress = {});

// The reason the last download or import of a model (by id) failed in this process; empty after a
// success or when none failed. Any thread.
std::string last_failure(const std::string& id);

std::string join(const std::vector<std::string>& parts, const std::string& sep);

}  // namespace wortfang::model_download
