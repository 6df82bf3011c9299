// The values the configuration checks its settings against, owned here so that the configuration
// needs nothing from the units that act on them; those units include this header. Any thread.
#pragma once

#include <array>
#include <string_view>

namespace wortfang {

// The choices of the configuration as the program uses them; the file's spellings and their
// German names stand in the settings schema, in the order of these values.
enum class EngineKind { parakeet, whisper };
enum class ComputeDevice { automatic, cpu, cuda };
enum class PasteMode { shortcut, typing };
enum class LogLevel { debug, info, warning, error, critical };

}  // namespace wortfang

namespace wortfang::engines {

// Engine names in the order the settings list them.
inline constexpr std::array<std::string_view, 2> ENGINES{"parakeet", "whisper"};
inline constexpr std::string_view DEFAULT = "parakeet";

}  // namespace wortfang::engines

namespace wortfang::hardware {

// Installer preferences, from fastest to most accurate.
inline constexpr std::array<std::string_view, 3> PRAEFERENZEN{"schnell", "ausgewogen", "genau"};
inline constexpr std::string_view STANDARD = "ausgewogen";

}  // namespace wortfang::hardware

namespace wortfang::clipboard {

// How the text reaches the foreground window: the paste shortcut or typed key by key.
inline constexpr std::array<std::string_view, 2> EINFUEGEWEISEN{"shortcut", "typing"};
inline constexpr std::string_view EINFUEGEWEISE_DEFAULT = "shortcut";

}  // namespace wortfang::clipboard

namespace wortfang::update {

// Built-in announcement address: none until a real release address exists, so the check asks nobody
// unless update.url names a server.
inline constexpr const char* KONTAKT_URL = "";

}  // namespace wortfang::update
