#include "wortfang/base/atomic_file.h"

#include <cerrno>
#include <ctime>
#include <string>
#include <system_error>

#include "wortfang/base/os.h"

namespace wortfang {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& p, std::error_code ec) {
  throw fs::filesystem_error(what, p, ec);
}

}  // namespace

void replace_file_atomically(const fs::path& target, std::string_view bytes) {
  fs::path tmp = target;
  tmp += ".tmp";
  // A replaced file keeps the permissions its owner gave it; a new one (and a ".tmp" left by an
  // older version) is the owner's alone. Without the flush a crash right after the rename can leave
  // an empty file under the old name.
  const auto old = os::file_permissions(target);
  os::write_durably(tmp, bytes, old ? *old : fs::perms::owner_read | fs::perms::owner_write);
  std::error_code ec;
  fs::rename(tmp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    fail("rename", target, ec);
  }
  // Makes the rename itself durable; a folder that refuses fsync changes nothing about the content.
  os::flush_folder(target.has_parent_path() ? target.parent_path() : fs::path("."));
}

fs::path keep_beside(const fs::path& target, std::string_view label) {
  std::time_t now = std::time(nullptr);
  const std::tm local = os::local_time(now);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = target.string() + "." + std::string(label) + "-" + stamp;
  for (int n = 1; n < 1000; ++n) {
    const fs::path kept = n == 1 ? fs::path(base) : fs::path(base + "-" + std::to_string(n));
    // A copy of its own, so that later edits of the file in place do not reach it.
    std::error_code ec;
    if (fs::copy_file(target, kept, fs::copy_options::none, ec)) {
      fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write, ec);
      return kept;
    }
    if (ec == std::errc::file_exists) continue;
    if (ec != std::errc::permission_denied) {
      std::error_code ignored;
      fs::remove(kept, ignored);  // a partial copy (full disk) is ours to take away
      throw fs::filesystem_error("copy", target, kept, ec);
    }
    // A file we may not read gets a second name instead; the next replacement leaves that alone.
    std::error_code link_error;
    fs::create_hard_link(target, kept, link_error);
    if (!link_error) return kept;
    if (link_error != std::errc::file_exists) fail("link", target, link_error);
  }
  fail("link", target, std::make_error_code(std::errc::file_exists));
}

}  // namespace wortfang
