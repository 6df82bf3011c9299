#include "wortfang/speech/model_download.h"

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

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
struct ReadArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteArchiveDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ReadArchiveDeleter>;
using ArchiveWriter = std::unique_ptr<archive, WriteArchiveDeleter>;

// State of one transfer, filled by libcurl's write callback in blocks of BLOCK_BYTES.
struct Transfer {
  CURL* curl = nullptr;
  std::FILE* out = nullptr;
  platform::Sha256* sha = nullptr;
  const Progress* progress = nullptr;
  std::uint64_t fallback_total = 0;
  std::uint64_t total = 0;
  std::uint64_t loaded = 0;
  bool started = false;
  std::string block;
  std::string failure;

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
  if (!t->started) {
    t->started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    t->total = length > 0 ? static_cast<std::uint64_t>(length) : t->fallback_total;
    // The server has answered and the body begins: now the download has really started.
    if (t->progress && *t->progress) (*t->progress)(0, t->total);
  }
  std::size_t done = 0;
  while (done < n) {
    const std::size_t take = std::min(n - done, BLOCK_BYTES - t->block.size());
    t->block.append(data + done, take);
    done += take;
    if (t->block.size() == BLOCK_BYTES && !t->flush()) return 0;
  }
  return n;
}

void curl_global() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A name that is absolute, names a drive ("C:x", where Windows has drives) or climbs with "..".
bool unsafe_path(const std::string& name) {
  const fs::path path = path_from_utf8(name);
  if (name.empty() || name.front() == '/' || path.has_root_path()) return true;
  for (const auto& part : path)
    if (part == "..") return true;
  return false;
}

// Path components without "." and empty ones; ".." is kept for link targets.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  for (const auto& part : path_from_utf8(path)) {
    const std::string p = part.string();
    if (!p.empty() && p != "." && p != "/") parts.push_back(p);
  }
  return parts;
}

std::string key_of(const std::vector<std::string>& parts, std::size_t count) {
  std::string key;
  for (std::size_t i = 0; i < count; ++i) key += (i ? "/" : "") + parts[i];
  return key;
}

// More links in one lookup than this count as a loop (the kernel stops at 40 as well).
constexpr int MAX_LINK_STEPS = 40;

// Follows `parts` through the symbolic links of the archive the way the kernel would, ".." applied
// to what the links led to. False when a step climbs above the top-level folder the path starts in
// (that folder is moved into place as a whole, so only what lies inside it keeps its meaning), or
// when the links go round.
bool stays_in_top_folder(const std::vector<std::string>& parts,
                         const std::map<std::string, std::string>& links) {
  if (parts.size() < 2) return false;
  std::vector<std::string> done;
  std::deque<std::string> todo(parts.begin(), parts.end());
  int steps = 0;
  while (!todo.empty()) {
    const std::string part = std::move(todo.front());
    todo.pop_front();
    if (part == "..") {
      if (done.size() <= 1) return false;
      done.pop_back();
      continue;
    }
    done.push_back(part);
    const auto link = links.find(key_of(done, done.size()));
    if (link == links.end()) continue;
    if (++steps > MAX_LINK_STEPS || link->second.empty() || link->second.front() == '/') return false;
    done.pop_back();  // a relative target counts from the link's own folder
    const auto target = components(link->second);
    todo.insert(todo.begin(), target.begin(), target.end());
  }
  return !done.empty() && done.front() == parts.front();
}

// A member name as a message quotes it: its bytes are the archive's, its length too.
std::string shown(const std::string& name) {
  return utf8::escaped(utf8::shorten_chars(name, 200));
}

[[noreturn]] void refuse(const std::string& name) {
  throw DownloadError(fmt::format("Archiv enthält unzulässigen Eintrag: {}", shown(name)));
}

[[noreturn]] void broken(archive* a) {
  const char* why = archive_error_string(a);
  throw DownloadError(fmt::format("Archiv ist beschädigt: {}", why ? why : "unbekannter Fehler"));
}

// libarchive takes a path in the system's own form: bytes, or UTF-16 where the system's file names
// are wide (the narrow calls would read them in the ANSI code page there).
[[maybe_unused]] int open_file(archive* a, const char* file) {
  return archive_read_open_filename(a, file, 65536);
}
[[maybe_unused]] int open_file(archive* a, const wchar_t* file) {
  return archive_read_open_filename_w(a, file, 65536);
}
[[maybe_unused]] void set_paths(archive_entry* e, const char* path, const char* hardlink) {
  archive_entry_copy_pathname(e, path);
  if (hardlink) archive_entry_copy_hardlink(e, hardlink);
}
[[maybe_unused]] void set_paths(archive_entry* e, const wchar_t* path, const wchar_t* hardlink) {
  archive_entry_copy_pathname_w(e, path);
  if (hardlink) archive_entry_copy_hardlink_w(e, hardlink);
}

ArchiveReader open_archive(const fs::path& file) {
  ArchiveReader a(archive_read_new());
  archive_read_support_filter_bzip2(a.get());
  archive_read_support_format_tar(a.get());
  if (open_file(a.get(), file.c_str()) != ARCHIVE_OK) broken(a.get());
  return a;
}

struct Member {
  std::string name;
  std::vector<std::string> parts;
  unsigned type = 0;
  std::string symlink;
  std::optional<std::string> hardlink;
};

// Looks at every member before anything is written. Links are judged against all links of the
// archive, so that neither a chain nor a link added later can lead out of the model folder.
void prescan(const fs::path& file) {
  auto a = open_archive(file);
  std::vector<Member> members;
  archive_entry* e = nullptr;
  int r;
  while ((r = archive_read_next_header(a.get(), &e)) == ARCHIVE_OK) {
    const char* raw = archive_entry_pathname(e);
    Member m;
    m.name = raw ? raw : "";
    if (unsafe_path(m.name))
      throw DownloadError(fmt::format("Archiv enthält unzulässigen Pfad: {}", shown(m.name)));
    m.parts = components(m.name);
    m.type = archive_entry_filetype(e);
    // Every later look at a path costs in its depth, and the check after unpacking looks at every
    // folder on the way: a deep path is refused here, before anything is written.
    const std::size_t folders = m.parts.size() - (m.type == AE_IFDIR || m.parts.empty() ? 0 : 1);
    if (folders > MAX_FOLDER_DEPTH)
      throw DownloadError(
          fmt::format("Archiv enthält einen zu tief verschachtelten Pfad ({} Ordner, höchstens {}): {}",
                      folders, MAX_FOLDER_DEPTH, shown(m.name)));
    if (const char* hard = archive_entry_hardlink(e))
      m.hardlink = hard;
    else if (m.type == AE_IFLNK)
      m.symlink = archive_entry_symlink(e) ? archive_entry_symlink(e) : "";
    else if (m.type != AE_IFREG && m.type != AE_IFDIR)
      refuse(m.name);
    members.push_back(std::move(m));
    if (archive_read_data_skip(a.get()) != ARCHIVE_OK) broken(a.get());
  }
  if (r != ARCHIVE_EOF) broken(a.get());

  std::map<std::string, std::string> links;
  for (const auto& m : members)
    if (!m.hardlink && m.type == AE_IFLNK) links.emplace(key_of(m.parts, m.parts.size()), m.symlink);
  std::map<std::string, int> seen;
  for (const auto& m : members) ++seen[key_of(m.parts, m.parts.size())];
  std::set<std::string> files;
  for (const auto& m : members) {
    const std::string key = key_of(m.parts, m.parts.size());
    // Nothing is written through a link, and a link is never replaced by another member.
    for (std::size_t n = 1; n < m.parts.size(); ++n)
      if (links.count(key_of(m.parts, n))) refuse(m.name);
    if (links.count(key) && seen[key] > 1) refuse(m.name);
    if (m.hardlink) {
      // Only to a plain file unpacked before; a hard link to a symbolic link would copy the link
      // to a place where its target means something else.
      if (unsafe_path(*m.hardlink)) refuse(m.name);
      const auto target = components(*m.hardlink);
      if (!files.count(key_of(target, target.size()))) refuse(m.name);
      files.insert(key);
    } else if (m.type == AE_IFLNK) {
      if (!stays_in_top_folder(m.parts, links)) refuse(m.name);
    } else if (m.type == AE_IFREG) {
      files.insert(key);
    }
  }
}

// After unpacking: every entry, followed to its end, lies inside the top-level folder it belongs to.
void verify_unpacked(const fs::path& scratch) {
  std::error_code ec;
  const fs::path root = fs::canonical(scratch, ec);
  if (ec)
    throw DownloadError(fmt::format("Archiv konnte nicht entpackt werden: {}", logging::german_reason(ec)));
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path rel = it->path().lexically_relative(root);
    const fs::path top = root / *rel.begin();
    const fs::path real = fs::weakly_canonical(it->path(), ec);
    if (ec) break;
    const auto inside = real.lexically_relative(top);
    if (real != top && (inside.empty() || *inside.begin() == ".." || inside.is_absolute()))
      refuse(rel.string());
  }
  if (ec)
    throw DownloadError(fmt::format("Archiv konnte nicht geprüft werden: {}", logging::german_reason(ec)));
}

void extract(const fs::path& file, const fs::path& scratch) {
  auto a = open_archive(file);
  ArchiveWriter w(archive_write_disk_new());
  // Every name was checked to be relative and is written below the scratch folder, so the target
  // paths are absolute by construction; ".." and links through existing symlinks stay refused.
  archive_write_disk_set_options(
      w.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  archive_entry* e = nullptr;
  int r;
  while ((r = archive_read_next_header(a.get(), &e)) == ARCHIVE_OK) {
    const fs::path path = scratch / path_from_utf8(archive_entry_pathname(e));
    const char* hard = archive_entry_hardlink(e);
    const fs::path hardlink = hard ? scratch / path_from_utf8(hard) : fs::path();
    set_paths(e, path.c_str(), hard ? hardlink.c_str() : nullptr);
    const bool dir = archive_entry_filetype(e) == AE_IFDIR;
    archive_entry_set_perm(e, (archive_entry_perm(e) & 0755) | (dir ? 0700 : 0600));
    if (archive_write_header(w.get(), e) != ARCHIVE_OK)
      throw DownloadError(
          fmt::format("Archiv konnte nicht entpackt werden: {}", archive_error_string(w.get())));
    const void* buf = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    int rr;
    while ((rr = archive_read_data_block(a.get(), &buf, &size, &offset)) == ARCHIVE_OK) {
      if (archive_write_data_block(w.get(), buf, size, offset) != ARCHIVE_OK)
        throw DownloadError(
            fmt::format("Archiv konnte nicht entpackt werden: {}", archive_error_string(w.get())));
    }
    if (rr != ARCHIVE_EOF) broken(a.get());
    if (archive_write_finish_entry(w.get()) != ARCHIVE_OK)
      throw DownloadError(
          fmt::format("Archiv konnte nicht entpackt werden: {}", archive_error_string(w.get())));
  }
  if (r != ARCHIVE_EOF) broken(a.get());
  if (archive_write_close(w.get()) != ARCHIVE_OK)
    throw DownloadError(
        fmt::format("Archiv konnte nicht entpackt werden: {}", archive_error_string(w.get())));
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// Puts `fresh` in place of `target`; the old folder is kept aside until the rename has succeeded.
void swap_into_place(const fs::path& fresh, const fs::path& target) {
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
  fs::rename(fresh, target, ec);
  if (ec) {
    if (had_old) {
      std::error_code back;
      fs::rename(old, target, back);
    }
    throw DownloadError(fmt::format("Modellordner {} konnte nicht angelegt werden: {}", target.string(),
                                    logging::german_reason(ec)));
  }
  remove_quietly(old);
}

// Download and import of the same model folder exclude each other; the worker's download waits,
// an import asked for while either runs is refused.
std::mutex g_busy_mutex;
std::condition_variable g_busy_cv;
std::set<std::string> g_busy;
std::map<std::string, std::string> g_failures;

class Claim {
 public:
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
    entpacken(archive, scratch, model.id);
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
  return fmt::format(
      "Das Modell konnte nicht heruntergeladen werden: {}. {} {}", network_reason(code, status, host),
      connection_problem(code) ? "Bitte die Internetverbindung prüfen" : "Bitte später erneut versuchen",
      IMPORT_HINT);
}

std::string last_failure(const std::string& id) {
  std::lock_guard lock(g_busy_mutex);
  const auto it = g_failures.find(id);
  return it == g_failures.end() ? std::string() : it->second;
}

std::string user_agent() {
  return fmt::format("{}/{}", APP_NAME, VERSION);
}

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string s;
  for (std::size_t i = 0; i < parts.size(); ++i) s += (i ? sep : "") + parts[i];
  return s;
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
  std::array<char, CURL_ERROR_SIZE> err{};
  const std::string agent = user_agent();
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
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
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, err.data());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  const CURLcode rc = curl_easy_perform(c);
  const bool flushed = rc == CURLE_OK && t.flush();
  const bool closed = std::fclose(out.release()) == 0;
  auto fail = [&](auto error) {
    std::error_code ec;
    fs::remove(target, ec);
    throw error;
  };
  if (rc != CURLE_OK) {
    if (!t.failure.empty()) fail(DownloadError(fmt::format("{}: {}", target.string(), t.failure)));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // The failing host may be the target of a redirect.
    char* effective = nullptr;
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
  if (!accepted.empty() && std::find(accepted.begin(), accepted.end(), got) == accepted.end())
    fail(DownloadError(
        fmt::format("Prüfsumme stimmt nicht - der Download ist beschädigt. Erwartet {}, erhalten {}.",
                    join(accepted, " oder "), got)));
  return got;
}

void entpacken(const fs::path& archive, const fs::path& scratch, const std::string& expected_folder) {
  const auto t0 = std::chrono::steady_clock::now();
  remove_quietly(scratch);
  fs::create_directories(scratch);
  prescan(archive);
  extract(archive, scratch);
  verify_unpacked(scratch);
  std::error_code ec;
  if (!fs::is_directory(scratch / expected_folder, ec))
    throw DownloadError(fmt::format("Im Archiv fehlt der erwartete Ordner {}.", expected_folder));
  log.info("Modell entpackt in {:.1f} s",
           std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
}

fs::path ensure_archive_model(const fs::path& cache_dir, const ArchiveModel& model, const Progress& progress,
                              const Options& options) {
  const fs::path dir = cache_dir / model.id;
  if (model.missing(dir).empty()) return dir;
  Claim claim((cache_dir / model.id).string(), true);
  if (model.missing(dir).empty()) return dir;  // an import finished while we waited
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
  if (file_digest::regular_file_size(file) > MAX_ARCHIVE_BYTES)
    throw DownloadError(
        fmt::format("Die Datei {} ist größer als jedes veröffentlichte Modellarchiv ({} MB) und kann keines "
                    "sein.",
                    file.string(), MAX_ARCHIVE_BYTES / 1048576));
  return sha256_file(file, progress, MAX_ARCHIVE_BYTES);
}

fs::path import_archive(const fs::path& file, const fs::path& cache_dir, const ArchiveModel& model,
                        const Progress& progress) {
  Claim claim((cache_dir / model.id).string(), false);
  try {
    if (model.sha256.empty())
      throw DownloadError(
          fmt::format("Für das Modell {} ist keine Prüfsumme bekannt, daher kann es nicht aus einer Datei "
                      "eingespielt werden.",
                      model.id));
    const std::string got = sha256_of_import(file, progress);
    if (std::find(model.sha256.begin(), model.sha256.end(), got) == model.sha256.end())
      throw DownloadError(
          fmt::format("Prüfsumme stimmt nicht - die Datei ist beschädigt oder kein Archiv {}.tar.bz2. "
                      "Erwartet {}, erhalten {}.",
                      model.id, join(model.sha256, " oder "), got));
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
