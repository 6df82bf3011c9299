#include "wortfang/config/migrate.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "wortfang/base/atomic_file.h"
#include "wortfang/base/logging_setup.h"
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

std::vector<std::string> migrate_from(std::string_view alt) {
  std::vector<std::string> notices;
  fs::path quelle = detail::basis_() / std::string(alt);
  fs::path ziel = detail::basis_() / APP_NAME;
  std::error_code ec;
  if (!fs::is_directory(quelle, ec)) return notices;
  if (!detail::ist_frei_(ziel)) {
    notices.push_back(fmt::format(
        "Datenablage {} und {} sind beide vorhanden - die alte bleibt unangetastet und wird nicht benutzt.",
        quelle.string(), ziel.string()));
    return notices;
  }
  try {
    if (fs::exists(ziel)) fs::remove(ziel);
    fs::create_directories(ziel.parent_path());
    detail::verschieben_(quelle, ziel);
  } catch (const std::exception& e) {
    notices.push_back(fmt::format(
        "Datenablage {} konnte nicht nach {} umbenannt werden ({}) - die Daten bleiben, wo sie sind.",
        quelle.string(), ziel.string(), reason(e)));
    return notices;
  }
  notices.push_back(fmt::format("Datenablage von {} nach {} verschoben: {}", alt, APP_NAME, ziel.string()));
  auto [gewandert, log_notices] = detail::protokoll_umbenennen_(ziel);
  notices.insert(notices.end(), log_notices.begin(), log_notices.end());
  auto path_notices = detail::pfade_umschreiben_(ziel / "config.toml", alt, gewandert);
  notices.insert(notices.end(), path_notices.begin(), path_notices.end());
  if (detail::alten_autostart_entfernen_(alt))
    notices.push_back(fmt::format("Verwaisten Autostart-Eintrag {} entfernt.", alt));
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
      fs::rename(logs / name, logs / (std::string(NEUES_PROTOKOLL) + ending), ec);
      if (ec) {
        complete = false;
        notices.push_back(fmt::format("Protokoll {} konnte nicht umbenannt werden ({}).", name,
                                      logging::german_reason(ec)));
      }
    }
  }
  if (found && complete) notices.push_back(fmt::format("Protokoll heisst jetzt {}.", NEUES_PROTOKOLL));
  return {found && complete, notices};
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
