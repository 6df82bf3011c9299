/*
 * Converts between UTF-8, UTF-32, UTF-16 and filesystem paths without ever failing. Decoding turns
 * each malformed sequence into one U+FFFD, and encoding turns surrogates and values past U+10FFFF
 * into U+FFFD. The UTF-16 and clean conversions are built on these two, and path conversions go
 * through std::u8string so the bytes are read as UTF-8.
 */
#include "wortfang/base/utf8.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace wortfang {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

}  // namespace

std::u32string utf8_decode(std::string_view text) {
  std::u32string out;
  // Decoding yields at most one code point per byte, so this reserve is never too small.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    int len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    } else if ((b0 & 0xE0) == 0xC0) {
      len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
      out.push_back(REPLACEMENT);
      ++i;
      continue;
    }
    int got = 1;
    // Trail bytes are gathered only while they have the form 10xxxxxx; the first byte that does
    // not is left for the next round.
    while (got < len && i + got < text.size() && (static_cast<unsigned char>(text[i + got]) & 0xC0) == 0x80) {
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + got]) & 0x3F);
      ++got;
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    if (got < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      // Only the lead byte and the trail bytes already read are skipped: for E2 82 41, got is 2,
      // which gives U+FFFD and then 'A'; the overlong C0 80 reads both bytes and yields a single
      // U+FFFD.
      out.push_back(REPLACEMENT);
      i += got;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

std::string utf8_encode(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = REPLACEMENT;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      // Code points U+0080..U+07FF take two bytes, e.g. U+00E9: 0xE9 >> 6 = 3 gives 0xC3, and 0xE9
      // & 0x3F = 0x29 gives 0xA9.
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

std::string utf8_clean(std::string_view text) {
  return utf8_encode(utf8_decode(text));
}

std::u16string utf16_from_utf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char32_t cp : utf8_decode(text)) {
    if (cp < 0x10000) {
      out += static_cast<char16_t>(cp);
    } else {
      // Surrogate pair: U+1F600 minus 0x10000 is 0xF600; its top ten bits 0x3D give 0xD83D and its
      // low ten bits 0x200 give 0xDE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
  }
  return out;
}

std::string utf8_from_utf16(std::u16string_view text) {
  std::u32string chars;
  chars.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // A high surrogate counts only when a low one follows right after it; this sum is the
      // inverse of the split in utf16_from_utf8.
      chars += static_cast<char32_t>(0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else {
      chars += (u >= 0xD800 && u <= 0xDFFF) ? REPLACEMENT : static_cast<char32_t>(u);  // lone surrogate
    }
  }
  return utf8_encode(chars);
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_from_path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace wortfang
