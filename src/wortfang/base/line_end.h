#pragma once
#include <string_view>
namespace wortfang {
// Line end of the text files we write: what editors on this OS expect. Readers accept both.
// The build picks it per OS (WORTFANG_LINE_END).
inline constexpr std::string_view kLineEnd = WORTFANG_LINE_END;
}  // namespace wortfang
