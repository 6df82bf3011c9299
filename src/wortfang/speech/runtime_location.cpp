#include "wortfang/speech/runtime_location.h"

#include <array>
#include <fstream>
#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>

namespace wortfang::runtime_location {
namespace fs = std::filesystem;

namespace {

// Taken from scripts/setup and scripts/lib/fetch-extras by the build, so there is one place to re-pin.
constexpr std::array<PinnedFile, 3> PINNED{{
    {"sherpa-onnx/libsherpa-onnx-c-api.so", WORTFANG_SHA_CAPI},
    {"sherpa-onnx/libonnxruntime.so", WORTFANG_SHA_ORT},
    {VAD_FILE, WORTFANG_SHA_VAD, true},
}};

struct MdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

std::span<const PinnedFile> pinned_files() {
  return PINNED;
}

std::vector<fs::path> candidate_dirs(const fs::path& exe_dir, const fs::path& build_dir) {
  std::vector<fs::path> dirs;
  if (!exe_dir.empty()) {
    dirs.push_back(exe_dir / LIBRARY_DIR);
    dirs.push_back(exe_dir.parent_path() / "lib" / "wortfang" / LIBRARY_DIR);
  }
  if (!build_dir.empty()) dirs.push_back(build_dir);
  return dirs;
}

std::string sha256_of_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
  if (!in || !ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return {};
  std::array<char, 1 << 16> buf{};
  while (in) {
    in.read(buf.data(), buf.size());
    if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) return {};
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), md.data(), &len) != 1) return {};
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

std::optional<std::string> check_files(const fs::path& library_dir, std::span<const PinnedFile> files) {
  const fs::path root = library_dir.parent_path();
  for (const auto& f : files) {
    const fs::path file = root / f.path;
    std::error_code ec;
    const bool present = fs::is_regular_file(file, ec);
    if (!present && f.optional) continue;
    if (!present)
      return fmt::format("Die Laufzeit der Spracherkennung ist unvollständig: {} fehlt.", file.string());
    if (sha256_of_file(file) != f.sha256)
      return fmt::format(
          "Die Laufzeit der Spracherkennung ist beschädigt oder verändert: {} hat nicht die erwartete "
          "Prüfsumme. Bitte das Paket neu installieren oder scripts/setup erneut ausführen.",
          file.string());
  }
  return std::nullopt;
}

}  // namespace wortfang::runtime_location
