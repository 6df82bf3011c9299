// The UTF-8 stepping of ucd:: is the same on every system: malformed input is taken apart by the
// "maximal subpart" rule that ICU and the Unicode standard recommend, so a wrong byte costs one
// MALFORMED and never hides the characters after it.
#include "wortfang/base/unicode_data.h"

namespace wortfang::ucd {
namespace {

unsigned byte_at(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]);
}

bool is_trail(unsigned b) {
  return (b & 0xC0) == 0x80;
}

}  // namespace

char32_t next(std::string_view text, std::size_t& i) {
  char32_t c = byte_at(text, i++);
  if (c < 0x80) return c;
  // The allowed range of the second byte excludes overlong forms, surrogates and values past U+10FFFF.
  int trails = 0;
  unsigned low = 0x80, high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    trails = 1, c &= 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    trails = 2, low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF, c &= 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    trails = 3, low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF, c &= 0x07;
  } else {
    return MALFORMED;
  }
  for (; trails > 0; --trails) {
    if (i >= text.size()) return MALFORMED;
    const unsigned t = byte_at(text, i);
    if (t < low || t > high) return MALFORMED;
    c = (c << 6) | (t & 0x3F);
    ++i;
    low = 0x80, high = 0xBF;
  }
  return c;
}

char32_t previous(std::string_view text, std::size_t start, std::size_t& i) {
  const std::size_t end = i--;
  const unsigned last = byte_at(text, i);
  if (last < 0x80) return last;
  if (is_trail(last)) {
    const std::string_view before_end = text.substr(0, end);
    for (std::size_t back = 1; back <= 3 && end - 1 >= start + back; ++back) {
      const std::size_t lead = end - 1 - back;
      if (is_trail(byte_at(text, lead))) continue;
      std::size_t j = lead;
      const char32_t c = next(before_end, j);
      // A character cut short at `i` is stepped over as a whole, like its longest start in next().
      if (j == end) i = lead;
      return j == end ? c : MALFORMED;
    }
  }
  return MALFORMED;
}

void skip(std::string_view text, std::size_t& i) {
  next(text, i);
}

}  // namespace wortfang::ucd
