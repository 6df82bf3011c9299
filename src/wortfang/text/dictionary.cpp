// Loads word-replacement rules from a JSON file, compiles each enabled rule into a PCRE2 pattern
// and applies the rules to text. read_rules_file checks size and nesting before parsing, and load
// turns the rule list into Rule values. The constructor then compiles them, recording a bad rule
// as an error instead of failing. apply_counted runs the compiled rules in order, each over the
// previous rule's output, under shared match limits so that a runaway pattern throws
// DictionaryError. save writes the rules back through render and an atomic file replace.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "wortfang/text/dictionary.h"

#include <pcre2.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "wortfang/base/atomic_file.h"
#include "wortfang/base/error_texts.h"
#include "wortfang/base/logging_setup.h"
#include "wortfang/base/text_helpers.h"
#include "wortfang/base/unicode_data.h"
#include "wortfang/text/regex_texts.h"
#include "wortfang/text/textpolish.h"

namespace wortfang {
namespace {

namespace fs = std::filesystem;
using textpolish::is_lower;
using textpolish::is_upper;

// A runaway pattern must fail one apply quickly instead of stalling the dictation.
constexpr uint32_t MATCH_LIMIT = 1'000'000;
// The depth limit caps backtracking recursion; the heap limit is in KiB, so 32 × 1024 gives 32 MiB
// per match.
constexpr uint32_t DEPTH_LIMIT = 10'000;
constexpr uint32_t HEAP_LIMIT_KIB = 32 * 1024;
// A rules file is a hand-kept list; anything this large is a wrong file and would stall every start.
constexpr std::uintmax_t MAX_FILE_BYTES = 4u << 20;
// nlohmann's parser and dump recurse once per nested array or object; a rules file needs three levels.
constexpr int MAX_NESTING = 64;
// Word characters: Unicode letters, numbers and the underscore.
constexpr std::string_view WORD_CLASS = "[\\p{L}\\p{N}_]";

const logging::Logger& log() {
  static const logging::Logger l = logging::get_logger("dictionary");
  return l;
}

// Deleters let unique_ptr free each PCRE2 object with the library's own free function.
struct CodeFree {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};
struct MatchContextFree {
  void operator()(pcre2_match_context* m) const { pcre2_match_context_free(m); }
};
using Code = std::unique_ptr<pcre2_code, CodeFree>;
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataFree>;
using MatchContext = std::unique_ptr<pcre2_match_context, MatchContextFree>;

// German for the user, the library's own words kept after it for the log.
std::string pcre_message(int code) {
  return error_texts::with_original(regex_texts::text(code), regex_texts::original(code));
}

// The context only carries limits; pcre2_match reads it without changing it, so one serves all threads.
pcre2_match_context* limits() {
  // Built once on first use. Static initialisation is thread-safe, and if creation throws
  // bad_alloc, a later call tries again.
  static const MatchContext ctx = [] {
    MatchContext c(pcre2_match_context_create(nullptr));
    if (!c) throw std::bad_alloc();
    pcre2_set_match_limit(c.get(), MATCH_LIMIT);
    pcre2_set_depth_limit(c.get(), DEPTH_LIMIT);
    pcre2_set_heap_limit(c.get(), HEAP_LIMIT_KIB);
    return c;
  }();
  return ctx.get();
}

struct CompileResult {
  Code code;
  std::string error;
  std::string original;  // the library's own text of the error
};

// On failure the code is null and error carries the message with the byte offset where compilation
// stopped; original keeps the library's text for the log.
CompileResult compile_pattern(const std::string& body, uint32_t options) {
  int err = 0;
  PCRE2_SIZE offset = 0;
  Code code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(body.data()), body.size(), options, &err, &offset, nullptr));
  if (!code)
    return {nullptr, fmt::format("{} an Position {}", regex_texts::text(err), offset),
            regex_texts::original(err)};
  return {std::move(code), {}, {}};
}

// Escapes every ASCII non-alphanumeric byte, spaces included, so the literal "a.b" matches only a
// real dot. Bytes of multi-byte UTF-8 characters are copied unescaped.
std::string escape_literal(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (char ch : s) {
    auto u = static_cast<unsigned char>(ch);
    // Any ASCII character that is not a letter or digit may be escaped and then stands for itself.
    if (u < 0x80 && !std::isalnum(u)) out += '\\';
    out += ch;
  }
  return out;
}

// Byte length of the UTF-8 character at pos; used to step one character past an empty match.
std::size_t utf8_char_len(std::string_view s, std::size_t pos) {
  std::size_t i = pos;
  ucd::skip(s, i);
  return i - pos;
}

char32_t first_char(std::string_view s, std::size_t* len) {
  std::size_t i = 0;
  const char32_t c = ucd::next(s, i);
  *len = i;
  return c;
}

// Template escapes and the characters they stand for, position by position.
constexpr std::string_view ESCAPE_NAMES = "ntrfvab\\";
// \b in a template is a backspace character, not a word boundary.
constexpr std::string_view ESCAPE_CHARS = "\n\t\r\f\v\a\b\\";

// A replacement template: literal pieces and group numbers, or the fault that apply reports.
struct Template {
  std::vector<std::variant<std::string, uint32_t>> parts;
  std::string error;
};

// Group references are checked against the pattern's capture count. On any fault the parts are
// cleared and only error is set; apply reports it when the rule first matches.
Template parse_template(std::string_view t, const pcre2_code* code) {
  Template out;
  uint32_t groups = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
  std::string literal;
  auto flush = [&] {
    if (!literal.empty()) out.parts.emplace_back(std::move(literal));
    literal.clear();
  };
  auto fail = [&](std::string message) {
    out.parts.clear();
    out.error = std::move(message);
    return out;
  };
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '\\') {
      literal += t[i];
      continue;
    }
    const std::size_t at = i;
    if (++i >= t.size()) return fail(fmt::format("Escape-Zeichen am Ende der Vorlage (Position {})", at));
    const char c = t[i];
    if (c >= '1' && c <= '9') {
      uint32_t n = static_cast<uint32_t>(c - '0');
      // At most two digits are read. With 12 groups, \12 is group 12; with 5 groups, \12 fails
      // instead of becoming \1 followed by a literal 2.
      if (i + 1 < t.size() && t[i + 1] >= '0' && t[i + 1] <= '9') n = n * 10 + static_cast<uint32_t>(t[++i] - '0');
      if (n > groups) return fail(fmt::format("ungültiger Gruppenbezug {} an Position {}", n, at));
      flush();
      out.parts.emplace_back(n);
    } else if (c == 'g') {
      if (i + 1 >= t.size() || t[i + 1] != '<')
        return fail(fmt::format("fehlendes < nach \\g an Position {}", at));
      const std::size_t close = t.find('>', i + 2);
      if (close == std::string_view::npos) return fail(fmt::format("fehlendes > an Position {}", at));
      const std::string name(t.substr(i + 2, close - i - 2));
      if (name.empty()) return fail(fmt::format("fehlender Gruppenname an Position {}", at));
      uint32_t n = 0;
      if (name.find_first_not_of("0123456789") == std::string::npos) {
        // More than nine digits is rejected before stoul, so the value always fits uint32_t.
        if (name.size() > 9 || (n = static_cast<uint32_t>(std::stoul(name))) > groups)
          return fail(fmt::format("ungültiger Gruppenbezug {} an Position {}", name, at));
      } else {
        int r = pcre2_substring_number_from_name(code, reinterpret_cast<PCRE2_SPTR>(name.c_str()));
        if (r < 0) return fail(fmt::format("unbekannter Gruppenname '{}' an Position {}", name, at));
        n = static_cast<uint32_t>(r);
      }
      flush();
      out.parts.emplace_back(n);
      // i moves to the '>' and the loop's ++i continues after it.
      i = close;
    } else if (auto e = ESCAPE_NAMES.find(c); e != std::string_view::npos) {
      literal += ESCAPE_CHARS[e];
    } else if (std::isalnum(static_cast<unsigned char>(c))) {
      return fail(fmt::format("unbekanntes Escape \\{} an Position {}", c, at));
    } else {
      // A backslash before any other character stays as written.
      literal += '\\';
      literal += c;
    }
  }
  flush();
  return out;
}

// JSON truthiness: null, false, zero and empty strings, arrays and objects are false. The string
// "false" is true because it is not empty.
bool truth(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return false;
    case nlohmann::json::value_t::boolean: return v.get<bool>();
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return v.get<double>() != 0.0;
    case nlohmann::json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object: return !v.empty();
    default: return true;
  }
}

// Texts as they are; null as nothing; any other value in its compact JSON form.
std::string text_of(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  // Numbers and booleans become their JSON text; for example, 42 gives "42".
  return it->dump();
}

// Throws when arrays and objects nest deeper than MAX_NESTING; brackets inside strings do not count.
void check_nesting(std::string_view json) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > MAX_NESTING)
        throw std::runtime_error(
            fmt::format("Mehr als {} Ebenen ineinander verschachtelt (an Byte {})", MAX_NESTING, i + 1));
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
}

bool flag_of(const nlohmann::json& obj, const char* key, bool fallback) {
  auto it = obj.find(key);
  return it == obj.end() ? fallback : truth(*it);
}

// What stands at a rules file's path: nothing, a JSON document, or the reason it cannot be read.
struct RulesFile {
  bool missing = false;
  std::exception_ptr unreadable;
  nlohmann::json doc;
};

// A not_found status counts as missing even when ec is set. Every other failure is caught into
// unreadable instead of thrown: status errors, oversize, open or read errors, too deep nesting or
// a parse error.
RulesFile read_rules_file(const fs::path& path) {
  RulesFile file;
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) {
    file.missing = true;
    return file;
  }
  try {
    // The library's message of a filesystem_error is English; the reason goes into the line in German.
    if (ec) throw std::runtime_error(fmt::format("Datei nicht erreichbar: {}", logging::logged_reason(ec)));
    // Size is checked before reading, so an oversized file is never read into memory; a 5 MiB file
    // is reported as 5.0 MB against 4 MB.
    if (const auto size = fs::file_size(path); size > MAX_FILE_BYTES)
      throw std::runtime_error(fmt::format("Die Datei ist mit {:.1f} MB größer als die erlaubten {} MB",
                                           static_cast<double>(size) / 1048576.0, MAX_FILE_BYTES >> 20));
    std::ifstream in(path, std::ios::binary);
    if (!in)
      throw std::runtime_error(
          fmt::format("Datei kann nicht gelesen werden: {}",
                      logging::logged_reason(std::error_code(errno, std::generic_category()))));
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("Datei kann nicht gelesen werden: Ein-/Ausgabefehler");
    // A byte-order mark at the start, which editors on Windows write, is skipped by the parser.
    check_nesting(bytes);
    try {
      file.doc = nlohmann::json::parse(bytes);
    } catch (const nlohmann::json::parse_error& e) {
      // The parser quotes the token it failed on, which can be megabytes long.
      const std::string_view what = e.what();
      // The original text is kept only up to "; last read", capped at 300 bytes even when that
      // marker is absent.
      throw std::runtime_error(
          error_texts::with_original(error_texts::json_text(e.id, what),
                                     what.substr(0, std::min<std::size_t>(what.find("; last read"), 300))));
    }
  } catch (const std::exception&) {
    file.unreadable = std::current_exception();
  }
  return file;
}

// The member "rules" of an object, or a bare array of rule objects; nothing when neither is there.
const nlohmann::json* rule_list(const nlohmann::json& doc) {
  // A bare array is the document itself. An object without "rules", or any non-array value, yields
  // null.
  const nlohmann::json* list = &doc;
  if (doc.is_object()) {
    auto it = doc.find("rules");
    list = it == doc.end() ? nullptr : &*it;
  }
  return list && list->is_array() ? list : nullptr;
}

}  // namespace

// Pattern plus a copy of its rule; templ stays empty for literal rules, whose replacement is
// inserted as written.
struct Dictionary::Compiled {
  Code code;
  Rule rule;
  Template templ;  // regular-expression rules only
};

std::string Rule::label() const { return pattern + " -> " + replacement; }

// Capitalises the replacement's first character only when the found text starts upper-case and the
// replacement starts lower-case: found "Haus" with "gebäude" gives "Gebäude". Empty input,
// malformed UTF-8 or any other pairing returns the replacement unchanged.
std::string adapt_case(std::string_view found, std::string_view replacement) {
  if (found.empty() || replacement.empty()) return std::string(replacement);
  std::size_t flen = 0, rlen = 0;
  const char32_t f = first_char(found, &flen);
  const char32_t r = first_char(replacement, &rlen);
  if (f == ucd::MALFORMED || r == ucd::MALFORMED || !is_upper(f) || !is_lower(r))
    return std::string(replacement);
  return unicode::upper(replacement.substr(0, rlen)) + std::string(replacement.substr(rlen));
}

Dictionary::Dictionary(std::vector<Rule> rules, std::filesystem::path path)
    : path_(std::move(path)), rules_(std::move(rules)) {
  compile();
}

// Rebuilds compiled_ and errors_ from rules_ in file order. Disabled rules are skipped silently.
// Empty patterns and invalid expressions become errors and are left out of compiled_.
const std::vector<RuleError>& Dictionary::compile() {
  compiled_.clear();
  errors_.clear();
  for (const Rule& rule : rules_) {
    if (!rule.enabled) continue;
    if (rule.pattern.empty()) {
      errors_.push_back({rule, "Leeres Suchmuster."});
      continue;
    }
    const uint32_t options = PCRE2_UTF | PCRE2_UCP | (rule.match_case ? 0u : PCRE2_CASELESS);
    std::string body = rule.regex ? rule.pattern : escape_literal(rule.pattern);
    // The user's expression is checked on its own first: wrapping it could hide an unbalanced ")".
    CompileResult result = compile_pattern(body, options);
    if (result.code && rule.whole_word) {
      // Lookarounds define word edges by Unicode letters, digits and underscore, so "ok" does not
      // match inside "okay" or "okä".
      body = fmt::format("(?<!{0})(?:{1})(?!{0})", WORD_CLASS, body);
      result = compile_pattern(body, options);
    }
    if (!result.code) {
      errors_.push_back({rule, "Ungültiger regulärer Ausdruck: " + result.error});
      log().warning("Wörterbuchregel übersprungen ({}): {}", rule.label(),
                    error_texts::with_original(result.error, result.original));
      continue;
    }
    //pcre2_jit_compile(result.code.get(), PCRE2_JIT_COMPLETE);  // interpreter when JIT is unavailable
    auto c = std::make_shared<Compiled>();
    // Template faults are stored, not reported here; they surface as DictionaryError once the rule
    // matches.
    if (rule.regex) c->templ = parse_template(rule.replacement, result.code.get());
    c->code = std::move(result.code);
    c->rule = rule;
    compiled_.push_back(std::move(c));
  }
  return errors_;
}

std::string Dictionary::apply(std::string_view text) const { return apply_counted(text).text; }

// Each rule rewrites the whole text before the next rule sees it, so later rules match earlier
// replacements. count sums matches over all rules. Empty text returns before any rule runs.
Applied Dictionary::apply_counted(std::string_view text) const {
  Applied result{std::string(text), 0};
  if (text.empty()) return result;
  for (const auto& c : compiled_) {
    const std::string subject = std::move(result.text);
    const auto* s = reinterpret_cast<PCRE2_SPTR>(subject.data());
    MatchData md(pcre2_match_data_create_from_pattern(c->code.get(), nullptr));
    if (!md) throw std::bad_alloc();
    std::string out;
    out.reserve(subject.size());
    std::size_t pos = 0, copied = 0;
    uint32_t retry = 0;  // after an empty match: look for a non-empty one at the same place first
    uint32_t check = 0;  // the subject's UTF-8 is validated once per rule, not per search
    // pos may equal the size, so an empty match at the very end is still found.
    while (pos <= subject.size()) {
      int rc = pcre2_match(c->code.get(), s, subject.size(), pos, retry | check, md.get(), limits());
      check = PCRE2_NO_UTF_CHECK;
      if (rc == PCRE2_ERROR_NOMATCH) {
        // After an empty match, a failed anchored non-empty retry steps one character on. With x*
        // on "ab", empty matches at 0, 1 and 2 count three.
        if (retry == 0 || pos >= subject.size()) break;
        pos += utf8_char_len(subject, pos);
        retry = 0;
        continue;
      }
      // Any other negative code, such as a hit limit, aborts the whole apply.
      if (rc < 0)
        throw DictionaryError(fmt::format("Regel {} nicht anwendbar: {}", c->rule.label(), pcre_message(rc)));
      if (!c->templ.error.empty())
        throw DictionaryError(fmt::format("Regel {} nicht anwendbar: {}", c->rule.label(), c->templ.error));
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
      const std::size_t start = ov[0], end = ov[1];
      const std::string_view found(subject.data() + start, end - start);
      out.append(subject, copied, start - copied);
      std::string inserted;
      if (c->rule.regex) {
        for (const auto& part : c->templ.parts) {
          if (const auto* lit = std::get_if<std::string>(&part)) {
            inserted += *lit;
          } else {
            const uint32_t g = std::get<uint32_t>(part);
            // A group that did not take part, or lies beyond what rc covers, inserts nothing.
            if (static_cast<int>(g) < rc && ov[2 * g] != PCRE2_UNSET)
              inserted.append(subject, ov[2 * g], ov[2 * g + 1] - ov[2 * g]);
          }
        }
      } else {
        inserted = c->rule.replacement;
      }
      out += c->rule.match_case ? inserted : adapt_case(found, inserted);
      copied = end;
      ++result.count;
      pos = end;
      // Without the anchored non-empty retry, the next search would find the same empty match
      // forever.
      retry = start == end ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
    }
    out.append(subject, copied, std::string::npos);
    result.text = std::move(out);
  }
  return result;
}

// Writes every rule, disabled ones included, with keys in a fixed order, two-space indent and a
// final newline converted by with_line_ends.
std::string Dictionary::render(const std::vector<Rule>& rules) {
  nlohmann::ordered_json doc;
  doc["version"] = FORMAT_VERSION;
  doc["rules"] = nlohmann::ordered_json::array();
  for (const Rule& r : rules) {
    nlohmann::ordered_json o;
    o["pattern"] = r.pattern;
    o["replacement"] = r.replacement;
    o["whole_word"] = r.whole_word;
    o["match_case"] = r.match_case;
    o["regex"] = r.regex;
    o["enabled"] = r.enabled;
    doc["rules"].push_back(std::move(o));
  }
  return with_line_ends(doc.dump(2) + "\n");
}

// Missing, unreadable or rule-less files give an empty dictionary that keeps the path, so a later
// save writes there. Items that are not objects, or whose trimmed pattern is empty, are dropped.
// Absent flags keep Rule's defaults.
Dictionary Dictionary::load(const std::filesystem::path& path) {
  const RulesFile file = read_rules_file(path);
  if (file.missing) {
    log().debug("Kein Wörterbuch unter {}", path.string());
    return Dictionary({}, path);
  }
  if (file.unreadable) {
    log().exception(logging::Level::Error,
                    fmt::format("Wörterbuch {} nicht lesbar - es wird ignoriert", path.string()),
                    file.unreadable);
    return Dictionary({}, path);
  }
  const nlohmann::json* list = rule_list(file.doc);
  if (!list) {
    log().warning("Wörterbuch {} hat kein Regelfeld - es wird ignoriert", path.string());
    return Dictionary({}, path);
  }
  std::vector<Rule> rules;
  rules.reserve(list->size());
  for (const auto& item : *list) {
    if (!item.is_object()) continue;
    Rule r;
    r.pattern = unicode::trim(text_of(item, "pattern"));
    if (r.pattern.empty()) continue;
    r.replacement = text_of(item, "replacement");
    r.whole_word = flag_of(item, "whole_word", r.whole_word);
    r.match_case = flag_of(item, "match_case", r.match_case);
    r.regex = flag_of(item, "regex", r.regex);
    r.enabled = flag_of(item, "enabled", r.enabled);
    rules.push_back(std::move(r));
  }
  Dictionary d(std::move(rules), path);
  log().info("Wörterbuch geladen: {} Regel(n) aus {}", d.len(), path.string());
  return d;
}

// True only when a file exists but load would ignore it; a missing file is not unloadable.
bool Dictionary::unloadable(const std::filesystem::path& path) {
  const RulesFile file = read_rules_file(path);
  return !file.missing && (file.unreadable || !rule_list(file.doc));
}

// An empty argument saves to the stored path. Parent folders are created first, and errors from
// that propagate. The target becomes the stored path only after the replace succeeds.
std::filesystem::path Dictionary::save(const std::filesystem::path& path) {
  const fs::path target = path.empty() ? path_ : path;
  if (target.empty()) throw std::invalid_argument("Kein Pfad für das Wörterbuch angegeben.");
  const std::string bytes = render(rules_);
  if (target.has_parent_path()) fs::create_directories(target.parent_path());
  replace_file_atomically(target, bytes);
  path_ = target;
  return target;
}

}  // namespace wortfang
