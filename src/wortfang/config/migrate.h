// Moving a data folder left under a former program name. Main thread, at start, before the
// configuration and the log exist.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wortfang::migrate {

// Former technical names whose data folders are moved.
inline constexpr std::array<std::string_view, 1> ALTE_ABLAGEN{"Lautwerk"};
// Former names of the log file.
inline constexpr std::array<std::string_view, 1> ALTE_PROTOKOLLE{"diktat.log"};
inline constexpr std::string_view NEUES_PROTOKOLL = "protokoll.log";

// Moves every former data folder to the current name (rename only) and returns the notices in the
// order they arose. Never throws.
std::vector<std::string> wandern();

// The configuration file of a former data folder that is still waiting to be moved, if any.
std::optional<std::filesystem::path> ausweich_konfiguration();

namespace detail {
// The folder that holds the data folders (same rule as the configuration's data folder).
std::filesystem::path basis_();
// Renames; throws std::filesystem::filesystem_error.
void verschieben_(const std::filesystem::path& quelle, const std::filesystem::path& ziel);
// Missing, or a folder without any entry.
bool ist_frei_(const std::filesystem::path& ziel);
// Whether at least one old log file was found and all got their new names, and the notices.
std::pair<bool, std::vector<std::string>> protokoll_umbenennen_(const std::filesystem::path& ablage);
std::vector<std::string> pfade_umschreiben_(const std::filesystem::path& konfig, std::string_view alt_name,
                                            bool protokoll_gewandert);
// Whether the former name's autostart entry existed and was removed.
bool alten_autostart_entfernen_(std::string_view alt_name);
// Called with a step's name before each step that changes something on disk, so that a test can
// end the process there; empty by default.
void bei_jedem_schritt_(std::function<void(std::string_view schritt)> hook);
}  // namespace detail

}  // namespace wortfang::migrate
