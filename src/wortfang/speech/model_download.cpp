/*
 * Fetches or imports a model archive and installs it, coordinated through a process-wide registry
 * of busy model folders and a map of last failure reasons, both guarded by one mutex. Each call
 * first takes a Claim on the key "<cache_dir>/<id>": a download waits for it, an import is refused
 * while it is held. Both paths then hand the archive to install, which unpacks into a scratch
 * folder, checks completeness with model.missing and moves the result in with swap_into_place.
 * Each outcome is recorded through remember_failure and read back by last_failure.
 */
#include "wortfang/speech/model_download.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "wortfang/base/logging_setup.h"
#include "wortfang/base/text_helpers.h"

namespace wortfang::model_download {
namespace fs = std::filesystem;

namespace {

auto log = logging::get_logger("model_download");

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// Puts `fresh` in place of `target`; the old folder is kept aside until the rename has succeeded.
void swap_into_place(const fs::path& fresh, const fs::path& target) {
  // The previous folder is parked at "<target>.alt"; a leftover from an earlier run is removed
  // first so the rename finds the name free.
  fs::path old = target;
  old += ".alt";
  remove_quietly(old);
  std::error_code ec;
  const bool had_old = fs::exists(target, ec);
  if (had_old) {
    fs::rename(target, old, ec);
    if (ec) {
      remove_quietly(target);
      ec.clear();
    }
  }
  // If the fresh folder cannot be moved in, the parked folder is moved back when there was one,
  // and the error names the target.
  fs::rename(fresh, target, ec);
  if (ec) {
    if (had_old) {
      std::error_code back;
      fs::rename(old, target, back);
    }
    throw DownloadError(fmt::format("Modellordner {} konnte nicht angelegt werden: {}", target.string(),
                                    logging::german_reason(ec)));
  }
  // The parked copy is deleted only after the new folder is in place.
  remove_quietly(old);
}

// Download and import of the same model folder exclude each other; the worker's download waits,
// an import asked for while either runs is refused.
std::mutex g_busy_mutex;
// Wakes waiting downloads when a key is released; each waiter rechecks its own key.
std::condition_variable g_busy_cv;
// Keys of model folders currently being downloaded or imported; at most one Claim per key exists
// at a time because the check and the insert happen under the same lock.
std::set<std::string> g_busy;
// Last failure reason per model id; also guarded by g_busy_mutex.
std::map<std::string, std::string> g_failures;

class Claim {
 public:
  // With wait true the constructor blocks until no other Claim holds the key; with wait false a
  // held key throws DownloadError at once and nothing is inserted.
  Claim(std::string key, bool wait) : key_(std::move(key)) {
    std::unique_lock lock(g_busy_mutex);
    if (wait) {
      g_busy_cv.wait(lock, [&] { return !g_busy.count(key_); });
    } else if (g_busy.count(key_)) {
      throw DownloadError(
          "Das Modell wird gerade heruntergeladen oder eingespielt. Bitte warten, bis das abgeschlossen "
          "ist.");
    }
    g_busy.insert(key_);
  }
  // The key is erased under the lock and every waiter is notified after it is released, so a
  // queued download can proceed.
  ~Claim() {
    {
      std::lock_guard lock(g_busy_mutex);
      g_busy.erase(key_);
    }
    g_busy_cv.notify_all();
  }
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;

 private:
  std::string key_;
};

// An empty reason erases the entry, so a success clears any earlier failure of that id.
void remember_failure(const std::string& id, const std::string& why) {
  std::lock_guard lock(g_busy_mutex);
  if (why.empty())
    g_failures.erase(id);
  else
    g_failures[id] = why;
}

// Unpacks a verified archive into "<id>.entpacken", checks that the model in it is complete and
// only then swaps it into place, so that a broken archive never costs a model that was there.
fs::path install(const fs::path& archive, const fs::path& cache_dir, const ArchiveModel& model) {
  const fs::path dir = cache_dir / model.id;
  const fs::path scratch = cache_dir / (model.id + ".entpacken");
  try {
    // The archive is expected to hold the folder named id, so the model ends up at scratch/id.
    unpack(archive, scratch, model.id);
    const auto missing = model.missing(scratch / model.id);
    if (!missing.empty())
      throw DownloadError(fmt::format("Modell unvollständig, es fehlt: {}", join(missing, ", ")));
    swap_into_place(scratch / model.id, dir);
  } catch (const fs::filesystem_error& e) {
    remove_quietly(scratch);
    throw DownloadError(fmt::format("Modellordner {} konnte nicht angelegt werden: {}", dir.string(),
                                    logging::german_reason(e.code())));
  } catch (...) {
    remove_quietly(scratch);
    throw;
  }
  remove_quietly(scratch);
  log.info("Modell {} liegt unter {}", model.id, dir.string());
  return dir;
}

}  // namespace

std::string last_failure(const std::string& id) {
  std::lock_guard lock(g_busy_mutex);
  const auto it = g_failures.find(id);
  return it == g_failures.end() ? std::string() : it->second;
}

fs::path ensure_archive_model(const fs::path& cache_dir, const ArchiveModel& model, const Progress& progress,
                              const Options& options) {
  const fs::path dir = cache_dir / model.id;
  // Fast path without the lock: a complete folder is returned at once.
  if (model.missing(dir).empty()) return dir;
  Claim claim((cache_dir / model.id).string(), true);
  // Checked again because another download or import of the same key may have completed while this
  // one waited for the claim.
  if (model.missing(dir).empty()) return dir;  // an import finished while we waited
  // The partial file is removed after both failure and success, and the outcome is recorded for
  // last_failure.
  const fs::path part = cache_dir / (model.id + ".tar.bz2.part");
  try {
    fs::create_directories(cache_dir);
    download(model.url, part, model.sha256, model.fallback_total, progress, options);
    install(part, cache_dir, model);
  } catch (const std::exception& e) {
    remove_quietly(part);
    remember_failure(model.id, e.what());
    throw;
  }
  remove_quietly(part);
  remember_failure(model.id, {});
  return dir;
}

std::string sha256_of_import(const fs::path& file, const Progress& progress) {
  // The size is checked before any byte is hashed. The message shows MAX_ARCHIVE_BYTES in whole
  // MB: 1931372882 / 1048576 gives 1841 by integer division.
  if (file_digest::regular_file_size(file) > MAX_ARCHIVE_BYTES)
    throw DownloadError(
        fmt::format("Die Datei {} ist größer als jedes veröffentlichte Modellarchiv ({} MB) und kann keines "
                    "sein.",
                    file.string(), MAX_ARCHIVE_BYTES / 1048576));
  return sha256_file(file, progress, MAX_ARCHIVE_BYTES);
}

fs::path import_archive(const fs::path& file, const fs::path& cache_dir, const ArchiveModel& model,
                        const Progress& progress) {
  // This Claim is taken outside the try block, so an import refused because the key is busy throws
  // without recording a failure for the id.
  Claim claim((cache_dir / model.id).string(), false);
  try {
    // Unlike a download, where an empty digest list skips the check, an import with no known
    // digest cannot be verified and is refused.
    if (model.sha256.empty())
      throw DownloadError(
          fmt::format("Für das Modell {} ist keine Prüfsumme bekannt, daher kann es nicht aus einer Datei "
                      "eingespielt werden.",
                      model.id));
    const std::string got = sha256_of_import(file, progress);
    // The computed digest must equal one of the accepted strings exactly.
    if (std::find(model.sha256.begin(), model.sha256.end(), got) == model.sha256.end())
      throw file_digest::mismatch(
          fmt::format("Die Datei ist nicht das Modellarchiv {}.tar.bz2 (Prüfsumme stimmt nicht).", model.id),
          file, model.sha256, got);
    log.info("Modellarchiv {} eingespielt aus {}", model.id, file.string());
    fs::create_directories(cache_dir);
    const auto dir = install(file, cache_dir, model);
    remember_failure(model.id, {});
    return dir;
  } catch (const fs::filesystem_error& e) {
    const std::string why = fmt::format("Modellordner {} konnte nicht angelegt werden: {}",
                                        cache_dir.string(), logging::german_reason(e.code()));
    remember_failure(model.id, why);
    throw DownloadError(why);
  } catch (const std::exception& e) {
    remember_failure(model.id, e.what());
    throw;
  }
}

}  // namespace wortfang::model_download
