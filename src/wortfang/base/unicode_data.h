// The Unicode character database as far as we use it: stepping through UTF-8, character classes and
// the full case mappings. One implementation per operating system is compiled into wortfang_base
// (ICU on Linux, Win32 calls plus our own tables on Windows); the UTF-8 stepping is our own on both.
// Any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wortfang::ucd {

// What next()/previous() give for a malformed sequence.
inline constexpr char32_t MALFORMED = 0xFFFFFFFF;

// The character starting at byte `i` of `text`; `i` moves past it. A malformed sequence gives
// MALFORMED and `i` moves past its longest well-formed start (at least one byte). `i` < size.
char32_t next(std::string_view text, std::size_t& i);
// The character ending just before byte `i`, not reaching below `start`; `i` moves to its start.
// A malformed sequence gives MALFORMED and `i` moves back over it the way next() would have taken it
// apart (a cut character as a whole, else one byte). `start` < `i`.
char32_t previous(std::string_view text, std::size_t start, std::size_t& i);
// Moves `i` past one character (or one malformed sequence), as next() does.
void skip(std::string_view text, std::size_t& i);

// Unicode White_Space.
bool is_white_space(char32_t c);
// A letter (general category L).
bool is_letter(char32_t c);
// A letter or a number (general categories L and N).
bool is_letter_or_number(char32_t c);
// A decimal digit (general category Nd).
bool is_decimal_digit(char32_t c);
// The Uppercase / Lowercase properties.
bool is_upper(char32_t c);
bool is_lower(char32_t c);

// Full case mapping of a UTF-8 text without regard to a language ("ß" -> "SS", "İ" -> "i̇");
// malformed bytes are kept as they are.
std::string to_upper(std::string_view text);
std::string to_lower(std::string_view text);

}  // namespace wortfang::ucd
