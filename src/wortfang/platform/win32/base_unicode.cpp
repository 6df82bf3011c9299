// Character classes and case mapping from Windows' own tables. Compiled into wortfang_base.
//
// Windows maps case one UTF-16 unit to one: the full mappings that turn one character into several
// ("ß" -> "SS", the Latin ligatures, "İ" -> "i̇") are ours, from Unicode's SpecialCasing.txt
// (the unconditional entries, without the Greek iota-subscript forms). White_Space is a fixed
// list of the standard. The classes of characters past U+FFFF are not known to GetStringTypeW; they
// count as none of them.
#include <windows.h>

#include <array>

#include "wortfang/base/unicode_data.h"
#include "wortfang/base/utf8.h"

namespace wortfang::ucd {
namespace {

struct Expansion {
  char32_t from;
  std::u32string_view to;
};

constexpr std::array<Expansion, 23> UPPER_EXPANSIONS{{
    {0x00DF, U"SS"},
    {0x0149, U"\u02BCN"},
    {0x01F0, U"J\u030C"},
    {0x0390, U"\u0399\u0308\u0301"},
    {0x03B0, U"\u03A5\u0308\u0301"},
    {0x0587, U"\u0535\u0552"},
    {0x1E96, U"H\u0331"},
    {0x1E97, U"T\u0308"},
    {0x1E98, U"W\u030A"},
    {0x1E99, U"Y\u030A"},
    {0x1E9A, U"A\u02BE"},
    {0xFB00, U"FF"},
    {0xFB01, U"FI"},
    {0xFB02, U"FL"},
    {0xFB03, U"FFI"},
    {0xFB04, U"FFL"},
    {0xFB05, U"ST"},
    {0xFB06, U"ST"},
    {0xFB13, U"\u0544\u0546"},
    {0xFB14, U"\u0544\u0535"},
    {0xFB15, U"\u0544\u053B"},
    {0xFB16, U"\u054E\u0546"},
    {0xFB17, U"\u0544\u053D"},
}};
// Capital sharp s is newer than some systems' case tables.
constexpr std::array<Expansion, 2> LOWER_EXPANSIONS{{{0x0130, U"i\u0307"}, {0x1E9E, U"\u00DF"}}};

WORD type_of(char32_t c, DWORD kind) {
  if (c > 0xFFFF) return 0;
  const wchar_t unit = static_cast<wchar_t>(c);
  WORD type = 0;
  return GetStringTypeW(kind, &unit, 1, &type) ? type : 0;
}

std::wstring wide(std::string_view utf8) {
  const std::u16string u = utf16_from_utf8(utf8);
  return std::wstring(u.begin(), u.end());
}

// Windows' one-to-one mapping of well-formed UTF-8; only ASCII changes when the call fails.
std::string simple_map(std::string_view utf8, DWORD how) {
  if (utf8.empty()) return {};
  const std::wstring in = wide(utf8);
  const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, how, in.data(), static_cast<int>(in.size()), nullptr, 0,
                              nullptr, nullptr, 0);
  std::wstring out(n > 0 ? static_cast<std::size_t>(n) : 0, L'\0');
  if (n <= 0 || LCMapStringEx(LOCALE_NAME_INVARIANT, how, in.data(), static_cast<int>(in.size()), out.data(),
                              n, nullptr, nullptr, 0) != n) {
    std::string ascii(utf8);
    const bool up = how == LCMAP_UPPERCASE;
    for (char& c : ascii)
      if (c >= (up ? 'a' : 'A') && c <= (up ? 'z' : 'Z')) c = static_cast<char>(c ^ 0x20);
    return ascii;
  }
  return utf8_from_utf16(std::u16string(out.begin(), out.end()));
}

bool is_cased(char32_t c);
bool is_case_ignorable(char32_t c);

// Capital sigma at the end of a word becomes the final form, as in Unicode's Final_Sigma rule.
bool ends_word(std::string_view text, std::size_t from, std::size_t after) {
  bool cased_before = false;
  for (std::size_t i = from; i > 0;) {
    const char32_t c = previous(text, 0, i);
    if (c == MALFORMED || !is_case_ignorable(c)) {
      cased_before = c != MALFORMED && is_cased(c);
      break;
    }
  }
  if (!cased_before) return false;
  for (std::size_t i = after; i < text.size();) {
    const char32_t c = next(text, i);
    if (c == MALFORMED || !is_case_ignorable(c)) return c == MALFORMED || !is_cased(c);
  }
  return true;
}

template <std::size_t N>
std::string full_map(std::string_view text, DWORD how, const std::array<Expansion, N>& expansions) {
  std::string out;
  std::size_t run = 0;  // start of the bytes Windows maps
  std::size_t i = 0;
  auto flush = [&](std::size_t end) { out += simple_map(text.substr(run, end - run), how); };
  while (i < text.size()) {
    const std::size_t from = i;
    const char32_t c = next(text, i);
    if (c == MALFORMED) {
      flush(from);
      out.append(text.substr(from, i - from));
      run = i;
      continue;
    }
    if (how == LCMAP_LOWERCASE && c == 0x03A3 && ends_word(text, from, i)) {
      flush(from);
      out += "\u03C2";
      run = i;
      continue;
    }
    for (const auto& e : expansions) {
      if (e.from != c) continue;
      flush(from);
      out += utf8_encode(e.to);
      run = i;
      break;
    }
  }
  flush(text.size());
  return out;
}

bool is_cased(char32_t c) {
  return is_upper(c) || is_lower(c);
}

// Marks and the few punctuation characters that may stand inside a word.
bool is_case_ignorable(char32_t c) {
  switch (c) {
    case U'\'':
    case U'.':
    case U':':
    case U'^':
    case U'`':
    case 0x00AD:
    case 0x00B7:
    case 0x2019:
      return true;
    default:
      return (type_of(c, CT_CTYPE3) & C3_NONSPACING) != 0;
  }
}

}  // namespace

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return (c >= 0x0009 && c <= 0x000D) || (c >= 0x2000 && c <= 0x200A);
  }
}
bool is_letter(char32_t c) {
  return (type_of(c, CT_CTYPE1) & C1_ALPHA) != 0;
}
bool is_letter_or_number(char32_t c) {
  return is_letter(c) || (type_of(c, CT_CTYPE1) & C1_DIGIT) != 0;
}
// Windows counts the superscript and subscript digits as digits; Unicode as other numbers.
bool is_decimal_digit(char32_t c) {
  const bool raised = c == 0x00B2 || c == 0x00B3 || c == 0x00B9 || (c >= 0x2070 && c <= 0x2089);
  return !raised && (type_of(c, CT_CTYPE1) & C1_DIGIT) != 0;
}
bool is_upper(char32_t c) {
  return (type_of(c, CT_CTYPE1) & C1_UPPER) != 0;
}
bool is_lower(char32_t c) {
  return (type_of(c, CT_CTYPE1) & C1_LOWER) != 0;
}

std::string to_upper(std::string_view text) {
  return full_map(text, LCMAP_UPPERCASE, UPPER_EXPANSIONS);
}
std::string to_lower(std::string_view text) {
  return full_map(text, LCMAP_LOWERCASE, LOWER_EXPANSIONS);
}

}  // namespace wortfang::ucd
