// The HTTP transfer of a model file: one GET into a file, hashed on the fly, and the German texts of
// a failed transfer. Any thread; one transfer per target file at a time (the progress function runs
// on the caller's thread).
#pragma once

#include <cstdint>
#include <filesystem>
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
// With `accepted` not empty, a digest outside it deletes the target and raises DownloadError (one
// sentence; the digests go to the log).
// Transfer failures raise NetworkError with a German reason and the next step (curl's own text
// goes to the log only); the target is then deleted too.
std::string download(const std::string& url, const std::filesystem::path& target,
                     const std::vector<std::string>& accepted, std::uint64_t fallback_total,
                     const Progress& progress = {}, const Options& options = {});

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

}  // namespace wortfang::model_download
