// Names and version of the program. Any thread.
#pragma once

namespace wortfang {

// Technical name: data folder, autostart entry, single-instance lock, default paths.
inline constexpr const char* APP_NAME = "Wortfang";
// Displayed name: tooltip, menu head, window titles, message boxes.
inline constexpr const char* APP_TITLE = "Wortfang";
inline constexpr const char* APP_ID = APP_TITLE;
inline constexpr const char* APP_CLAIM = "Diktat per Tastendruck";
inline constexpr const char* VERSION = "1.3.1";
// SPDX identifier of the program's licence; the package, the installer and the about window name it.
inline constexpr const char* APP_LICENSE = "GPL-3.0-or-later";

}  // namespace wortfang
