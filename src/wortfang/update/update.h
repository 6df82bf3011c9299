// Once-a-day update check. Any thread; pruefen_und_merken runs on the "Update" thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "wortfang/config/choices.h"

namespace wortfang {
struct Config;
}

namespace wortfang::update {

// Seconds for connecting and for each read.
inline constexpr double TIMEOUT_S = 5.0;
// At most this much of the announcement is read.
inline constexpr std::size_t MAX_BODY_BYTES = 65536;
// An announced version longer than this, or not made of dotted whole numbers, is ignored.
inline constexpr std::size_t MAX_VERSION_CHARS = 64;

// What the endpoint announces.
struct Fassung {
  std::string version;
  std::string url;
  std::string hinweis;
  bool operator==(const Fassung&) const = default;
};

// The address is fetched with the system's trust store, or with `ca_file` as the only trusted
// authority when one is given (a private test CA). Verification of peer and host name is always on.
struct Abruf {
  double timeout = TIMEOUT_S;
  std::filesystem::path ca_file;
};

// Stores the date of a check ("YYYY-MM-DD") in the configuration in force and saves it. The
// application supplies this when the record it handed to the check may have been replaced by a newer
// one meanwhile; file-system errors are thrown.
using RememberDate = std::function<void(const std::string& date)>;

// Whether a check is due: an unreadable last date (empty included) or one before today.
bool faellig(std::string_view letzte_pruefung, std::chrono::year_month_day heute);
// Whether version `dort` is higher than `hier`; versions that are no number sequences never are.
bool ist_neuer(std::string_view dort, std::string_view hier);
// The announcement, or nothing (every failure ends in one log line).
std::optional<Fassung> abrufen(const std::string& url = KONTAKT_URL, const Abruf& abruf = {});
// The announcement when it is newer than `hier`.
std::optional<Fassung> neuere_fassung(const std::string& hier, const std::string& url = KONTAKT_URL,
                                      const Abruf& abruf = {});
// The whole check: nothing when switched off or not due; otherwise fetch, then store today's date
// (also after a failure) through `remember_date`, or by writing it into `cfg` and saving `cfg` when no
// `remember_date` is given. `cfg.update.last_check` is set in every case a check ran.
std::optional<Fassung> pruefen_und_merken(Config& cfg, const std::string& hier,
                                          std::optional<std::chrono::year_month_day> heute = std::nullopt,
                                          const RememberDate& remember_date = {}, const Abruf& abruf = {});
// One line for the log or a status display.
std::string zustand_text(const Config& cfg);

// Today's local date.
std::chrono::year_month_day local_today();
// "YYYY-MM-DD"
std::string iso_date(std::chrono::year_month_day d);

}  // namespace wortfang::update
