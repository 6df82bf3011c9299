#include "wortfang/config/migrate.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "wortfang/base/atomic_file.h"
#include "wortfang/base/logging_setup.h"
#include "wortfang/base/os.h"
#include "wortfang/base/text_helpers.h"
#include "wortfang/base/version.h"
#include "wortfang/config/config.h"
#include "wortfang/platform/autostart_entry.h"

namespace wortfang::migrate {
namespace fs = std::filesystem;

namespace {

bool iequal_at(std::string_view text, size_t pos, std::string_view pattern) {
  return pos + pattern.size() <= text.size() && ascii::iequals(text.substr(pos, pattern.size()), pattern);
}

// Replaces every occurrence of `prefix`, a separator and `old_name` (letters compared without
// regard to case) with `replacement`, the separator and the current name. Both "\" (the form the
// file writer stores) and "/" separate folders here.
std::string replace_folder_refs(std::string_view text, std::string_view prefix, std::string_view old_name,
                                std::string_view replacement) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t sep = i + prefix.size();
    if (iequal_at(text, i, prefix) && sep < text.size() && (text[sep] == '\\' || text[sep] == '/') &&
        iequal_at(text, sep + 1, old_name)) {
      out += replacement;
      out += text[sep];
      out += APP_NAME;
      i = sep + 1 + old_name.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

// Position of the first byte that breaks UTF-8, or npos.
size_t invalid_utf8_at(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || (len == 2 && c < 0xC2) || i + len > s.size()) return i;
    uint32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return i;
    i += len;
  }
  return std::string_view::npos;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::system_error(errno, std::generic_category());
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) throw std::system_error(EIO, std::generic_category());
  std::string text = s.str();
  if (size_t at = invalid_utf8_at(text); at != std::string::npos)
    throw std::runtime_error(fmt::format("kein gültiges UTF-8 an Byte {}", at));
  return text;
}

std::string reason(const std::exception& e) {
  if (auto fe = dynamic_cast<const fs::filesystem_error*>(&e)) return logging::german_reason(fe->code());
  if (auto se = dynamic_cast<const std::system_error*>(&e)) return logging::german_reason(se->code());
  return e.what();
}

// Stands in the folder being moved from just before its rename until the work after it is done.
// It travels with the rename, so where a start killed half-way left it tells the next start which
// side of the rename it got to: in the old folder nothing has happened yet, in the new one the rest
// is still due.
std::string umzug_marke(std::string_view alt) {
  return fmt::format(".umzug-von-{}", alt);
}

std::function<void(std::string_view)>& schritt_hook() {
  static std::function<void(std::string_view)> hook;
  return hook;
}

void schritt(std::string_view name) {
  if (const auto& hook = schritt_hook()) hook(name);
}

// Everything after the rename. Each step may run again after a kill and then finds its work done.
void nachbereiten(std::string_view alt, const fs::path& ziel, std::vector<std::string>& notices) {
  schritt("Protokolle");
  auto [gewandert, log_notices] = detail::protokoll_umbenennen_(ziel);
  notices.insert(notices.end(), log_notices.begin(), log_notices.end());
  schritt("Pfade");
  auto path_notices = detail::pfade_umschreiben_(ziel / "config.toml", alt, gewandert);
  notices.insert(notices.end(), path_notices.begin(), path_notices.end());
  schritt("Autostart");
  if (detail::alten_autostart_entfernen_(alt))
    notices.push_back(fmt::format("Verwaisten Autostart-Eintrag {} entfernt.", alt));
  schritt("Marke entfernen");
  std::error_code ignored;
  fs::remove(ziel / umzug_marke(alt), ignored);
}

std::vector<std::string> migrate_from(std::string_view alt) {
  std::vector<std::string> notices;
  fs::path quelle = detail::basis_() / std::string(alt);
  fs::path ziel = detail::basis_() / APP_NAME;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(ziel / umzug_marke(alt), ec))) {
    notices.push_back(
        fmt::format("Unterbrochene Wanderung der Datenablage von {} nach {} wird abgeschlossen: {}", alt,
                    APP_NAME, ziel.string()));
    nachbereiten(alt, ziel, notices);
  }
  if (!fs::is_directory(quelle, ec)) return notices;
  const fs::path marke = quelle / umzug_marke(alt);
  if (!detail::ist_frei_(ziel)) {
    fs::remove(marke, ec);  // left by a start that ended before its rename
    notices.push_back(fmt::format(
        "Datenablage {} und {} sind beide vorhanden - die alte bleibt unangetastet und wird nicht benutzt.",
        quelle.string(), ziel.string()));
    return notices;
  }
  try {
    schritt("Ziel leeren");
    if (fs::exists(ziel)) fs::remove(ziel);
    schritt("Elternordner");
    fs::create_directories(ziel.parent_path());
    schritt("Marke");
    if (auto failed = os::create_private_file(marke); failed && failed != std::errc::file_exists)
      throw fs::filesystem_error("create", marke, failed);
    schritt("Umbenennen");
    detail::verschieben_(quelle, ziel);
    os::flush_folder(ziel.parent_path());
  } catch (const std::exception& e) {
    fs::remove(marke, ec);
    notices.push_back(fmt::format(
        "Datenablage {} konnte nicht nach {} umbenannt werden ({}) - die Daten bleiben, wo sie sind.",
        quelle.string(), ziel.string(), reason(e)));
    return notices;
  }
  notices.push_back(fmt::format("Datenablage von {} nach {} verschoben: {}", alt, APP_NAME, ziel.string()));
  nachbereiten(alt, ziel, notices);
  return notices;
}

}  // namespace

std::vector<std::string> wandern() {
  std::vector<std::string> notices;
  for (std::string_view alt : ALTE_ABLAGEN) {
    if (alt == APP_NAME) continue;
    try {
      auto more = migrate_from(alt);
      notices.insert(notices.end(), more.begin(), more.end());
    } catch (const std::exception& e) {
      // Nothing here may stop the start; an unforeseen fault still becomes a notice.
      notices.push_back(fmt::format("Datenablage {} konnte nicht geprüft werden ({}).", alt, e.what()));
    }
  }
  return notices;
}

std::optional<fs::path> ausweich_konfiguration() {
  std::error_code ec;
  // With a data folder already in use the old one is not used (wandern says so), so only a
  // pending move sends the start to the old configuration.
  if (!detail::ist_frei_(detail::basis_() / APP_NAME)) return std::nullopt;
  for (std::string_view alt : ALTE_ABLAGEN) {
    if (alt == APP_NAME) continue;
    fs::path konfig = detail::basis_() / std::string(alt) / "config.toml";
    if (fs::is_regular_file(konfig, ec)) return konfig;
  }
  return std::nullopt;
}

namespace detail {

fs::path basis_() {
  return data_base();
}

void verschieben_(const fs::path& quelle, const fs::path& ziel) {
  fs::rename(quelle, ziel);
}

bool ist_frei_(const fs::path& ziel) {
  std::error_code ec;
  auto st = fs::symlink_status(ziel, ec);
  if (st.type() == fs::file_type::not_found) return true;
  if (ec || !fs::is_directory(st)) return false;
  fs::directory_iterator it(ziel, ec);
  return !ec && it == fs::directory_iterator();
}

std::pair<bool, std::vector<std::string>> protokoll_umbenennen_(const fs::path& ablage) {
  std::vector<std::string> notices;
  fs::path logs = ablage / "logs";
  std::error_code ec;
  if (!fs::is_directory(logs, ec)) return {false, notices};
  std::vector<std::string> names;
  for (fs::directory_iterator it(logs, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  if (ec) return {false, notices};
  std::sort(names.begin(), names.end());
  bool found = false, complete = true;
  for (std::string_view alt : ALTE_PROTOKOLLE) {
    for (const auto& name : names) {
      bool backup =
          name.size() > alt.size() && name.compare(0, alt.size(), alt) == 0 && name[alt.size()] == '.';
      if (name != alt && !backup) continue;
      found = true;
      std::string ending = name.substr(alt.size());
      schritt("Protokoll umbenennen");
      fs::rename(logs / name, logs / (std::string(NEUES_PROTOKOLL) + ending), ec);
      if (ec) {
        complete = false;
        notices.push_back(fmt::format("Protokoll {} konnte nicht umbenannt werden ({}).", name,
                                      logging::german_reason(ec)));
      }
    }
  }
  if (found && complete) notices.push_back(fmt::format("Protokoll heißt jetzt {}.", NEUES_PROTOKOLL));
  // Judged by what lies there rather than by this call's renames: after a start killed between the
  // renames and the rewrite of the paths, the next one finds every log renamed and none to rename.
  bool renamed_log = false;
  for (const auto& name : names)
    renamed_log =
        renamed_log || (name.starts_with(NEUES_PROTOKOLL) &&
                        (name.size() == NEUES_PROTOKOLL.size() || name[NEUES_PROTOKOLL.size()] == '.'));
  return {complete && (found || renamed_log), notices};
}

std::vector<std::string> pfade_umschreiben_(const fs::path& konfig, std::string_view alt_name,
                                            bool protokoll_gewandert) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(konfig, ec))) return {};
  std::string text;
  try {
    text = read_text(konfig);
  } catch (const std::exception& e) {
    return {fmt::format("Pfade in {} konnten nicht gelesen werden ({}).", konfig.string(), reason(e))};
  }
  std::string neu = replace_folder_refs(text, "%APPDATA%", alt_name, "%APPDATA%");
  std::string basis = basis_().string();
  neu = replace_folder_refs(neu, basis, alt_name, basis);
  if (protokoll_gewandert) neu = replace_all(neu, "diktat.log", NEUES_PROTOKOLL);
  if (neu == text) return {};
  try {
    replace_file_atomically(konfig, neu);
  } catch (const std::exception& e) {
    return {fmt::format(
        "Pfade in {} konnten nicht umgeschrieben werden ({}) - sie zeigen noch auf die alte Ablage.",
        konfig.string(), reason(e))};
  }
  return {fmt::format("Pfade in {} auf {} umgeschrieben.", konfig.string(), APP_NAME)};
}

void bei_jedem_schritt_(std::function<void(std::string_view schritt)> hook) {
  schritt_hook() = std::move(hook);
}

bool alten_autostart_entfernen_(std::string_view alt_name) {
  try {
    return platform::autostart_entry::remove(alt_name);
  } catch (const std::exception&) {
    // An entry that cannot be removed stays; it names a program that is gone and does no harm.
    return false;
  }
}

}  // namespace detail

}  // namespace wortfang::migrate
