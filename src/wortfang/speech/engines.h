// Engine selection and the engine interface. Any thread for the constants.
#pragma once

#include <array>
#include <string_view>

namespace wortfang::engines {

// Engine names in the order the settings list them.
inline constexpr std::array<std::string_view, 2> ENGINES{"parakeet", "whisper"};
inline constexpr std::string_view DEFAULT = "parakeet";

}  // namespace wortfang::engines
