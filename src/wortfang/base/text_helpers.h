// Text helpers shared by every layer. Each name says which meaning it has: `ascii::` works on bytes
// and leaves everything above 0x7F alone, `unicode::` follows the Unicode character database, and
// `utf8::` counts and cuts characters without splitting a multi-byte sequence. Any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wortfang {

namespace ascii {

// The six characters C's isspace() accepts in the "C" locale.
inline constexpr std::string_view SPACES = " \t\n\v\f\r";
// Blank, tab and the two line-break characters: no vertical tab, no form feed.
inline constexpr std::string_view BLANKS_AND_LINE_BREAKS = " \t\r\n";
// Blank and tab only, what C's isblank() accepts.
inline constexpr std::string_view BLANKS = " \t";

bool is_space(char c);  // one of SPACES

// The text without the characters of `spaces` at either end.
std::string_view trim(std::string_view text, std::string_view spaces = SPACES);
// Runs of `spaces` become one blank; none is left at either end.
std::string collapse(std::string_view text, std::string_view spaces = SPACES);

// Only A-Z and a-z change; every other byte (UTF-8 sequences included) stays as it is.
char lower(char c);
char upper(char c);
std::string lower(std::string_view text);
std::string upper(std::string_view text);
// Whether both texts are equal when A-Z and a-z are not told apart.
bool iequals(std::string_view a, std::string_view b);

}  // namespace ascii

namespace unicode {

// Unicode white space (no-break, thin and ideographic spaces included) and the information
// separators U+001C..U+001F, which a regular expression's \s matches as well.
bool is_space(char32_t c);

// The UTF-8 text without white space at either end; a malformed byte ends the trimming there.
std::string trim(std::string_view text);

// Full case mapping without regard to a language ("ß" becomes "SS", "İ" becomes "i̇"); malformed
// bytes are kept as they are.
std::string lower(std::string_view text);
std::string upper(std::string_view text);

}  // namespace unicode

namespace utf8 {

// Characters are counted by their first byte: a stray continuation byte counts as none.
std::size_t count_chars(std::string_view text);
// The first `count` characters (the whole text when it has fewer).
std::string_view cut_chars(std::string_view text, std::size_t count);
// The longest start of at most `max_bytes` bytes that does not end inside a character.
std::string_view cut_bytes(std::string_view text, std::size_t max_bytes);
// The whole text when it has at most `max_chars` characters, else its first `max_chars - 3` and
// "...", so the result has at most `max_chars` characters (below 3, a longer text is just "...").
std::string shorten_chars(std::string_view text, std::size_t max_chars);

// Text from a model or another program, made safe to show, type or store: valid UTF-8 without
// control characters. C0 controls other than tab, line feed and carriage return, DEL and the C1
// controls are dropped; malformed sequences become U+FFFD.
std::string without_controls(std::string_view text);
// Untrusted text for a message or a log line, kept on one line: every control character (tab and
// line breaks too) and every malformed byte as an escape ("\x1b", "\xff"; a C1 control as "\u009b"),
// everything else as it is.
std::string escaped(std::string_view text);

}  // namespace utf8

// The text with every line feed turned into this system's line end (wortfang::kLineEnd).
std::string with_line_ends(std::string_view text);

// The items with `separator` between each two, empty ones included; an item is anything a
// std::string_view can be made from.
template <class Items>
std::string join(const Items& items, std::string_view separator) {
  std::string out;
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += separator;
    first = false;
    out += std::string_view(item);
  }
  return out;
}

}  // namespace wortfang
