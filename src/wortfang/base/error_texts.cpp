/*
 * Turns error numbers into German phrases. errno values and nlohmann::json exception ids each map
 * through a fixed table searched in order, with a numbered fallback when nothing matches. For JSON
 * syntax errors (id 101), the line and column are pulled from the library's English message.
 * with_original appends the original wording in parentheses unless the German text already
 * contains it, and the logging functions at the end build on it for error_code and errno values.
 */
#include "wortfang/base/error_texts.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "wortfang/base/logging_setup.h"

namespace wortfang::error_texts {
namespace {

// A list rather than a switch: some systems give two names the same number (EAGAIN, EWOULDBLOCK).
constexpr std::pair<int, std::string_view> ERRNO_TEXTS[] = {
    {EPERM, "keine Berechtigung"},
    {EACCES, "keine Berechtigung"},
    {ENOENT, "Datei oder Ordner nicht gefunden"},
    {ESRCH, "Prozess nicht gefunden"},
    {EINTR, "Aufruf unterbrochen"},
    {EIO, "Ein-/Ausgabefehler"},
    {ENXIO, "Gerät oder Adresse nicht vorhanden"},
    {E2BIG, "Argumentliste zu lang"},
    {ENOEXEC, "Programmdatei in unbekanntem Format"},
    {EBADF, "ungültiger Dateideskriptor"},
    {ECHILD, "kein Kindprozess"},
    {EAGAIN, "Ressource vorübergehend nicht verfügbar"},
    {EWOULDBLOCK, "Ressource vorübergehend nicht verfügbar"},
    {ENOMEM, "nicht genug Arbeitsspeicher"},
    {EFAULT, "ungültige Adresse"},
    {EBUSY, "Gerät oder Ressource belegt"},
    {EEXIST, "ist schon vorhanden"},
    {EXDEV, "Verschieben auf einen anderen Datenträger nicht möglich"},
    {ENODEV, "Gerät nicht vorhanden"},
    {ENOTDIR, "ein Teil des Pfades ist kein Ordner"},
    {EISDIR, "der Pfad ist ein Ordner"},
    {EINVAL, "ungültiges Argument"},
    {ENFILE, "zu viele offene Dateien im System"},
    {EMFILE, "zu viele offene Dateien"},
    {ENOTTY, "für dieses Gerät ungeeigneter Steuerbefehl"},
    {ETXTBSY, "Programmdatei ist in Benutzung"},
    {EFBIG, "Datei zu groß"},
    {ENOSPC, "kein Speicherplatz mehr auf dem Datenträger"},
    {ESPIPE, "Springen in dieser Datei nicht möglich"},
    {EROFS, "Datenträger ist schreibgeschützt"},
    {EMLINK, "zu viele Verknüpfungen"},
    {EPIPE, "Verbindung zum Empfänger unterbrochen"},
    {EDOM, "Wert außerhalb des Definitionsbereichs"},
    {ERANGE, "Wert außerhalb des zulässigen Bereichs"},
    {EDEADLK, "Verklemmung bei einer Sperre vermieden"},
    {ENAMETOOLONG, "Pfad zu lang"},
    {ENOLCK, "keine Sperre verfügbar"},
    {ENOSYS, "Funktion nicht unterstützt"},
    {ENOTEMPTY, "Ordner ist nicht leer"},
    {ELOOP, "zu viele Ebenen symbolischer Verknüpfungen"},
    {EILSEQ, "ungültige Zeichenfolge"},
    {EOVERFLOW, "Wert zu groß für den Datentyp"},
    {ENOTSUP, "Vorgang nicht unterstützt"},
    {EOPNOTSUPP, "Vorgang nicht unterstützt"},
    {ECANCELED, "Vorgang abgebrochen"},
    {ETIMEDOUT, "Zeitüberschreitung"},
    {ECONNREFUSED, "Verbindung abgelehnt"},
    {ECONNRESET, "Verbindung von der Gegenseite zurückgesetzt"},
    {ECONNABORTED, "Verbindung abgebrochen"},
    {ENOTCONN, "keine Verbindung"},
    {ENOTSOCK, "kein Socket"},
    {EADDRINUSE, "Adresse wird bereits verwendet"},
    {EADDRNOTAVAIL, "Adresse nicht verfügbar"},
    {ENETDOWN, "Netz ausgefallen"},
    {ENETUNREACH, "Netz nicht erreichbar"},
    {EHOSTUNREACH, "Rechner nicht erreichbar"},
    {EINPROGRESS, "Vorgang läuft noch"},
    {EALREADY, "Vorgang läuft bereits"},
    {EMSGSIZE, "Nachricht zu lang"},
    {EPROTO, "Protokollfehler"},
};

// The ids of nlohmann::json's exceptions: 1xx parse_error, 2xx invalid_iterator, 3xx type_error,
// 4xx out_of_range, 5xx other_error.
constexpr std::pair<int, std::string_view> JSON_TEXTS[] = {
    {102, "ungültige \\u-Folge (unvollständiges Ersatzzeichenpaar)"},
    {103, "Zeichen außerhalb des Unicode-Bereichs"},
    {104, "JSON-Patch ist keine Liste von Objekten"},
    {105, "JSON-Patch-Eintrag unvollständig"},
    {106, "Array-Index mit führender Null"},
    {107, "JSON-Pointer beginnt nicht mit '/'"},
    {108, "ungültiges Escape im JSON-Pointer"},
    {109, "Array-Index ist keine Zahl"},
    {110, "Binärdaten enden unerwartet"},
    {112, "Binärdaten mit unerwartetem Byte"},
    {113, "Binärdaten: Schlüssel ist keine Zeichenkette"},
    {114, "Binärdaten in nicht unterstütztem Format"},
    {115, "Binärdaten: Zahl in unbekanntem Format"},
    {301, "Wert lässt sich nicht als Objekt anlegen"},
    {302, "Wert hat den falschen Typ"},
    {303, "Wert hat den falschen Typ"},
    {304, "Zugriff per Index auf einen Wert, der kein Array ist"},
    {305, "Zugriff auf einen Wert mit dem falschen Schlüsseltyp"},
    {306, "Wert hat den falschen Typ"},
    {307, "Löschen aus einem Wert, der kein Objekt oder Array ist"},
    {308, "Anhängen an einen Wert, der kein Array ist"},
    {309, "Einfügen in einen Wert, der kein Array ist"},
    {310, "Tauschen mit einem Wert des falschen Typs"},
    {311, "Einfügen in einen Wert des falschen Typs"},
    {312, "Aktualisieren mit einem Wert, der kein Objekt ist"},
    {313, "Wert lässt sich nicht entfalten"},
    {314, "Wert ist kein Objekt"},
    {315, "Wert ist kein Objekt mit einfachen Einträgen"},
    {316, "ungültiges UTF-8 in einer Zeichenkette"},
    {317, "Wert lässt sich in diesem Format nicht schreiben"},
    {401, "Array-Index außerhalb des Bereichs"},
    {402, "Array-Index '-' außerhalb des Bereichs"},
    {403, "Schlüssel nicht gefunden"},
    {404, "JSON-Pointer verweist auf nichts"},
    {405, "JSON-Pointer hat keinen übergeordneten Wert"},
    {406, "Zahl zu groß"},
    {407, "Zahl zu groß für das Format"},
    {408, "Binärdaten zu groß"},
    {409, "Zeichenkette mit ungültigem Zeichen für das Format"},
    {501, "Bedingung des JSON-Patches nicht erfüllt"},
};

// "… at line 3, column 14: …" in the message of a syntax error; 0 where the number is missing.
long number_after(std::string_view what, std::string_view label) {
  const auto at = what.find(label);
  if (at == std::string_view::npos) return 0;
  // When the digits run to the end, find_first_not_of gives npos and substr trims the huge count
  // to the end.
  const std::string digits(what.substr(
      at + label.size(), what.find_first_not_of("0123456789", at + label.size()) - (at + label.size())));
  // A label followed by no digit gives 0, which json_text treats as missing.
  return digits.empty() ? 0 : std::strtol(digits.c_str(), nullptr, 10);
}

}  // namespace

// The first matching entry wins, so duplicate numbers such as EAGAIN and EWOULDBLOCK resolve to
// the earlier text.
std::optional<std::string> find_text(CodeTexts table, int code) {
  for (const auto& [number, text] : table)
    if (number == code) return std::string(text);
  return std::nullopt;
}

std::string errno_text(int code) {
  // Unknown codes read "Systemfehler <n>".
  return find_text(ERRNO_TEXTS, code).value_or(fmt::format("Systemfehler {}", code));
}

std::string json_text(int id, std::string_view what) {
  // Id 101 has no table entry; its text comes from the message instead.
  if (id == 101) {
    const long line = number_after(what, "at line ");
    const long column = number_after(what, ", column ");
    std::string text = "Syntaxfehler";
    // The library's end-of-input wording replaces the generic "Syntaxfehler".
    if (what.find("unexpected end of input") != std::string_view::npos) text = "Unerwartetes Ende der Daten";
    if (line > 0 && column > 0) return fmt::format("{} in Zeile {}, Spalte {}", text, line, column);
    return text;
  }
  if (auto text = find_text(JSON_TEXTS, id)) return *text;
  // Ids from 200 to 299 that the table does not list are reported as internal errors; other
  // unknown ids get the generic text.
  if (id >= 200 && id < 300) return fmt::format("Interner Fehler beim Lesen der JSON-Daten ({})", id);
  return fmt::format("JSON-Fehler {}", id);
}

std::string with_original(std::string_view german, std::string_view original) {
  // Example: "keine Berechtigung" with "Permission denied" gives "keine Berechtigung (Permission
  // denied)". An empty original, or one the German text already contains, leaves the German text
  // alone.
  if (original.empty() || german.find(original) != std::string_view::npos) return std::string(german);
  return fmt::format("{} ({})", german, original);
}

}  // namespace wortfang::error_texts

namespace wortfang::logging {

std::string logged_reason(const std::error_code& ec) {
  // The error_code's own message serves as the original that is appended.
  return error_texts::with_original(german_reason(ec), ec.message());
}

std::string german_reason(int err) {
  // Wraps the number in generic_category, so it is read as an errno value.
  return german_reason(std::error_code(err, std::generic_category()));
}

std::string logged_reason(int err) {
  return logged_reason(std::error_code(err, std::generic_category()));
}

}  // namespace wortfang::logging
