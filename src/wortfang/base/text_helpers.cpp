/*
 * Text helpers in three families plus a line-end converter. The ascii functions compare bytes
 * against a given set and change only A-Z and a-z. The unicode and without_controls/escaped
 * functions decode with ucd::next and ucd::previous, and they treat ucd::MALFORMED as a separate
 * case. The utf8 counting and cutting never decode: they look only at whether a byte is a
 * continuation byte (starts_char), so they rely on the text's lead bytes alone.
 */
#include "wortfang/base/text_helpers.h"

#include "wortfang/base/line_end.h"

#include "wortfang/base/unicode_data.h"

namespace wortfang {

namespace ascii {

bool is_space(char c) {
  return SPACES.find(c) != std::string_view::npos;
}

// An empty or all-space text has no first non-space and gives an empty view. Otherwise a last
// non-space exists at or after first: "  ab " gives first 2, last 3, length 2, "ab".
std::string_view trim(std::string_view text, std::string_view spaces) {
  const auto first = text.find_first_not_of(spaces);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(spaces) - first + 1);
}

// The gap is only armed once something has been written, so leading spaces vanish. Trailing spaces
// arm it with no character left to emit the blank: " a  b " becomes "a b".
std::string collapse(std::string_view text, std::string_view spaces) {
  std::string out;
  bool gap = false;
  for (char c : text) {
    if (spaces.find(c) != std::string_view::npos) {
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out += c;
  }
  return out;
}

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upper(c);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

}  // namespace ascii

namespace unicode {

bool is_space(char32_t c) {
  return (c >= 0x1C && c <= 0x1F) || ucd::is_white_space(c);
}

// The backward scan is bounded by start, so both ends never cross; a malformed character stops
// either scan and is kept in the result.
std::string trim(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t i = start;
    const char32_t c = ucd::next(text, i);
    if (c == ucd::MALFORMED || !is_space(c)) break;
    start = i;
  }
  std::size_t end = text.size();
  while (end > start) {
    std::size_t i = end;
    const char32_t c = ucd::previous(text, start, i);
    if (c == ucd::MALFORMED || !is_space(c)) break;
    end = i;
  }
  return std::string(text.substr(start, end - start));
}

std::string lower(std::string_view text) {
  return ucd::to_lower(text);
}
std::string upper(std::string_view text) {
  return ucd::to_upper(text);
}

}  // namespace unicode

namespace utf8 {
namespace {
// Continuation bytes have the form 10xxxxxx; every other byte, including ASCII and invalid lead
// bytes, starts a character.
bool starts_char(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}
}  // namespace

std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += starts_char(c) ? 1 : 0;
  return n;
}

// Returns at the lead byte of character count+1: "aäb" with count 2 meets lead bytes at 0, 1 and 3
// and returns bytes 0..2, "aä".
std::string_view cut_chars(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!starts_char(text[i])) continue;
    if (seen == count) return text.substr(0, i);
    ++seen;
  }
  return text;
}

// text[cut] is the byte just after the cut, which exists since max_bytes < size; while it
// continues a character the cut moves back. For "aä" with max 2, byte 2 continues "ä", so the
// result is "a".
std::string_view cut_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  while (cut > 0 && !starts_char(text[cut])) --cut;
  return text.substr(0, cut);
}

// For "abcdefg" with max_chars 5: seven characters, so two are kept plus "...", giving "ab...".
std::string shorten_chars(std::string_view text, std::size_t max_chars) {
  if (count_chars(text) <= max_chars) return std::string(text);
  return std::string(cut_chars(text, max_chars >= 3 ? max_chars - 3 : 0)) + "...";
}

namespace {
bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c < 0xA0);
}
}  // namespace

std::string without_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t c = ucd::next(text, i);
    if (c == ucd::MALFORMED)
      out += "\xEF\xBF\xBD";  // U+FFFD
    else if (!is_control(c) || c == '\t' || c == '\n' || c == '\r')
      out.append(text.substr(start, i - start));
  }
  return out;
}

std::string escaped(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t c = ucd::next(text, i);
    if (c == ucd::MALFORMED) {
      for (std::size_t k = start; k < i; ++k) {
        const auto b = static_cast<unsigned char>(text[k]);
        out += {'\\', 'x', HEX[b >> 4], HEX[b & 15]};
      }
    } else if (c < 0x80 && is_control(c)) {
      out += {'\\', 'x', HEX[c >> 4], HEX[c & 15]};
    } else if (is_control(c)) {
      out += {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 15]};
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

}  // namespace utf8

// Where the line end is already a line feed the text is returned unchanged. The reserve allows for
// one added byte per 16.
std::string with_line_ends(std::string_view text) {
  if (wortfang::kLineEnd == "\n") return std::string(text);
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n')
      out += wortfang::kLineEnd;
    else
      out += c;
  }
  return out;
}

}  // namespace wortfang
