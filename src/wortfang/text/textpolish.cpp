#include "wortfang/text/textpolish.h"

#include "wortfang/base/text_helpers.h"
#include "wortfang/base/unicode_data.h"

#include <vector>

namespace wortfang::textpolish {
namespace {

// One decoded character with its byte range; invalid bytes come as MALFORMED and are kept verbatim.
struct Char {
  char32_t c;
  std::size_t begin, end;
};

std::vector<Char> decode(std::string_view s) {
  std::vector<Char> out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    const char32_t c = ucd::next(s, i);
    out.push_back({c, start, i});
  }
  return out;
}

bool is_punct_end(char32_t c) { return c == '.' || c == '!' || c == '?'; }

// Looks only backwards from `end`, so checking a boundary costs the length of the word before it.
bool word_before_is_long(const std::vector<Char>& chars, std::size_t end);


}  // namespace

bool is_word_char(char32_t c) {
  if (c == U'_') return true;
  return ucd::is_letter_or_number(c);
}

bool is_letter_like(char32_t c) {
  return c != U'_' && is_word_char(c) && !ucd::is_decimal_digit(c);
}

bool is_space(char32_t c) { return unicode::is_space(c); }

bool is_upper(char32_t c) { return ucd::is_upper(c); }
bool is_lower(char32_t c) { return ucd::is_lower(c); }

bool ist_satzende(std::string_view text, std::size_t pos) {
  auto chars = decode(text.substr(0, std::min(pos, text.size())));
  return word_before_is_long(chars, chars.size());
}

namespace {
bool word_before_is_long(const std::vector<Char>& chars, std::size_t end) {
  std::size_t i = end;
  while (i > 0 && chars[i - 1].c != ucd::MALFORMED && is_space(chars[i - 1].c)) --i;
  std::size_t letters = 0;
  while (i > 0 && chars[i - 1].c != ucd::MALFORMED && is_letter_like(chars[i - 1].c)) {
    --i;
    if (++letters >= MIN_WORTLAENGE) return true;
  }
  return false;
}
}  // namespace

std::string sentence_case(std::string_view text) {
  if (text.empty()) return {};
  const auto chars = decode(text);
  const std::size_t n = chars.size();
  std::vector<bool> raise(n, false);
  auto ok = [&](std::size_t k) { return chars[k].c != ucd::MALFORMED; };

  for (std::size_t k = 0; k < n; ++k) {
    if (ok(k) && ucd::is_letter(chars[k].c)) {
      raise[k] = true;
      break;
    }
  }

  // Boundaries: a run of . ! ?, white space, then one letter. A failed attempt inside a run can
  // never succeed at a later position of the same run, so the scan skips whole runs.
  std::size_t i = 0;
  while (i < n) {
    if (!(ok(i) && is_punct_end(chars[i].c))) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < n && ok(j) && is_punct_end(chars[j].c)) ++j;
    std::size_t k = j;
    while (k < n && ok(k) && is_space(chars[k].c)) ++k;
    if (k == j || k >= n || !ok(k) || !is_letter_like(chars[k].c)) {
      i = j;
      continue;
    }
    if (word_before_is_long(chars, i)) raise[k] = true;
    i = k + 1;
  }

  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t k = 0; k < n; ++k) {
    std::string_view piece = text.substr(chars[k].begin, chars[k].end - chars[k].begin);
    if (raise[k])
      out += unicode::upper(piece);
    else
      out += piece;
  }
  return out;
}

}  // namespace wortfang::textpolish
