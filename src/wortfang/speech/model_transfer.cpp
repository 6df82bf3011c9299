/*
 * Performs one HTTPS download with libcurl into a file, hashing and counting the body as it is
 * written and reporting progress, and turns curl failures into German messages that name the host.
 * download configures an easy handle; on_body, libcurl's write callback, collects the body into a
 * Transfer's block buffer, and each full block is written, hashed and reported by Transfer::flush.
 * The last partial block is flushed after the transfer ends. Afterwards the digest is compared
 * with the accepted list, and every failure removes the target file before throwing.
 */
#include "wortfang/speech/model_transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "wortfang/base/error_texts.h"
#include "wortfang/base/logging_setup.h"
#include "wortfang/base/os.h"
#include "wortfang/base/text_helpers.h"
#include "wortfang/base/utf8.h"
#include "wortfang/base/version.h"
#include "wortfang/platform/sha256.h"
#include "wortfang/update/curl_texts.h"

namespace wortfang::model_download {
namespace fs = std::filesystem;

namespace {

auto log = logging::get_logger("model_download");

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct FileDeleter {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
// State of one transfer, filled by libcurl's write callback in blocks of BLOCK_BYTES.
struct Transfer {
  CURL* curl = nullptr;
  std::FILE* out = nullptr;
  platform::Sha256* sha = nullptr;
  const Progress* progress = nullptr;
  std::uint64_t fallback_total = 0;
  // Expected size: the server's Content-Length, or fallback_total when the server does not give
  // one.
  std::uint64_t total = 0;
  // Bytes already written and hashed, not bytes received: data still in block is not counted yet.
  std::uint64_t loaded = 0;
  bool started = false;
  std::string block;
  // Reason of a failed write; download checks it first, so a disk error that aborted the transfer
  // is not reported as a network error.
  std::string failure;

  // Writes, then hashes, then counts, so the digest covers exactly the bytes in the file. Progress
  // fires once per flushed block, not once per callback.
  bool flush() {
    if (block.empty()) return true;
    if (std::fwrite(block.data(), 1, block.size(), out) != block.size()) {
      failure = fmt::format("Schreiben fehlgeschlagen: {}", logging::german_reason(errno));
      return false;
    }
    sha->update(block.data(), block.size());
    loaded += block.size();
    block.clear();
    if (progress && *progress) (*progress)(loaded, total);
    return true;
  }
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // On the first body chunk the content length is read; libcurl gives -1 when it is unknown, and
  // the fallback is used then.
  if (!t->started) {
    t->started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    t->total = length > 0 ? static_cast<std::uint64_t>(length) : t->fallback_total;
    // The server has answered and the body begins: now the download has really started.
    if (t->progress && *t->progress) (*t->progress)(0, t->total);
  }
  std::size_t done = 0;
  // Incoming data is split so the block fills exactly. Example: with BLOCK_BYTES minus 10 already
  // buffered and 25 bytes arriving, 10 complete the block, which is flushed, and the other 15
  // start the next one.
  while (done < n) {
    const std::size_t take = std::min(n - done, BLOCK_BYTES - t->block.size());
    t->block.append(data + done, take);
    done += take;
    // Returning a count other than n makes libcurl abort the transfer with a write error.
    if (t->block.size() == BLOCK_BYTES && !t->flush()) return 0;
  }
  return n;
}

void curl_global() {
  static std::once_flag once;
  // The global init runs once per process, even when several threads start downloads.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Codes that point to the local connection; they choose the hint to check the internet connection
// instead of trying again later.
bool connection_problem(int code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string host_of(const std::string& url) {
  auto begin = url.find("://");
  begin = begin == std::string::npos ? 0 : begin + 3;
  auto end = url.find_first_of("/?#", begin);
  std::string authority = url.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    return authority.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  return authority.substr(0, authority.find(':'));
}

std::string network_reason(int code, long status, const std::string& host) {
  // An empty host reads as "dem Server" in every message.
  const std::string h = host.empty() ? std::string("dem Server") : host;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return fmt::format("keine Verbindung zu {}", h);
    case CURLE_OPERATION_TIMEDOUT:
      return fmt::format("{} antwortet nicht (Zeitüberschreitung)", h);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
      return fmt::format("die sichere Verbindung zu {} ließ sich nicht prüfen (Zertifikat)", h);
    case CURLE_HTTP_RETURNED_ERROR:
      // status is the real HTTP code only for this case; download passes 0 for every other code.
      if (status == 404) return fmt::format("der Server {} kennt die Datei nicht (HTTP-Status 404)", h);
      return fmt::format("der Server {} antwortete mit HTTP-Status {}", h, status);
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
      return fmt::format("die Verbindung zu {} brach ab", h);
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "die Adresse ist keine HTTPS-Adresse";
    case CURLE_TOO_MANY_REDIRECTS:
      return fmt::format("{} leitet zu oft weiter", h);
    default:
      return fmt::format("Netzwerkfehler bei {}", h);
  }
}

std::string network_message(int code, long status, const std::string& host) {
  // The message has three parts: the reason, a hint chosen by connection_problem, and IMPORT_HINT.
  return fmt::format(
      "Das Modell konnte nicht heruntergeladen werden: {}. {} {}", network_reason(code, status, host),
      connection_problem(code) ? "Bitte die Internetverbindung prüfen" : "Bitte später erneut versuchen",
      IMPORT_HINT);
}

std::string user_agent() {
  return fmt::format("{}/{}", APP_NAME, VERSION);
}

std::string download(const std::string& url, const fs::path& target, const std::vector<std::string>& accepted,
                     std::uint64_t fallback_total, const Progress& progress, const Options& options) {
  curl_global();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  platform::Sha256 sha;
  if (!curl || !sha.ok())
    throw NetworkError("Download fehlgeschlagen: keine Verbindung möglich (Initialisierung).");
  // A fresh file each time (the floor opens it by its wide name where the system needs that).
  std::error_code gone;
  fs::remove(target, gone);
  std::unique_ptr<std::FILE, FileDeleter> out(os::open_private_append(target));
  if (!out)
    throw DownloadError(
        fmt::format("{} kann nicht geschrieben werden: {}", target.string(), logging::german_reason(errno)));

  Transfer t;
  t.curl = curl.get();
  t.out = out.get();
  t.sha = &sha;
  t.progress = &progress;
  t.fallback_total = fallback_total;
  t.block.reserve(BLOCK_BYTES);
  // libcurl writes its own detail text here; it is used only in the log line.
  std::array<char, CURL_ERROR_SIZE> err{};
  const std::string agent = user_agent();
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  // Up to 10 redirects are followed, and both the first request and every redirect are limited to
  // https; any other scheme yields CURLE_UNSUPPORTED_PROTOCOL, reported as "keine HTTPS-Adresse".
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, utf8_from_path(options.ca_file).c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, TIMEOUT_SECONDS);
  // A read that brings nothing for TIMEOUT_SECONDS ends the transfer.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, TIMEOUT_SECONDS);
  // An HTTP status of 400 or above ends the transfer as CURLE_HTTP_RETURNED_ERROR instead of
  // saving the error page as the body.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  // Keeps libcurl from using signals, which matters when downloads run on a worker thread.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, err.data());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  const CURLcode rc = curl_easy_perform(c);
  // The last partial block is written only when the transfer succeeded; otherwise it is discarded.
  const bool flushed = rc == CURLE_OK && t.flush();
  // The file is closed in every case before the checks, so an error on close counts as a failed
  // write, and fail can remove a closed file; release keeps the deleter from closing it a second
  // time.
  const bool closed = std::fclose(out.release()) == 0;
  // Removes the target before throwing, so no partial or corrupt file is left behind.
  auto fail = [&](auto error) {
    std::error_code ec;
    fs::remove(target, ec);
    throw error;
  };
  if (rc != CURLE_OK) {
    // A non-empty failure means on_body aborted on a write error, reported as a disk problem
    // rather than a network one.
    if (!t.failure.empty()) fail(DownloadError(fmt::format("{}: {}", target.string(), t.failure)));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // The failing host may be the target of a redirect.
    char* effective = nullptr;
    // The effective URL may belong to a redirect target, so the log line and the message name the
    // host that actually failed.
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
    const std::string where = effective ? effective : url;
    log.warning("Download von {} fehlgeschlagen (curl {}, HTTP {}): {}", where, static_cast<int>(rc), status,
                curl_texts::reason(rc, err.data()));
    fail(NetworkError(network_message(rc, rc == CURLE_HTTP_RETURNED_ERROR ? status : 0, host_of(where))));
  }
  if (!flushed || !closed)
    fail(DownloadError(
        fmt::format("{}: {}", target.string(), t.failure.empty() ? "Schreiben fehlgeschlagen" : t.failure)));

  const std::string got = sha.finish();
  // An empty accepted list skips the check; a mismatch removes the file through fail.
  if (!accepted.empty() && std::find(accepted.begin(), accepted.end(), got) == accepted.end())
    fail(file_digest::mismatch("Der Download ist beschädigt (Prüfsumme stimmt nicht).", target, accepted,
                               got));
  return got;
}

}  // namespace wortfang::model_download
