/*
 * Checks at most once a day whether a newer release is announced at a configured HTTPS address.
 * pruefen_und_merken gates on the config and on faellig, then calls neuere_fassung, which fetches
 * the announcement through abrufen and keeps it only when ist_neuer finds its version above the
 * running one. abrufen downloads with fetch, a size- and time-limited libcurl GET restricted to
 * HTTPS, parses the body as JSON and refuses a version or address that cannot be shown or opened
 * as it stands. The date of a check is stored even when the check fails.
 */
#include "wortfang/update/update.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "wortfang/base/error_texts.h"
#include "wortfang/base/logging_setup.h"
#include "wortfang/base/os.h"
#include "wortfang/base/text_helpers.h"
#include "wortfang/base/utf8.h"
#include "wortfang/config/config.h"
#include "wortfang/update/curl_texts.h"

namespace wortfang::update {
namespace {

using namespace std::chrono;

const logging::Logger& log() {
  // Created on first use and shared by every later call.
  static const logging::Logger l = logging::get_logger("update");
  return l;
}

// Parser messages quote what they read; from a stranger's server that must neither flood the log nor
// bring its bytes into it unescaped.
std::string shortened(std::string_view message, std::size_t keep = 300) {
  if (message.size() <= keep) return utf8::escaped(message);
  // Longer messages keep their first `keep` bytes and end in "..." so the cut is visible.
  return utf8::escaped(utf8::cut_bytes(message, keep)) + "...";
}

// A version as a release names it: dotted whole numbers ("1.10.0"), not too long to show.
bool plain_version(std::string_view version) {
  // Example: "1.10.0" passes; "", ".1", "1.", "1..2" and "1.0-beta" are refused, as is anything
  // longer than MAX_VERSION_CHARS.
  if (version.empty() || version.size() > MAX_VERSION_CHARS) return false;
  if (version.front() == '.' || version.back() == '.' || version.find("..") != std::string_view::npos)
    return false;
  return version.find_first_not_of("0123456789.") == std::string_view::npos;
}

// An address to open and to log: no control characters and no blanks.
bool plain_address(std::string_view url) {
  return std::none_of(url.begin(), url.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    // Every byte up to and including the space, and DEL, is refused; bytes from 0x80 up, as in
    // UTF-8 text, pass.
    return b <= 0x20 || b == 0x7F;
  });
}

bool starts_with_https(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  return ascii::iequals(url.substr(0, scheme.size()), scheme);
}

// The version as whole numbers (kept as digit strings without leading zeros, so no size limit),
// or nothing when it is not a dotted number sequence.
std::optional<std::vector<std::string>> zahlen(std::string_view version) {
  if (version.empty()) return std::nullopt;
  version = ascii::trim(version);
  std::vector<std::string> out;
  while (true) {
    const std::size_t dot = version.find('.');
    std::string_view part = ascii::trim(version.substr(0, dot));
    if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    const std::size_t nz = part.find_first_not_of('0');
    // Example: "01.2.0" gives "1", "2" and "" — zero becomes the empty string, so digit count
    // orders parts by size.
    out.emplace_back(nz == std::string_view::npos ? std::string_view{} : part.substr(nz));
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return out;
}

int compare_number(const std::string& a, const std::string& b) {
  // Without leading zeros a longer digit string is the larger number ("10" beats "9"); equal
  // lengths compare digit by digit like numbers.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

struct EasyCleanup {
  // Deleter for unique_ptr, so the handle is freed on every return and throw in fetch.
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

struct Body {
  std::string bytes;
  bool cut = false;
};

// libcurl write callback. Example: limit 1000, 900 kept, chunk of 200: 100 bytes are appended, cut
// is set, and returning 0 makes libcurl stop with CURLE_WRITE_ERROR, which fetch recognises
// through cut.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t len = size * n;
  const std::size_t room = MAX_BODY_BYTES - body->bytes.size();
  if (len > room) {
    // The rest is not wanted: stop the transfer here and keep what fits.
    body->bytes.append(data, room);
    body->cut = true;
    return 0;
  }
  body->bytes.append(data, len);
  return len;
}

// One HTTPS GET; throws std::runtime_error with the reason on any failure.
std::string fetch(const std::string& url, const Abruf& abruf) {
  static std::once_flag init;
  // libcurl's global setup runs once per process, even when several threads fetch at the same
  // time.
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
  if (!easy) throw std::runtime_error("HTTP-Client nicht verfügbar");
  CURL* c = easy.get();
  // Zeroed so that an empty buffer after a failure means libcurl wrote nothing, letting reason
  // fall back to the code's text.
  char error[CURL_ERROR_SIZE] = {};
  Body body;
  // Seconds to milliseconds, rounded up: 2.5 gives 2500, 0.0001 gives 1.
  const auto timeout_ms = static_cast<long>(std::ceil(abruf.timeout * 1000.0));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Wortfang");
  // Both the request and any redirect are limited to HTTPS, so a redirect cannot switch to plain
  // HTTP.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!abruf.ca_file.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, utf8_from_path(abruf.ca_file).c_str());
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  // libcurl must not use signals for its time-outs when it runs outside the main thread.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  // A server that stops sending for the time-out ends the transfer; so does one that drips bytes
  // for longer than connecting plus one read may take.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // At least 1 second; with a time-out of 2.5 s, under 1 byte/s for 3 s ends the transfer.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(std::ceil(abruf.timeout))));
  // The whole transfer may take twice the time-out, e.g. 5000 ms for 2.5 s.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 2 * timeout_ms);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  const CURLcode rc = curl_easy_perform(c);
  // A write error with cut set is the stop collect asked for, so the body kept so far goes on as
  // the result.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && body.cut))
    throw std::runtime_error(curl_texts::reason(rc, error));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Redirects are already followed by libcurl, so a status of 300 or more here is an answer
  // without a usable body.
  if (status >= 300) throw std::runtime_error(fmt::format("HTTP-Status {}", status));
  return std::move(body.bytes);
}

}  // namespace

year_month_day local_today() {
  const std::time_t now = std::time(nullptr);
  const std::tm tm = os::local_time(now);
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets.
  return year{tm.tm_year + 1900} / month{static_cast<unsigned>(tm.tm_mon + 1)} / static_cast<unsigned>(tm.tm_mday);
}

std::string iso_date(year_month_day d) {
  // Zero-padded to four, two and two digits, the form faellig reads back.
  return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                     static_cast<unsigned>(d.day()));
}

bool faellig(std::string_view letzte_pruefung, year_month_day heute) {
  const std::string_view s = letzte_pruefung;
  // Anything but exactly four digits, dash, two digits, dash, two digits counts as due, so an
  // unreadable stored date never blocks a check.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return true;
  int parts[3] = {0, 0, 0};
  const std::size_t starts[3] = {0, 5, 8}, lens[3] = {4, 2, 2};
  for (int p = 0; p < 3; ++p)
    for (std::size_t i = starts[p]; i < starts[p] + lens[p]; ++i) {
      if (s[i] < '0' || s[i] > '9') return true;
      parts[p] = parts[p] * 10 + (s[i] - '0');
    }
  const year_month_day last{year{parts[0]}, month{static_cast<unsigned>(parts[1])}, day{static_cast<unsigned>(parts[2])}};
  // ok() refuses impossible days such as month 13 or a 31st in a 30-day month, which also count as
  // due.
  if (!last.ok()) return true;
  // A stored day equal to or after today is not due, so the check runs once per calendar day.
  return sys_days{last} < sys_days{heute};
}

bool ist_neuer(std::string_view dort, std::string_view hier) {
  auto a = zahlen(dort), b = zahlen(hier);
  // An unreadable version on either side never counts as newer.
  if (!a || !b) return false;
  const std::size_t n = std::max(a->size(), b->size());
  // The shorter list is padded with "" (zero), so "1.2" and "1.2.0" are equal; "1.10" beats "1.9"
  // because "10" is longer than "9".
  a->resize(n);
  b->resize(n);
  for (std::size_t i = 0; i < n; ++i)
    if (int cmp = compare_number((*a)[i], (*b)[i]); cmp != 0) return cmp > 0;
  return false;
}

std::optional<Fassung> abrufen(const std::string& url, const Abruf& abruf) {
  // The configured address is checked before any network use.
  if (!starts_with_https(url)) {
    log().warning("Update-Adresse ist nicht https, Abruf unterbleibt: {}", url);
    return std::nullopt;
  }
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(fetch(url, abruf));
  } catch (const nlohmann::json::exception& e) {
    log().info("Kein Update-Abruf möglich: {}",
               shortened(error_texts::with_original(error_texts::json_text(e.id, e.what()), e.what())));
    return std::nullopt;
  } catch (const std::exception& e) {
    log().info("Kein Update-Abruf möglich: {}", shortened(e.what()));
    return std::nullopt;
  }
  if (!doc.is_object()) {
    log().info("Update-Datei hat eine unerwartete Form");
    return std::nullopt;
  }
  // The document must be an object with string fields "version" and "url"; any other type counts
  // as missing.
  auto version = doc.find("version"), page = doc.find("url");
  if (version == doc.end() || page == doc.end() || !version->is_string() || !page->is_string()) {
    log().info("Update-Datei ohne brauchbare Angaben");
    return std::nullopt;
  }
  // The announced page must itself be HTTPS, as it is opened in a browser.
  if (!starts_with_https(page->get_ref<const std::string&>())) {
    log().warning("Update-Datei verweist nicht auf https - ignoriert");
    return std::nullopt;
  }
  // The version goes into the log, a notice and the tray menu; the address into the log and a browser.
  const std::string announced(ascii::trim(version->get_ref<const std::string&>()));
  if (!plain_version(announced)) {
    log().info("Update-Datei nennt keine brauchbare Versionsnummer - ignoriert: {}",
               shortened(announced, MAX_VERSION_CHARS));
    return std::nullopt;
  }
  if (!plain_address(page->get_ref<const std::string&>())) {
    log().warning("Update-Datei nennt eine Adresse mit Steuer- oder Leerzeichen - ignoriert");
    return std::nullopt;
  }
  Fassung f{announced, page->get<std::string>(), {}};
  // "hinweis" is optional; a missing or non-string value leaves it empty.
  if (auto note = doc.find("hinweis"); note != doc.end() && note->is_string()) f.hinweis = note->get<std::string>();
  return f;
}

std::optional<Fassung> neuere_fassung(const std::string& hier, const std::string& url, const Abruf& abruf) {
  auto dort = abrufen(url, abruf);
  // Only a strictly newer version is returned; an equal one gives nothing.
  if (!dort || !ist_neuer(dort->version, hier)) return std::nullopt;
  log().info("Neue Fassung verfügbar: {} (hier: {})", dort->version, hier);
  return dort;
}

std::optional<Fassung> pruefen_und_merken(Config& cfg, const std::string& hier,
                                          std::optional<year_month_day> heute,
                                          const RememberDate& remember_date, const Abruf& abruf) {
  // Order: enabled, address set, due; each stop returns before any network use and leaves the
  // stored date unchanged.
  if (!cfg.update.enabled) return std::nullopt;
  if (cfg.update_url().empty()) {
    log().info("Update-Prüfung: keine Adresse eingestellt ([update] url) - es wird nicht gefragt");
    return std::nullopt;
  }
  // A given day replaces the local date.
  const year_month_day day = heute.value_or(local_today());
  if (!faellig(cfg.update.last_check, day)) return std::nullopt;
  std::optional<Fassung> result;
  std::exception_ptr fault;
  try {
    result = neuere_fassung(hier, cfg.update_url(), abruf);
  } catch (...) {
    // Caught so the date is still stored; a failing server is then asked at most once per day.
    fault = std::current_exception();  // passed on, but only after the date is stored
  }
  const std::string date = iso_date(day);
  cfg.update.last_check = date;
  try {
    // A given callback stores the date instead of cfg.save(); a failure to store is only logged
    // and never hides the result.
    if (remember_date)
      remember_date(date);
    else
      cfg.save();
  } catch (const std::exception& e) {
    log().warning("Datum der Update-Prüfung nicht gespeichert: {}", e.what());
  }
  // The exception from the check is passed on only after the date has been stored.
  if (fault) std::rethrow_exception(fault);
  return result;
}

std::string zustand_text(const Config& cfg) {
  if (!cfg.update.enabled) return "Update-Prüfung: abgeschaltet ([update] enabled = false)";
  if (cfg.update_url().empty())
    return "Update-Prüfung: keine Adresse eingestellt ([update] url) - es wird nicht gefragt";
  return fmt::format("Update-Prüfung: einmal täglich bei {}, zuletzt {}", cfg.update_url(),
                     cfg.update.last_check.empty() ? std::string("noch nie") : cfg.update.last_check);
}

}  // namespace wortfang::update
