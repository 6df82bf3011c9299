/*
 * Creates the data folder and limits the program's files and folders to their owner;
 * tighten_data_folder covers the data folder, configuration, dictionary, history database, logs
 * and recordings, and returns how many restrict_to_owner calls reported a change.
 */
#include "wortfang/config/data_folder.h"

#include <algorithm>
#include <string>

#include "wortfang/base/logging_setup.h"
#include "wortfang/platform/files.h"

namespace wortfang {
namespace fs = std::filesystem;

namespace {

using platform::restrict_to_owner;

// Compares whole components after lexical normalisation, without resolving links: /x/Wortfang/logs
// is inside /x/Wortfang, /x/Wortfangs is not, and a folder is not inside itself.
bool inside(const fs::path& p, const fs::path& folder) {
  const auto a = p.lexically_normal(), f = folder.lexically_normal();
  auto [end, ignored] = std::mismatch(f.begin(), f.end(), a.begin(), a.end());
  return end == f.end() && a != f;
}

// Regular files in `folder` (not below it) that `keep` accepts.
template <class Keep>
int restrict_entries(const fs::path& folder, Keep keep) {
  int changed = 0;
  std::error_code ec;
  // A listing error ends the loop quietly with the count so far; symlinks are skipped even when
  // they lead to a regular file.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_error;
    if (!it->is_regular_file(type_error) || it->is_symlink(type_error)) continue;
    if (keep(it->path().filename().string()) && restrict_to_owner(it->path())) ++changed;
  }
  return changed;
}

}  // namespace

void create_data_folder(std::error_code& ec) {
  logging::make_private_folders(app_dir(), ec);
}

int tighten_data_folder(const Config& cfg) {
  const fs::path data = app_dir();
  int changed = 0;
  auto file = [&](const fs::path& p) { changed += restrict_to_owner(p) ? 1 : 0; };
  // Folders outside the data folder keep their permissions, while the named files are tightened
  // wherever they are.
  auto folder = [&](const fs::path& p) {
    if (p == data || inside(p, data)) file(p);
  };
  folder(data);
  changed += restrict_entries(data, [](const std::string&) { return true; });

  file(cfg.path);
  file(cfg.dictionary_file());
  const std::string db = cfg.database_file().string();
  // The empty suffix is the database itself; the others are SQLite's side files.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) file(db + suffix);

  const fs::path log = cfg.log_file();
  folder(log.parent_path());
  const std::string log_name = log.filename().string();
  changed += restrict_entries(log.parent_path(), [&](const std::string& name) {
    return name == log_name || name.starts_with(log_name + ".");
  });

  const fs::path audio = cfg.audio_folder();
  folder(audio);
  changed += restrict_entries(
      audio, [](const std::string& name) { return name.ends_with(".wav") || name.ends_with(".wav.tmp"); });
  return changed;
}

}  // namespace wortfang
