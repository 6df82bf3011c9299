// Hardware check-up and recommendation. Any thread for the constants.
#pragma once

#include <array>
#include <string_view>

namespace wortfang::hardware {

// Installer preferences, from fastest to most accurate.
inline constexpr std::array<std::string_view, 3> PRAEFERENZEN{"schnell", "ausgewogen", "genau"};

}  // namespace wortfang::hardware
