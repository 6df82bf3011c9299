#pragma once
#include <string_view>
namespace wortfang::platform {
// Line end of the text files we write: what editors on this OS expect. Readers accept both.
#ifdef _WIN32
inline constexpr std::string_view kLineEnd = "\r\n";
#else
inline constexpr std::string_view kLineEnd = "\n";
#endif
}  // namespace wortfang::platform
