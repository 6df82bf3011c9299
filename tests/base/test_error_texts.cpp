// German texts for system error numbers and for the JSON library's errors; the system's reasons
// as messages and log lines give them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "wortfang/base/error_texts.h"
#include "wortfang/base/logging_setup.h"

namespace wortfang {
namespace {

// EACCES and EPERM share one text, and EAGAIN and EWOULDBLOCK may be the same number on some
// systems; both must give the same text. Zero and unknown numbers fall back to a text with the
// number.
TEST(ErrnoTexts, CodesInGerman) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {ELOOP, "zu viele Ebenen symbolischer Verknüpfungen"},
      {EROFS, "Datenträger ist schreibgeschützt"},
      {ENOSPC, "kein Speicherplatz mehr auf dem Datenträger"},
      {EFBIG, "Datei zu groß"},
      {EACCES, "keine Berechtigung"},
      {EPERM, "keine Berechtigung"},
      {EAGAIN, "Ressource vorübergehend nicht verfügbar"},
      {EWOULDBLOCK, "Ressource vorübergehend nicht verfügbar"},
      {ENOTEMPTY, "Ordner ist nicht leer"},
      {ECONNREFUSED, "Verbindung abgelehnt"},
      {0, "Systemfehler 0"},
      {99999, "Systemfehler 99999"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_texts::errno_text(c.code), c.text) << c.code;
}

TEST(ErrnoTexts, ReasonsForMessagesAndForLogLines) {
  // std::errc becomes a code of the generic category, which the German table covers.
  const auto loop = std::make_error_code(std::errc::too_many_symbolic_link_levels);
  EXPECT_EQ(logging::german_reason(loop), "zu viele Ebenen symbolischer Verknüpfungen");
  // For log lines the German reason is followed by the code's own English message in parentheses.
  EXPECT_EQ(logging::logged_reason(loop),
            "zu viele Ebenen symbolischer Verknüpfungen (" + loop.message() + ")");
  EXPECT_EQ(logging::german_reason(EROFS), "Datenträger ist schreibgeschützt");
  EXPECT_EQ(logging::logged_reason(EROFS),
            "Datenträger ist schreibgeschützt (" + std::generic_category().message(EROFS) + ")");
  // A code of another category has no German text: its number and its own words.
  const std::error_code other(7, std::iostream_category());
  EXPECT_EQ(logging::german_reason(other), "Systemfehler 7 (" + other.message() + ")");
}

// A log record of a system error says in German why, with the library's English text after it.
TEST(ErrnoTexts, LogRecordsOfSystemErrorsLeadWithTheGermanReason) {
  namespace fs = std::filesystem;
  // describe_error takes the exception as a pointer; for a filesystem_error its message line leads
  // with the path, then the German reason, then the exception's what() text in parentheses.
  const auto record = logging::describe_error(std::make_exception_ptr(
      fs::filesystem_error("WAV-Datei konnte nicht geschrieben werden", fs::path("/ablage/a.wav"),
                           std::make_error_code(std::errc::read_only_file_system))));
  EXPECT_NE(
      record.find("  Meldung: /ablage/a.wav: Datenträger ist schreibgeschützt (filesystem error: WAV-Datei "
                  "konnte nicht geschrieben werden: "),
      std::string::npos)
      << record;
  // A system_error without a path: the line starts with the German reason and the exception's own
  // text follows.
  const auto plain = logging::describe_error(std::make_exception_ptr(
      std::system_error(std::make_error_code(std::errc::too_many_symbolic_link_levels), "Öffnen")));
  EXPECT_NE(plain.find("  Meldung: zu viele Ebenen symbolischer Verknüpfungen (Öffnen: "), std::string::npos)
      << plain;
}

// Real exceptions of the library, so that a change of its wording shows here.
template <class F>
std::pair<int, std::string> json_failure(F&& f) {
  // Runs f and returns the library's numeric id and what() text of the exception it throws;
  // json_text needs both, the id to pick the text and the message for line and column.
  try {
    f();
  } catch (const nlohmann::json::exception& e) {
    return {e.id, e.what()};
  }
  // Reached only when f threw nothing; ADD_FAILURE does not abort, so the empty pair lets the
  // table still be built.
  ADD_FAILURE() << "no JSON error";
  return {0, ""};
}

TEST(JsonTexts, LibraryErrorsInGerman) {
  const struct {
    const char* name;
    std::pair<int, std::string> error;
    const char* text;
  } cases[] = {
      {"trailing comma",
       json_failure([] { [[maybe_unused]] const auto j = nlohmann::json::parse("[1,\n 2,\n]"); }),
       "Syntaxfehler in Zeile 3, Spalte 1"},
      {"cut off", json_failure([] { [[maybe_unused]] const auto j = nlohmann::json::parse("{\"a\": [1"); }),
       "Unerwartetes Ende der Daten in Zeile 1, Spalte 9"},
      {"lone surrogate",
       json_failure([] { [[maybe_unused]] const auto j = nlohmann::json::parse(R"("\uD800")"); }),
       "Syntaxfehler in Zeile 1, Spalte 8"},
      {"wrong type", json_failure([] { (void)nlohmann::json(5).get<std::string>(); }),
       "Wert hat den falschen Typ"},
      {"missing key", json_failure([] { (void)nlohmann::json::object().at("version"); }),
       "Schlüssel nicht gefunden"},
      {"invalid UTF-8 written", json_failure([] { (void)nlohmann::json("\xFF").dump(); }),
       "ungültiges UTF-8 in einer Zeichenkette"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_texts::json_text(c.error.first, c.error.second), c.text) << c.name;
  // A syntax error whose message names no place, and an id the library does not have.
  EXPECT_EQ(error_texts::json_text(101, "parse error"), "Syntaxfehler");
  // An id the table does not know is named only by its number.
  EXPECT_EQ(error_texts::json_text(999, ""), "JSON-Fehler 999");
  // This id gets a text naming an internal error, with the id in parentheses.
  EXPECT_EQ(error_texts::json_text(214, ""), "Interner Fehler beim Lesen der JSON-Daten (214)");
}

// The original is appended in parentheses only when it is not empty and not already contained in
// the German text, as the 404 is here.
TEST(ErrorTexts, TheOriginalFollowsUnlessItAddsNothing) {
  EXPECT_EQ(error_texts::with_original("Zeitüberschreitung", "Timeout was reached"),
            "Zeitüberschreitung (Timeout was reached)");
  EXPECT_EQ(error_texts::with_original("Zeitüberschreitung", ""), "Zeitüberschreitung");
  EXPECT_EQ(error_texts::with_original("HTTP-Status 404", "404"), "HTTP-Status 404");
}

}  // namespace
}  // namespace wortfang
