#pragma once
#include <string_view>
namespace wortfang::platform {
// Line end of the text files we write: what editors on this OS expect.
inline constexpr std::string_view kLineEnd = "\n";
}  // namespace wortfang::platform
