/*
 * Checks by its directory entry alone that a path names a regular file, then hashes that file in
 * BLOCK_BYTES blocks with progress reports and a byte cap. It also turns a digest mismatch into a
 * logged DownloadError. sha256_file calls regular_file_size before opening anything, so pipes,
 * devices and folders are refused without being read. Every failure becomes a DownloadError with a
 * German sentence.
 */
#include "wortfang/speech/file_digest.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "wortfang/base/error_texts.h"
#include "wortfang/base/logging_setup.h"
#include "wortfang/base/text_helpers.h"
#include "wortfang/platform/sha256.h"

namespace wortfang::file_digest {
namespace fs = std::filesystem;

std::uint64_t regular_file_size(const fs::path& file) {
  std::error_code ec;
  const auto status = fs::status(file, ec);
  // Tested before `ec`, so a missing file gets its own message rather than the general read error.
  if (status.type() == fs::file_type::not_found)
    throw DownloadError(fmt::format("Die Datei {} ist nicht vorhanden.", file.string()));
  if (ec) {
    if (ec == std::errc::permission_denied)
      throw DownloadError(fmt::format("Die Datei {} darf nicht gelesen werden.", file.string()));
    throw DownloadError(
        fmt::format("Die Datei {} ist nicht lesbar: {}", file.string(), logging::german_reason(ec)));
  }
  const char* what = nullptr;
  // fs::status follows links, so a link to a regular file is sized as its target.
  switch (status.type()) {
    case fs::file_type::regular: {
      // The size query can still fail after the status check, for example when the file vanishes
      // between the two.
      const auto size = fs::file_size(file, ec);
      if (ec)
        throw DownloadError(
            fmt::format("Die Datei {} ist nicht lesbar: {}", file.string(), logging::german_reason(ec)));
      return size;
    }
    case fs::file_type::directory:
      throw DownloadError(fmt::format("{} ist ein Ordner, keine Archivdatei.", file.string()));
    case fs::file_type::character:
    case fs::file_type::block:
      what = "ein Gerät";
      break;
    case fs::file_type::fifo:
      what = "eine Pipe";
      break;
    case fs::file_type::socket:
      what = "ein Socket";
      break;
    default:
      what = "keine Datei";
      break;
  }
  throw DownloadError(fmt::format("{} ist keine gewöhnliche Datei, sondern {}, und wird nicht gelesen.",
                                  file.string(), what));
}

std::string sha256_file(const fs::path& file, const Progress& progress, std::uint64_t max_bytes) {
  platform::Sha256 sha;
  if (!sha.ok()) throw DownloadError("Prüfsumme kann nicht berechnet werden.");
  const std::uint64_t total = regular_file_size(file);
  // Builds the error rather than throwing it, so the size check and the read loop share one
  // message.
  const auto too_large = [&] {
    return DownloadError(
        fmt::format("Die Datei {} ist größer als {} Byte und wird nicht gelesen.", file.string(), max_bytes));
  };
  // Compares the directory entry's size against the cap before the file is opened.
  if (total > max_bytes) throw too_large();
  // A stream opened from the path object takes any file name the system does, not only the
  // narrow ones.
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) throw DownloadError(fmt::format("Die Datei {} ist nicht vorhanden.", file.string()));
    if (errno == EACCES)
      throw DownloadError(fmt::format("Die Datei {} darf nicht gelesen werden.", file.string()));
    throw DownloadError(
        fmt::format("Die Datei {} ist nicht lesbar: {}", file.string(), logging::german_reason(errno)));
  }
  std::vector<char> block(BLOCK_BYTES);
  std::uint64_t loaded = 0;
  // Progress starts at (0, total) before the first read and is then reported after each non-empty
  // block.
  if (progress) progress(0, total);
  // The last short read sets the stream's fail state and ends the loop. Its bytes are still
  // hashed, because gcount is consumed before the loop test.
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto n = static_cast<std::size_t>(in.gcount());
    if (n > 0) {
      sha.update(block.data(), n);
      loaded += n;
      // What was swapped in after the look at its entry may have no end.
      if (loaded > max_bytes) throw too_large();
      if (progress) progress(loaded, total);
    }
  }
  // bad() separates a read error from the ordinary end of the file.
  if (in.bad())
    throw DownloadError(
        fmt::format("Die Datei {} ist nicht lesbar: {}", file.string(), logging::german_reason(errno)));
  const std::string digest = sha.finish();
  // An empty digest is treated as a failure of the hashing backend.
  if (digest.empty()) throw DownloadError("Prüfsumme kann nicht berechnet werden.");
  return digest;
}

DownloadError mismatch(std::string sentence, const fs::path& file, const std::vector<std::string>& accepted,
                       const std::string& got) {
  // The logger is created once, on the first mismatch.
  static auto log = logging::get_logger("file_digest");
  log.warning("Prüfsumme von {} stimmt nicht: erwartet {}, erhalten {}", file.string(),
              accepted.empty() ? std::string("-") : join(accepted, " oder "), got);
  return DownloadError(std::move(sentence));
}

}  // namespace wortfang::file_digest
