/*
 * Maps SQLite result codes to German messages through a fixed table of code and text pairs, with
 * the extended codes placed ahead of the primary ones. text looks a code up as given and then by
 * its primary part, falling back to a numbered generic message. reason reads the latest extended
 * code and message from a connection and puts SQLite's own message after the German text.
 */
#include "wortfang/history/sqlite_texts.h"

#include <sqlite3.h>

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "wortfang/base/error_texts.h"

namespace wortfang::sqlite_texts {
namespace {

// Extended codes first: where one has a text of its own it says more than its primary code.
constexpr std::pair<int, std::string_view> TEXTS[] = {
    {SQLITE_IOERR_NOMEM, "nicht genug Arbeitsspeicher"},
    {SQLITE_IOERR_FSYNC, "Schreiben auf den Datenträger nicht bestätigt"},
    {SQLITE_IOERR_READ, "Lesefehler in der Datenbankdatei"},
    {SQLITE_IOERR_SHORT_READ, "Datenbankdatei endet unerwartet"},
    {SQLITE_IOERR_WRITE, "Schreibfehler in der Datenbankdatei"},
    {SQLITE_IOERR_LOCK, "Datenbankdatei lässt sich nicht sperren"},
    {SQLITE_IOERR_ACCESS, "kein Zugriff auf die Datenbankdatei"},
    {SQLITE_IOERR_DELETE, "Hilfsdatei der Datenbank lässt sich nicht löschen"},
    {SQLITE_CANTOPEN_ISDIR, "der Pfad der Datenbank ist ein Ordner"},
    {SQLITE_CANTOPEN_NOTEMPDIR, "kein Ordner für temporäre Dateien"},
    {SQLITE_READONLY_DBMOVED, "Datenbankdatei wurde verschoben oder gelöscht"},
    {SQLITE_READONLY_DIRECTORY, "Ordner der Datenbank ist schreibgeschützt"},
    {SQLITE_CORRUPT_INDEX, "ein Index der Datenbank ist beschädigt"},
    {SQLITE_CORRUPT_VTAB, "der Suchindex der Datenbank ist beschädigt"},
    {SQLITE_BUSY_SNAPSHOT, "Datenbank ist von einem anderen Programm gesperrt"},
    {SQLITE_CONSTRAINT_UNIQUE, "Eintrag ist schon vorhanden"},
    {SQLITE_CONSTRAINT_PRIMARYKEY, "Eintrag ist schon vorhanden"},
    {SQLITE_CONSTRAINT_NOTNULL, "Pflichtfeld ist leer"},
    {SQLITE_ERROR, "die Datenbank hat nicht den erwarteten Aufbau"},
    {SQLITE_INTERNAL, "interner Fehler der Datenbank"},
    {SQLITE_PERM, "keine Berechtigung für die Datenbank"},
    {SQLITE_ABORT, "Vorgang abgebrochen"},
    {SQLITE_BUSY, "Datenbank ist von einem anderen Programm gesperrt"},
    {SQLITE_LOCKED, "Tabelle der Datenbank ist gesperrt"},
    {SQLITE_NOMEM, "nicht genug Arbeitsspeicher"},
    {SQLITE_READONLY, "Datenbank ist schreibgeschützt"},
    {SQLITE_INTERRUPT, "Vorgang unterbrochen"},
    {SQLITE_IOERR, "Ein-/Ausgabefehler beim Zugriff auf die Datenbankdatei"},
    {SQLITE_CORRUPT, "Datenbankdatei ist beschädigt"},
    {SQLITE_NOTFOUND, "Funktion der Datenbank nicht gefunden"},
    {SQLITE_FULL, "Datenträger oder Datenbank ist voll"},
    {SQLITE_CANTOPEN, "Datenbankdatei lässt sich nicht öffnen"},
    {SQLITE_PROTOCOL, "Sperrprotokoll der Datenbank gestört"},
    {SQLITE_SCHEMA, "Aufbau der Datenbank hat sich geändert"},
    {SQLITE_TOOBIG, "Text oder Daten zu groß für die Datenbank"},
    {SQLITE_CONSTRAINT, "Eintrag verletzt eine Regel der Datenbank"},
    {SQLITE_MISMATCH, "Wert hat den falschen Typ"},
    {SQLITE_MISUSE, "Datenbank falsch benutzt"},
    {SQLITE_NOLFS, "Datei zu groß für dieses System"},
    {SQLITE_AUTH, "Zugriff verweigert"},
    {SQLITE_FORMAT, "Datenbankformat nicht unterstützt"},
    {SQLITE_RANGE, "Parameter außerhalb des Bereichs"},
    {SQLITE_NOTADB, "Datei ist keine Datenbank"},
};

}  // namespace

std::string text(int code) {
  // The low eight bits of an extended code are its primary code. SQLITE_IOERR_WRITE has an entry
  // of its own, so the first pass finds it. SQLITE_IOERR_TRUNCATE has none, so it masks to
  // SQLITE_IOERR and reads as the generic input/output text. A primary code is looked up twice
  // with the same value, which changes nothing.
  for (const int wanted : {code, code & 0xFF})
    if (auto german = error_texts::find_text(TEXTS, wanted)) return *german;
  // Reached only when neither the exact code nor its low byte has an entry in the table.
  return fmt::format("Datenbankfehler {}", code);
}

std::string reason(sqlite3* db) {
  // A null handle cannot be asked for a code or message, so it gets a fixed text instead.
  if (!db) return "keine Verbindung zur Datenbank";
  // The extended code is used so the table's extended entries can match. sqlite3_errmsg describes
  // the most recent failing call on this connection, so this must run right after that call,
  // before anything else uses the connection.
  return error_texts::with_original(text(sqlite3_extended_errcode(db)), sqlite3_errmsg(db));
}

}  // namespace wortfang::sqlite_texts
