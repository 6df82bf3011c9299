#include "wortfang/text/textpolish.h"

#include "wortfang/base/text_helpers.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <vector>

namespace wortfang::textpolish {
namespace {

// One decoded character with its byte range; invalid bytes come as c < 0 and are kept verbatim.
struct Char {
  UChar32 c;
  std::size_t begin, end;
};

std::vector<Char> decode(std::string_view s) {
  std::vector<Char> out;
  out.reserve(s.size());
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    out.push_back({c, static_cast<std::size_t>(start), static_cast<std::size_t>(i)});
  }
  return out;
}

bool is_punct_end(UChar32 c) { return c == '.' || c == '!' || c == '?'; }

// Looks only backwards from `end`, so checking a boundary costs the length of the word before it.
bool word_before_is_long(const std::vector<Char>& chars, std::size_t end);


}  // namespace

bool is_word_char(char32_t c) {
  if (c == U'_') return true;
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

bool is_letter_like(char32_t c) {
  return c != U'_' && is_word_char(c) && u_charType(static_cast<UChar32>(c)) != U_DECIMAL_DIGIT_NUMBER;
}

bool is_space(char32_t c) { return unicode::is_space(c); }

bool is_upper(char32_t c) { return u_isUUppercase(static_cast<UChar32>(c)); }
bool is_lower(char32_t c) { return u_isULowercase(static_cast<UChar32>(c)); }

bool ist_satzende(std::string_view text, std::size_t pos) {
  auto chars = decode(text.substr(0, std::min(pos, text.size())));
  return word_before_is_long(chars, chars.size());
}

namespace {
bool word_before_is_long(const std::vector<Char>& chars, std::size_t end) {
  std::size_t i = end;
  while (i > 0 && chars[i - 1].c >= 0 && is_space(static_cast<char32_t>(chars[i - 1].c))) --i;
  std::size_t letters = 0;
  while (i > 0 && chars[i - 1].c >= 0 && is_letter_like(static_cast<char32_t>(chars[i - 1].c))) {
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
  auto ok = [&](std::size_t k) { return chars[k].c >= 0; };

  for (std::size_t k = 0; k < n; ++k) {
    if (ok(k) && u_isalpha(chars[k].c)) {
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
    while (k < n && ok(k) && is_space(static_cast<char32_t>(chars[k].c))) ++k;
    if (k == j || k >= n || !ok(k) || !is_letter_like(static_cast<char32_t>(chars[k].c))) {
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
