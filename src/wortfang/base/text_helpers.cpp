#include "wortfang/base/text_helpers.h"

#include "wortfang/base/line_end.h"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace wortfang {
namespace unicode {

bool is_space(char32_t c) {
  return (c >= 0x1C && c <= 0x1F) || u_isUWhiteSpace(static_cast<UChar32>(c));
}

std::string trim(std::string_view text) {
  const auto* b = reinterpret_cast<const uint8_t*>(text.data());
  const auto len = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < len) {
    int32_t i = start;
    UChar32 c;
    U8_NEXT(b, i, len, c);
    if (c < 0 || !is_space(static_cast<char32_t>(c))) break;
    start = i;
  }
  int32_t end = len;
  while (end > start) {
    int32_t i = end;
    UChar32 c;
    U8_PREV(b, start, i, c);
    if (c < 0 || !is_space(static_cast<char32_t>(c))) break;
    end = i;
  }
  return std::string(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

}  // namespace unicode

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
