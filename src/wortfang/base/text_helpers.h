// Text helpers shared by every layer: the program's one rule for Unicode white space, and the
// line ends of the text files it writes. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace wortfang {

namespace unicode {

// Unicode white space (no-break, thin and ideographic spaces included) and the information
// separators U+001C..U+001F, which a regular expression's \s matches as well.
bool is_space(char32_t c);

// The UTF-8 text without white space at either end; a malformed byte ends the trimming there.
std::string trim(std::string_view text);

}  // namespace unicode

// The text with every line feed turned into this system's line end (wortfang::kLineEnd).
std::string with_line_ends(std::string_view text);

}  // namespace wortfang
