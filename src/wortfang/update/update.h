// Once-a-day update check. Any thread for the constants.
#pragma once

namespace wortfang::update {

// Built-in announcement address. The host is a reserved placeholder until the real one exists.
inline constexpr const char* KONTAKT_URL = "https://downloads.wortfang.example/download/wortfang/aktuell.json";

}  // namespace wortfang::update
