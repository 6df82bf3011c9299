// Sentence-start capitalisation and the Unicode helpers it shares with the dictionary. Any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wortfang::textpolish {

// Least number of letters before a full stop for it to count as a sentence end.
inline constexpr std::size_t MIN_WORTLAENGE = 2;

// The text with its first letter and the first letter after every accepted sentence end raised to
// upper case (full mapping, so "ß" becomes "SS"); every other character stays as it came.
std::string sentence_case(std::string_view text);

// Whether the punctuation run starting at byte offset `pos` ends a sentence: only text[0, pos) is
// examined; trailing white space is skipped and the letters before it must be at least MIN_WORTLAENGE.
bool ist_satzende(std::string_view text, std::size_t pos);

// Character classes used for sentence boundaries and whole-word checks (code points).
bool is_word_char(char32_t c);     // letter, number or underscore
bool is_letter_like(char32_t c);   // word character that is neither a decimal digit nor the underscore
bool is_space(char32_t c);         // unicode::is_space: Unicode white space, no-break spaces included
bool is_upper(char32_t c);
bool is_lower(char32_t c);

}  // namespace wortfang::textpolish
