// Clipboard and text insertion. Any thread for the constants.
#pragma once

#include <array>
#include <string_view>

namespace wortfang::clipboard {

inline constexpr std::array<std::string_view, 2> EINFUEGEWEISEN{"shortcut", "typing"};
inline constexpr std::string_view EINFUEGEWEISE_DEFAULT = "shortcut";

}  // namespace wortfang::clipboard
