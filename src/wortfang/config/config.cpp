/*
 * Resolves the program's folders and loads its TOML configuration into a Config record. Paths in
 * settings are kept as text and expanded on use: a leading ~ first, then %NAME%, ${NAME} and $NAME
 * from the environment, with APPDATA always standing for data_base(). Loading reads the file's
 * bytes, runs check_nesting so toml++ cannot recurse too deep, parses the text, turns parser
 * messages into German, and copies each schema field with lenient conversions before
 * settings::repair runs. A file that does not exist yet is answered with the defaults.
 */
#include "wortfang/config/config.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include <toml++/toml.h>

#include "wortfang/base/atomic_file.h"
#include "wortfang/base/error_texts.h"
#include "wortfang/base/logging_setup.h"
#include "wortfang/base/text_helpers.h"
#include "wortfang/base/unicode_data.h"
#include "wortfang/base/utf8.h"
#include "wortfang/base/version.h"
#include "wortfang/config/choices.h"
#include "wortfang/config/settings_schema.h"
#include "wortfang/platform/folders.h"
#include "wortfang/platform/process.h"
#include "wortfang/platform/user.h"

namespace wortfang {
namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------------------------
// Text helpers. The file is shared with the Windows build, so "lower-case" and "trim" follow
// Unicode, not just ASCII.

using unicode::lower;
using unicode::trim;
using unicode::upper;

// The single characters (code points) of a UTF-8 text.
std::vector<std::string> code_points(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t from = i;
    // skip moves over one character or one malformed sequence, so each piece is a whole code point
    // or the bytes of one bad sequence: "aé" gives "a" and "é".
    ucd::skip(s, i);
    out.emplace_back(s.substr(from, i - from));
  }
  return out;
}

template <class List>
std::string join(const List& items, std::string_view sep) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += sep;
    out += item;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Environment

std::optional<std::string> env_nonempty(const char* name) {
  // A variable set to the empty text counts as unset.
  auto v = platform::environment_value(name);
  if (v && !v->empty()) return v;
  return std::nullopt;
}

// Variable names compare without regard to case, as on Windows; an exact match wins.
std::optional<std::string> env_lookup(std::string_view name) {
  if (name.empty()) return std::nullopt;
  // APPDATA resolves to data_base() on every system, so default paths beginning with %APPDATA%
  // work even where no such variable exists.
  if (ascii::iequals(name, "APPDATA")) return data_base().string();
  std::string key(name);
  if (auto v = platform::environment_value(key)) return v;
  // Without an exact match, the first variable whose name matches when ASCII case is ignored is
  // taken.
  for (const auto& [key_found, value] : platform::environment_variables())
    if (ascii::iequals(key_found, name)) return value;
  return std::nullopt;
}

std::string expand_home(const std::string& text) {
  // Only a leading tilde is expanded: "~/x" takes home_dir(), "~name/x" takes that user's home
  // folder, and an unknown user leaves the text as it was.
  if (text.empty() || text[0] != '~') return text;
  size_t end = text.find_first_of("/\\");
  std::string user = text.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  std::optional<fs::path> home =
      user.empty() ? std::optional<fs::path>(home_dir()) : platform::home_folder_of(user);
  if (!home) return text;
  return home->string() + (end == std::string::npos ? std::string() : text.substr(end));
}

bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string expand_variables(const std::string& s) {
  std::string out;
  size_t i = 0, n = s.size();
  while (i < n) {
    char c = s[i];
    if (c == '%') {
      if (i + 1 < n && s[i + 1] == '%') {  // "%%" is a literal percent sign
        out += '%';
        i += 2;
        continue;
      }
      size_t close = s.find('%', i + 1);
      // An unclosed percent sign and everything after it are copied as they stand.
      if (close == std::string::npos) {
        out += s.substr(i);
        break;
      }
      std::string name = s.substr(i + 1, close - i - 1);
      auto value = env_lookup(name);
      // Unknown names are written back unchanged, so "%NOPE%" stays "%NOPE%".
      out += value ? *value : "%" + name + "%";
      i = close + 1;
    } else if (c == '$' && i + 1 < n && s[i + 1] == '{') {
      size_t close = s.find('}', i + 2);
      if (close == std::string::npos) {
        out += s.substr(i);
        break;
      }
      std::string name = s.substr(i + 2, close - i - 2);
      auto value = env_lookup(name);
      out += value ? *value : "${" + name + "}";
      i = close + 1;
    } else if (c == '$') {
      size_t j = i + 1;
      while (j < n && is_name_char(s[j])) ++j;
      std::string name = s.substr(i + 1, j - i - 1);
      auto value = env_lookup(name);
      out += value ? *value : "$" + name;
      i = j;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Conversions of parsed values (the mapping onto the record)

std::optional<long long> parse_whole(std::string_view raw) {
  // Accepts an optional sign and digits with single underscores between them: "1_000" gives 1000,
  // while "1__0", "_1", "1_" and a bare "+" are refused.
  std::string t = trim(raw);
  std::string digits;
  size_t i = 0;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    if (t[0] == '-') digits += '-';
    i = 1;
  }
  bool last_digit = false;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c >= '0' && c <= '9') {
      digits += c;
      last_digit = true;
    } else if (c == '_' && last_digit && i + 1 < t.size() && std::isdigit(static_cast<unsigned char>(t[i + 1]))) {
      last_digit = false;  // single underscores between digits, as in "1_000"
    } else {
      return std::nullopt;
    }
  }
  if (!last_digit) return std::nullopt;
  long long v = 0;
  // Values beyond the range of long long make from_chars report an error, so "9223372036854775808"
  // gives nothing.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return v;
}

// A decimal number such as "1.5", "-2", ".5", "3e2"; no hex, no inf/nan words.
std::optional<double> parse_decimal(std::string_view raw) {
  std::string t = trim(raw);
  size_t i = 0;
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    i = 1;
  }
  std::string_view body(t.data() + i, t.size() - i);
  size_t k = 0, int_digits = 0, frac_digits = 0;
  while (k < body.size() && std::isdigit(static_cast<unsigned char>(body[k]))) ++k, ++int_digits;
  if (k < body.size() && body[k] == '.') {
    ++k;
    while (k < body.size() && std::isdigit(static_cast<unsigned char>(body[k]))) ++k, ++frac_digits;
  }
  // At least one digit is needed before or after the point, so "." and "e5" are refused.
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (k < body.size() && (body[k] == 'e' || body[k] == 'E')) {
    ++k;
    if (k < body.size() && (body[k] == '+' || body[k] == '-')) ++k;
    size_t exp_digits = 0;
    while (k < body.size() && std::isdigit(static_cast<unsigned char>(body[k]))) ++k, ++exp_digits;
    // An exponent needs digits, so "1e" and "1e+" are refused.
    if (exp_digits == 0) return std::nullopt;
  }
  if (k != body.size()) return std::nullopt;
  double v = 0;
  // from_chars reads the body without its sign, which is applied at the end.
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  if (end != body.data() + body.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large becomes infinity, too small zero, as a float reader would give.
    bool big = body.find_first_of("eE") != std::string_view::npos && body.find("e-") == std::string_view::npos &&
               body.find("E-") == std::string_view::npos;
    // An overflow whose exponent is not negative is taken as too large: "1e400" gives infinity,
    // "-1e400" minus infinity, and "1e-400" zero.
    v = big ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

std::string date_text(const toml::date& d) {
  return fmt::format("{:04}-{:02}-{:02}", d.year, static_cast<int>(d.month), static_cast<int>(d.day));
}

std::string time_text(const toml::time& t) {
  std::string s = fmt::format("{:02}:{:02}:{:02}", static_cast<int>(t.hour), static_cast<int>(t.minute),
                              static_cast<int>(t.second));
  // Nanoseconds are printed with nine digits and the trailing zeros cut: 500000000 becomes ".5",
  // and a zero fraction is left out.
  if (t.nanosecond) {
    std::string frac = fmt::format("{:09}", t.nanosecond);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    s += "." + frac;
  }
  return s;
}

// Declared ahead because inline_form and plain_text call each other for nested arrays and tables.
std::string plain_text(const toml::node& node);

// The inline TOML form of a nested value, used when an array or table stands where a text belongs.
std::string inline_form(const toml::node& node) {
  // Strings inside an array or table go through detail::toml_ instead of staying bare as a
  // top-level text does.
  if (auto s = node.as_string()) return detail::toml_(s->get());
  return plain_text(node);
}

// The text form of a value given for a text key: its TOML form, texts and dates bare.
std::string plain_text(const toml::node& node) {
  if (auto s = node.as_string()) return s->get();
  if (auto b = node.as_boolean()) return detail::toml_(b->get());
  if (auto i = node.as_integer()) return detail::toml_(static_cast<long long>(i->get()));
  if (auto f = node.as_floating_point()) return detail::toml_(f->get());
  if (auto d = node.as_date()) return date_text(d->get());
  if (auto t = node.as_time()) return time_text(t->get());
  if (auto dt = node.as_date_time()) {
    const toml::date_time& v = dt->get();
    std::string s = date_text(v.date) + "T" + time_text(v.time);
    // A date-time without an offset gets no suffix.
    if (v.offset) {
      int m = v.offset->minutes;
      if (m == 0) {
        s += "Z";
      } else {
        // A non-zero offset in minutes is written as sign, hours and minutes: -90 gives "-01:30".
        s += fmt::format("{}{:02}:{:02}", m < 0 ? '-' : '+', std::abs(m) / 60, std::abs(m) % 60);
      }
    }
    return s;
  }
  if (auto a = node.as_array()) {
    std::vector<std::string> parts;
    for (const auto& e : *a) parts.push_back(inline_form(e));
    return "[" + join(parts, ", ") + "]";
  }
  if (auto t = node.as_table()) {
    std::vector<std::string> parts;
    for (const auto& [k, v] : *t) parts.push_back(std::string(k.str()) + " = " + inline_form(v));
    // An empty table gives "{}" rather than "{  }".
    return parts.empty() ? "{}" : "{ " + join(parts, ", ") + " }";
  }
  // Any other node type gives an empty text.
  return {};
}

// Truth value in the loose sense: empty and zero are false, everything else true.
bool truth(const toml::node& node) {
  if (auto b = node.as_boolean()) return b->get();
  if (auto i = node.as_integer()) return i->get() != 0;
  if (auto f = node.as_floating_point()) return f->get() != 0.0;
  if (auto s = node.as_string()) return !s->get().empty();
  if (auto a = node.as_array()) return !a->empty();
  if (auto t = node.as_table()) return !t->empty();
  return true;  // dates and times
}

void convert(const toml::node& node, bool& field) { field = truth(node); }

void convert(const toml::node& node, long long& field) {
  if (auto i = node.as_integer()) {
    field = i->get();
  } else if (auto f = node.as_floating_point()) {
    // Floats are truncated toward zero, so 2.9 gives 2 and -2.9 gives -2; infinities, NaN and
    // values beyond 64 bits leave the field as it was.
    double v = f->get();
    constexpr double limit = 9223372036854775808.0;  // 2^63
    if (std::isfinite(v) && v > -limit - 1.0 && v < limit) field = static_cast<long long>(std::trunc(v));
  } else if (auto s = node.as_string()) {
    // A string that parse_whole refuses leaves the previous value in place.
    if (auto v = parse_whole(s->get())) field = *v;
  }
}

void convert(const toml::node& node, double& field) {
  if (auto i = node.as_integer()) {
    field = static_cast<double>(i->get());
  } else if (auto f = node.as_floating_point()) {
    field = f->get();
  } else if (auto b = node.as_boolean()) {
    // true and false count as 1 and 0; dates, arrays and tables leave the field unchanged.
    field = b->get() ? 1.0 : 0.0;
  } else if (auto s = node.as_string()) {
    if (auto v = parse_decimal(s->get())) field = *v;
  }
}

void convert(const toml::node& node, std::string& field) {
  if (auto d = node.as_date()) {
    field = date_text(d->get());
  } else {
    field = plain_text(node);
  }
}

void convert(const toml::node& node, std::vector<std::string>& field) {
  std::vector<std::string> items;
  if (auto a = node.as_array()) {
    for (const auto& e : *a) items.push_back(plain_text(e));
  } else if (auto s = node.as_string()) {
    // A single text is split into its characters, so "abc" becomes "a", "b", "c"; a table
    // contributes its keys.
    items = code_points(s->get());
  } else if (auto t = node.as_table()) {
    for (const auto& [k, v] : *t) items.emplace_back(k.str());
  } else {
    // Other types keep the list as it was.
    return;
  }
  // Items are lower-cased by the Unicode rules.
  for (auto& item : items) item = lower(item);
  field = std::move(items);
}

// Copies the values of a parsed document into the record; unknown or unusable entries are ignored.
void apply_(Config& c, const toml::table& root, std::span<const settings::Field> schema) {
  for (const auto& f : schema) {
    // A missing section or key leaves the record's default.
    const toml::table* section = root.get_as<toml::table>(f.section);
    const toml::node* node = section ? section->get(f.key) : nullptr;
    // slot gives a variant of pointers into the record, and visit picks the convert overload by
    // the field's type.
    if (node) std::visit([&](auto* field) { convert(*node, *field); }, f.slot(c));
  }
}

// toml++ recurses once per dotted key part and per nested value, so a hostile file would overflow
// the stack before the parser could report anything. Real files stay far below these limits.
constexpr int MAX_NESTING = 64;
constexpr int MAX_KEY_PARTS = 64;

// Finds brackets and dots outside strings and comments and throws at the first place beyond a
// limit. A dot anywhere between two separators counts as a key part: no valid value has more than
// one there. Malformed text that this scan passes is left to the parser.
void check_nesting(std::string_view text) {
  std::size_t i = 0, line = 1, column = 1;
  // step advances by bytes and keeps line and column current for the error message.
  auto step = [&](std::size_t n) {
    for (; n > 0 && i < text.size(); --n, ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c == '\n') {
        ++line;
        column = 1;
      } else if ((c & 0xC0) != 0x80) {  // columns count characters, not UTF-8 bytes
        ++column;
      }
    }
  };
  // Errors carry the line and column of the character that went over the limit.
  auto fail = [&](std::string_view what) {
    throw ConfigError(fmt::format("{} (Zeile {}, Spalte {})", what, line, column));
  };
  // Skips a string that starts at i; `multi` strings end at the triple quote, others at the line end.
  auto skip_string = [&](char quote, bool multi) {
    // A multi-line string first skips its three opening quotes.
    step(multi ? 3 : 1);
    while (i < text.size()) {
      // Only double-quoted strings have escapes; skipping the backslash together with the next
      // byte keeps \" from ending the string.
      if (text[i] == '\\' && quote == '"') {
        step(2);
      } else if (multi && text.compare(i, 3, std::string(3, quote)) == 0) {
        step(3);
        // Up to two more quotes belong to the content: """a"""" ends in a quote.
        for (int extra = 0; extra < 2 && i < text.size() && text[i] == quote; ++extra) step(1);
        return;
      } else if (!multi && (text[i] == quote || text[i] == '\n')) {
        // The line feed is left to the main loop, which resets the dot count there.
        if (text[i] == quote) step(1);
        return;
      } else {
        step(1);
      }
    }
  };
  // depth counts the open brackets and braces; dots counts the dots since the last separator.
  int depth = 0, dots = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '#') {
      while (i < text.size() && text[i] != '\n') step(1);
    } else if (c == '"' || c == '\'') {
      // Three equal quotes in a row open a multi-line string.
      skip_string(c, text.compare(i, 3, std::string(3, c)) == 0);
    } else {
      if (c == '[' || c == '{') {
        // Table headers, arrays and inline tables each count as one level, so "[[a]]" counts two.
        if (++depth > MAX_NESTING)
          fail(fmt::format("Mehr als {} Ebenen ineinander verschachtelt", MAX_NESTING));
        dots = 0;
      } else if (c == ']' || c == '}') {
        // Stray closers do not drive the depth below zero.
        depth = std::max(depth - 1, 0);
        dots = 0;
      } else if (c == '=' || c == ',' || c == '\n') {
        dots = 0;
      } else if (c == '.' && ++dots >= MAX_KEY_PARTS) {
        fail(fmt::format("Schlüssel mit mehr als {} Teilen", MAX_KEY_PARTS));
      }
      step(1);
    }
  }
}

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in)
    throw ConfigError(fmt::format("Datei konnte nicht geöffnet werden: {}", logging::german_reason(errno)));
  std::ostringstream s;
  s << in.rdbuf();
  // Only a read error counts here, not reaching the end of the file.
  if (in.bad()) throw ConfigError("Datei konnte nicht gelesen werden.");
  return s.str();
}

}  // namespace

// -------------------------------------------------------------------------------------------------
// Parser messages

namespace detail {

std::string german_parse_error(std::string_view description) {
  // toml++ words its faults as "Error while parsing <where>: <reason>"; only the reason matters here.
  std::string reason(description);
  if (reason.starts_with("Error while parsing ")) {
    // The first ": " ends the prefix; a message without it is matched whole.
    if (auto colon = reason.find(": "); colon != std::string::npos) reason.erase(0, colon + 2);
  }
  // The reasons toml++ gives, most specific first; $1 and $2 keep the quoted part of the file.
  static const std::vector<std::pair<std::regex, std::string>> reasons = [] {
    // The first pattern that matches wins, so the general "expected '…', saw '…'" comes after the
    // specific forms it would also match.
    const std::pair<const char*, const char*> table[] = {
        {R"(expected '\\n' after '\\r'.*)", "Nach einem Wagenrücklauf muss ein Zeilenumbruch folgen"},
        {R"(expected value or closing '\]', saw comma|)"
         R"(expected key-value pair( or closing '\}', saw comma|, saw closing '\}' \(dangling comma\)))",
         "Überzähliges Komma"},
        {R"(expected comma or closing '(.)', saw '(.*)')", "Komma oder '$1' erwartet, stattdessen '$2'"},
        {R"(expected key or closing '\}', saw '(.*)')", "Schlüssel oder '}' erwartet, stattdessen '$1'"},
        {R"(expected value, saw '(.*)')", "Wert erwartet, stattdessen '$1'"},
        {R"(expected value-terminator, saw '(.*)')", "Ende des Werts erwartet, stattdessen '$1'"},
        {R"(expected bare key starting character or string delimiter, saw '(.*)')",
         "Schlüssel erwartet, stattdessen '$1'"},
        {R"(expected keys, tables, whitespace or comments, saw '(.*)')",
         "Schlüssel, Tabellenkopf oder Kommentar erwartet, stattdessen '$1'"},
        {R"(expected a comment or whitespace, saw '(.*)')",
         "Zeilenende oder Kommentar erwartet, stattdessen '$1'"},
        {R"(expected '(.*)', saw '(.*)')", "'$1' erwartet, stattdessen '$2'"},
        {R"(cannot redefine existing [a-z -]+ '(.*)'.*)", "'$1' ist bereits festgelegt"},
        {R"(cannot redefine existing .*)", "Schlüssel ist bereits festgelegt"},
        {R"(cannot insert '(.*)' into existing inline table)",
         "'$1' kann nicht in eine schon abgeschlossene Inline-Tabelle eingefügt werden"},
        {R"(encountered end-of-file|Encountered EOF during incomplete utf-8.*)", "Unerwartetes Dateiende"},
        {R"(Encountered (invalid|overlong) utf-8 sequence)", "Ungültige UTF-8-Zeichenfolge"},
        {R"('(.*)' is not representable in 64 bits)", "'$1' ist für eine 64-Bit-Zahl zu groß"},
        {R"('(.*)' could not be interpreted as a value|)"
         R"(an unspecified error occurred while trying to interpret '(.*)' as a value)",
         "'$1$2' ist kein gültiger Wert"},
        {R"(could not determine value type)", "Art des Werts nicht erkennbar"},
        {R"((unknown )?escape sequence '(.*)'.*)", "Unbekannte Escape-Folge '$2'"},
        {R"(.*control character.*)", "Unerlaubtes Steuerzeichen"},
        {R"(.*surrogates.*|values greater than U\+10FFFF are invalid)", "Unerlaubtes Unicode-Zeichen"},
        {R"(leading zeroes are prohibited)", "Führende Nullen sind nicht erlaubt"},
        {R"(underscores .*|values may not begin with underscores)",
         "Unterstriche sind nur zwischen Ziffern erlaubt"},
        {R"(expected [0-9]-digit .*|expected (day|hour|minute|month|second) between .*)",
         "Ungültige Datums- oder Zeitangabe"},
        {R"(multi-line strings are prohibited in .*keys)",
         "Mehrzeilige Texte sind in Schlüsseln nicht erlaubt"},
        {R"(exceeded maximum nested value depth of ([0-9]+).*)",
         "Mehr als $1 Ebenen ineinander verschachtelt"},
        {R"(tables with blank bare keys are explicitly prohibited)", "Leerer Tabellenname"},
        {R"(\[\[array-of-table\]\] brackets must be contiguous.*)",
         "Die Klammern von [[...]] müssen direkt aufeinander folgen"},
        {R"(exceeds length limit.*|numeric value too long.*|fractional component exceeds.*|)"
         R"(fragment exceeeds.*)",
         "Zahl zu lang"},
        {R"(expected .*digit.*|missing exponent|hexadecimal floating-point .*)", "Ungültige Zahl"},
        {R"(line-ending backslashes .*)",
         "Ein Backslash am Zeilenende muss das letzte Zeichen der Zeile sein"},
        {R"(vertical tabs .*)", "Vertikaler Tabulator und Seitenvorschub sind keine Zeilenumbrüche"},
    };
    std::vector<std::pair<std::regex, std::string>> out;
    // The list is built once, on first use; a static local is initialised only once even with
    // several threads.
    for (const auto& [pattern, german] : table) out.emplace_back(std::regex(pattern), german);
    return out;
  }();
  for (const auto& [pattern, german] : reasons) {
    std::smatch m;
    // regex_match needs the whole reason to match, not just a part of it.
    if (!std::regex_match(reason, m, pattern)) continue;
    // Groups that did not take part in the match are replaced by nothing, so "'$1$2'" takes
    // whichever of the two alternatives matched.
    std::string text = m.format(german);
    // toml++ shows a line feed it met as the two characters \n.
    for (std::size_t at; (at = text.find("'\\n'")) != std::string::npos;) text.replace(at, 4, "Zeilenende");
    return text;
  }
  // Reasons that no pattern knows fall back to a general syntax error.
  return "Syntaxfehler";
}

}  // namespace detail

// -------------------------------------------------------------------------------------------------
// Paths

fs::path home_dir() {
  // HOME comes first, then the system's record of the current user, then the root folder.
  if (auto home = env_nonempty("HOME")) return path_from_utf8(*home);
  if (auto home = platform::home_folder_of({})) return *home;
  return fs::path("/");
}

fs::path data_base() {
  // An APPDATA variable wins on any system, then the platform's data folder, then ~/.local/share
  // below home_dir().
  if (auto appdata = env_nonempty("APPDATA")) return path_from_utf8(*appdata);
  if (auto system = platform::user_data_folder(); !system.empty()) return system;
  return home_dir() / ".local" / "share";
}

// app_dir and config_path derive from data_base, so an APPDATA variable moves the configuration
// file too.
fs::path app_dir() { return data_base() / APP_NAME; }

fs::path config_path() { return app_dir() / "config.toml"; }

std::string expand(const std::string& text) {
  // The tilde is expanded before the variables, so a "~" coming out of a variable's value stays as
  // it is.
  std::string out = expand_variables(expand_home(text));
  // Stored paths may use either separator; the result uses the system's own, so that a Windows
  // path is not left half with "/" after the expanded %APPDATA%.
  constexpr char separator = static_cast<char>(fs::path::preferred_separator);
  // Both separators become the system's own, e.g. "a\\b/c" turns into "a/b/c" on Linux.
  for (char& c : out)
    if (c == '\\' || c == '/') c = separator;
  return out;
}

// Defaults are written with the system's separator ("\\" on Windows, as users there write paths);
// a file carried to the other system still resolves, since expand takes both separators.
std::string default_path(const std::vector<std::string>& parts) {
  const std::string separator(1, static_cast<char>(fs::path::preferred_separator));
  // With the parts "logs" and "a.log", this gives "%APPDATA%/Wortfang/logs/a.log" on Linux.
  std::string out = "%APPDATA%" + separator + APP_NAME;
  for (const auto& p : parts) out += separator + p;
  return out;
}

// Each accessor expands its text on every call, so the result follows the current environment.
fs::path Config::log_file() const { return expand(logging.file); }
fs::path Config::database_file() const { return expand(history.database); }
fs::path Config::dictionary_file() const { return expand(dictionary.file); }
fs::path Config::model_cache() const { return expand(model.cache_dir); }
fs::path Config::audio_folder() const { return expand(audio.audio_dir); }

std::string Config::update_url() const {
  std::string url = trim(update.url);
  // A url of only white space counts as none and gives the built-in address.
  return url.empty() ? std::string(update::KONTAKT_URL) : url;
}

// -------------------------------------------------------------------------------------------------
// Loading and validation

Config Config::load(const fs::path& path) {
  return settings::load(path, settings::fields());
}

Config settings::load(const fs::path& path, std::span<const settings::Field> schema) {
  // An empty path means the standard place under app_dir().
  fs::path target = path.empty() ? config_path() : path;
  Config cfg;
  cfg.path = target;

  std::error_code ec;
  auto st = fs::status(target, ec);
  // Any status error other than a missing file ends loading.
  if (ec && ec != std::errc::no_such_file_or_directory)
    throw ConfigError(fmt::format("Datei konnte nicht gelesen werden: {}", logging::german_reason(ec)));
  if (!fs::exists(st)) {
    // A missing file is answered with the defaults, which are handed to save with the target path.
    cfg.save(target);
    return cfg;
  }
  // A folder or any other non-regular entry of that name is refused.
  if (!fs::is_regular_file(st)) throw ConfigError("Datei konnte nicht gelesen werden: keine reguläre Datei");

  std::string bytes = read_bytes(target);
  // The scan runs before parsing, so deep nesting is refused with a position instead of exhausting
  // the stack.
  check_nesting(bytes);
  toml::table doc;
  try {
    doc = toml::parse(bytes, target.string());
  } catch (const toml::parse_error& e) {
    // The message carries the parser's start line and column of the fault.
    throw ConfigError(fmt::format("{} (Zeile {}, Spalte {})", detail::german_parse_error(e.description()),
                                  e.source().begin.line, e.source().begin.column));
  }
  apply_(cfg, doc, schema);
  // repair runs after all values are copied; its return value is dropped here, while validate()
  // hands it to the caller.
  settings::repair(cfg, schema);
  return cfg;
}

std::vector<std::string> Config::validate() {
  return settings::repair(*this);
}

}  // namespace wortfang
