// Character classes and case mapping from ICU. Compiled into wortfang_base.
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include <cstdint>

#include "wortfang/base/unicode_data.h"

namespace wortfang::ucd {
namespace {

const UCaseMap* root_case_map() {
  // The map is opened once; initialising a local static is thread-safe. The empty locale selects
  // root case rules. A failed open is cached as nullptr and never retried.
  static UCaseMap* map = [] {
    UErrorCode err = U_ZERO_ERROR;
    UCaseMap* m = ucasemap_open("", 0, &err);
    return U_SUCCESS(err) ? m : nullptr;
  }();
  return map;
}

bool is_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string ascii_case(std::string_view text, char from, char to) {
  std::string out(text);
  for (char& c : out)
    if (c >= from && c <= static_cast<char>(from + 25)) c = static_cast<char>(c - from + to);
  return out;
}

using MapUtf8 = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

// Without ICU's data (it cannot open the map) only the ASCII letters change.
std::string map_case(std::string_view text, MapUtf8 map, char from, char to) {
  // Pure ASCII text skips ICU entirely.
  if (is_ascii(text) || !root_case_map()) return ascii_case(text, from, to);
  // The first attempt uses the input length plus 16 bytes. On overflow, ICU reports the length it
  // needs, and the buffer is resized to exactly that for a second attempt.
  std::string out(text.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = map(root_case_map(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                          static_cast<int32_t>(text.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(err)) break;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  // Any other failure, or a second overflow, returns the text unchanged.
  return std::string(text);
}

}  // namespace

bool is_white_space(char32_t c) {
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}
bool is_letter(char32_t c) {
  return u_isalpha(static_cast<UChar32>(c));
}
bool is_letter_or_number(char32_t c) {
  // The mask covers every letter category and every number category (Nd, Nl, No). is_letter, by
  // contrast, uses ICU's alphabetic property.
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}
bool is_decimal_digit(char32_t c) {
  // Only category Nd counts, so other number characters such as letter-like numerals are excluded.
  return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}
bool is_upper(char32_t c) {
  return u_isUUppercase(static_cast<UChar32>(c));
}
bool is_lower(char32_t c) {
  return u_isULowercase(static_cast<UChar32>(c));
}

std::string to_upper(std::string_view text) {
  return map_case(text, ucasemap_utf8ToUpper, 'a', 'A');
}
std::string to_lower(std::string_view text) {
  return map_case(text, ucasemap_utf8ToLower, 'A', 'a');
}

}  // namespace wortfang::ucd
