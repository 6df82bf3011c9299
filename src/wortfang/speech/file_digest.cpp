#include "wortfang/speech/file_digest.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "wortfang/base/error_texts.h"
#include "wortfang/base/logging_setup.h"
#include "wortfang/platform/sha256.h"

namespace wortfang::file_digest {
namespace fs = std::filesystem;

std::string sha256_file(const fs::path& file, const Progress& progress) {
  platform::Sha256 sha;
  if (!sha.ok()) throw DownloadError("Prüfsumme kann nicht berechnet werden.");
  std::error_code ec;
  if (fs::is_directory(file, ec))
    throw DownloadError(fmt::format("{} ist ein Ordner, keine Archivdatei.", file.string()));
  // A stream opened from the path object takes any file name the system does, not only the
  // narrow ones.
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) throw DownloadError(fmt::format("Die Datei {} gibt es nicht.", file.string()));
    if (errno == EACCES)
      throw DownloadError(fmt::format("Die Datei {} darf nicht gelesen werden.", file.string()));
    throw DownloadError(
        fmt::format("Die Datei {} ist nicht lesbar: {}", file.string(), logging::german_reason(errno)));
  }
  const std::uint64_t total = fs::file_size(file, ec);
  std::vector<char> block(BLOCK_BYTES);
  std::uint64_t loaded = 0;
  if (progress) progress(0, total);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto n = static_cast<std::size_t>(in.gcount());
    if (n > 0) {
      sha.update(block.data(), n);
      loaded += n;
      if (progress) progress(loaded, total);
    }
  }
  if (in.bad())
    throw DownloadError(
        fmt::format("Die Datei {} ist nicht lesbar: {}", file.string(), logging::german_reason(errno)));
  const std::string digest = sha.finish();
  if (digest.empty()) throw DownloadError("Prüfsumme kann nicht berechnet werden.");
  return digest;
}

}  // namespace wortfang::file_digest
