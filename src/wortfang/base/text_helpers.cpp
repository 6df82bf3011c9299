#include "wortfang/base/text_helpers.h"

#include "wortfang/base/line_end.h"

#include <cstdint>

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace wortfang {

namespace ascii {

bool is_space(char c) {
  return SPACES.find(c) != std::string_view::npos;
}

std::string_view trim(std::string_view text, std::string_view spaces) {
  const auto first = text.find_first_not_of(spaces);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(spaces) - first + 1);
}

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
namespace {

const UCaseMap* root_case_map() {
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

using MapUtf8 = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

// Without ICU's data (it cannot open the map) only the ASCII letters change.
std::string map_case(std::string_view text, MapUtf8 map, std::string (*ascii_map)(std::string_view)) {
  if (is_ascii(text) || !root_case_map()) return ascii_map(text);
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
  return std::string(text);
}

}  // namespace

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

std::string lower(std::string_view text) {
  return map_case(text, ucasemap_utf8ToLower, ascii::lower);
}
std::string upper(std::string_view text) {
  return map_case(text, ucasemap_utf8ToUpper, ascii::upper);
}

}  // namespace unicode

namespace utf8 {
namespace {
bool starts_char(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}
}  // namespace

std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += starts_char(c) ? 1 : 0;
  return n;
}

std::string_view cut_chars(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!starts_char(text[i])) continue;
    if (seen == count) return text.substr(0, i);
    ++seen;
  }
  return text;
}

std::string_view cut_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  while (cut > 0 && !starts_char(text[cut])) --cut;
  return text.substr(0, cut);
}

std::string shorten_chars(std::string_view text, std::size_t max_chars) {
  if (count_chars(text) <= max_chars) return std::string(text);
  return std::string(cut_chars(text, max_chars >= 3 ? max_chars - 3 : 0)) + "...";
}

}  // namespace utf8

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
