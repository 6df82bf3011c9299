#include "wortfang/speech/archive_unpack.h"

#include <archive.h>
#include <archive_entry.h>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "wortfang/base/logging_setup.h"
#include "wortfang/base/os.h"
#include "wortfang/base/text_helpers.h"
#include "wortfang/base/utf8.h"

namespace wortfang::model_download {
namespace fs = std::filesystem;

namespace {

auto log = logging::get_logger("model_download");

struct ReadArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteArchiveDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ReadArchiveDeleter>;
using ArchiveWriter = std::unique_ptr<archive, WriteArchiveDeleter>;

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

}  // namespace

void unpack(const fs::path& archive, const fs::path& scratch, const std::string& expected_folder) {
  const auto t0 = std::chrono::steady_clock::now();
  std::error_code gone;
  fs::remove_all(scratch, gone);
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

}  // namespace wortfang::model_download
