#include "wortfang/text/regex_texts.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "wortfang/base/error_texts.h"

namespace wortfang::regex_texts {
namespace {

// The errors a person typing a pattern meets; the library's internal ones fall to the fallback.
constexpr std::pair<int, std::string_view> TEXTS[] = {
    {PCRE2_ERROR_END_BACKSLASH, "\\ am Ende des Musters"},
    {PCRE2_ERROR_END_BACKSLASH_C, "\\c am Ende des Musters"},
    {PCRE2_ERROR_UNKNOWN_ESCAPE, "unbekanntes Escape-Zeichen nach \\"},
    {PCRE2_ERROR_QUANTIFIER_OUT_OF_ORDER, "Zahlen im {}-Wiederholer in falscher Reihenfolge"},
    {PCRE2_ERROR_QUANTIFIER_TOO_BIG, "Zahl im {}-Wiederholer zu groß"},
    {PCRE2_ERROR_MISSING_SQUARE_BRACKET, "fehlende ] nach einer Zeichenklasse"},
    {PCRE2_ERROR_ESCAPE_INVALID_IN_CLASS, "Escape-Zeichen in einer Zeichenklasse nicht erlaubt"},
    {PCRE2_ERROR_CLASS_RANGE_ORDER, "Bereich in der Zeichenklasse in falscher Reihenfolge"},
    {PCRE2_ERROR_QUANTIFIER_INVALID, "Wiederholer ohne etwas davor, das sich wiederholen ließe"},
    {PCRE2_ERROR_INVALID_AFTER_PARENS_QUERY, "unbekanntes Zeichen nach (? oder (?-"},
    {PCRE2_ERROR_POSIX_CLASS_NOT_IN_CLASS, "POSIX-Klasse nur innerhalb einer Zeichenklasse erlaubt"},
    {PCRE2_ERROR_POSIX_NO_SUPPORT_COLLATING, "POSIX-Sortierelemente werden nicht unterstützt"},
    {PCRE2_ERROR_MISSING_CLOSING_PARENTHESIS, "fehlende )"},
    {PCRE2_ERROR_BAD_SUBPATTERN_REFERENCE, "Verweis auf eine nicht vorhandene Gruppe"},
    {PCRE2_ERROR_NULL_PATTERN, "leeres Muster"},
    {PCRE2_ERROR_MISSING_COMMENT_CLOSING, "fehlende ) nach einem Kommentar"},
    {PCRE2_ERROR_PARENTHESES_NEST_TOO_DEEP, "Klammern zu tief verschachtelt"},
    {PCRE2_ERROR_PATTERN_TOO_LARGE, "Muster zu groß"},
    {PCRE2_ERROR_HEAP_FAILED, "nicht genug Arbeitsspeicher"},
    {PCRE2_ERROR_UNMATCHED_CLOSING_PARENTHESIS, ") ohne öffnende Klammer"},
    {PCRE2_ERROR_MISSING_CONDITION_CLOSING, "fehlende ) nach einer Bedingung"},
    {PCRE2_ERROR_LOOKBEHIND_NOT_FIXED_LENGTH, "Rückschau ohne feste Länge"},
    {PCRE2_ERROR_ZERO_RELATIVE_REFERENCE, "relativer Gruppenverweis mit 0"},
    {PCRE2_ERROR_TOO_MANY_CONDITION_BRANCHES, "Bedingung mit mehr als zwei Zweigen"},
    {PCRE2_ERROR_CONDITION_ASSERTION_EXPECTED, "nach (?( wird eine Bedingung erwartet"},
    {PCRE2_ERROR_BAD_RELATIVE_REFERENCE, "ungültiger relativer Gruppenverweis"},
    {PCRE2_ERROR_UNKNOWN_POSIX_CLASS, "unbekannte POSIX-Klasse"},
    {PCRE2_ERROR_CODE_POINT_TOO_BIG, "Zeichennummer zu groß"},
    {PCRE2_ERROR_LOOKBEHIND_TOO_COMPLICATED, "Rückschau zu kompliziert"},
    {PCRE2_ERROR_UNSUPPORTED_ESCAPE_SEQUENCE, "Escape-Folge wird nicht unterstützt"},
    {PCRE2_ERROR_MISSING_NAME_TERMINATOR, "Gruppenname ohne Abschluss (> oder ')"},
    {PCRE2_ERROR_DUPLICATE_SUBPATTERN_NAME, "zwei Gruppen mit demselben Namen"},
    {PCRE2_ERROR_INVALID_SUBPATTERN_NAME, "ungültiger Gruppenname"},
    {PCRE2_ERROR_MALFORMED_UNICODE_PROPERTY, "fehlerhafte Unicode-Eigenschaft nach \\p oder \\P"},
    {PCRE2_ERROR_UNKNOWN_UNICODE_PROPERTY, "unbekannte Unicode-Eigenschaft nach \\p oder \\P"},
    {PCRE2_ERROR_SUBPATTERN_NAME_TOO_LONG, "Gruppenname zu lang"},
    {PCRE2_ERROR_TOO_MANY_NAMED_SUBPATTERNS, "zu viele benannte Gruppen"},
    {PCRE2_ERROR_CLASS_INVALID_RANGE, "ungültiger Bereich in einer Zeichenklasse"},
    {PCRE2_ERROR_OCTAL_BYTE_TOO_BIG, "Oktalzahl zu groß"},
    {PCRE2_ERROR_BACKSLASH_O_MISSING_BRACE, "\\o ohne { danach"},
    {PCRE2_ERROR_BACKSLASH_G_SYNTAX, "nach \\g wird ein Name oder eine Zahl erwartet"},
    {PCRE2_ERROR_PARENS_QUERY_R_MISSING_CLOSING, "fehlende ) nach (?R"},
    {PCRE2_ERROR_VERB_UNKNOWN, "unbekanntes Steuerwort nach (*"},
    {PCRE2_ERROR_SUBPATTERN_NUMBER_TOO_BIG, "Gruppennummer zu groß"},
    {PCRE2_ERROR_SUBPATTERN_NAME_EXPECTED, "Gruppenname erwartet"},
    {PCRE2_ERROR_INVALID_OCTAL, "ungültige Ziffer in einer Oktalzahl"},
    {PCRE2_ERROR_INVALID_HEXADECIMAL, "ungültige Ziffer in einer Hexadezimalzahl"},
    {PCRE2_ERROR_BACKSLASH_K_SYNTAX, "nach \\k wird ein Gruppenname erwartet"},
    {PCRE2_ERROR_BACKSLASH_N_IN_CLASS, "\\N in einer Zeichenklasse nicht erlaubt"},
    {PCRE2_ERROR_UNICODE_DISALLOWED_CODE_POINT, "Zeichennummer ist kein erlaubtes Unicode-Zeichen"},
    {PCRE2_ERROR_BACKSLASH_U_CODE_POINT_TOO_BIG, "Zeichennummer nach \\u zu groß"},
    {PCRE2_ERROR_MISSING_OCTAL_OR_HEX_DIGITS, "Ziffern nach \\o{} oder \\x{} fehlen"},
    {PCRE2_ERROR_PATTERN_TOO_COMPLICATED, "Muster zu kompliziert"},
    {PCRE2_ERROR_LOOKBEHIND_TOO_LONG, "Rückschau zu lang"},
    {PCRE2_ERROR_PATTERN_STRING_TOO_LONG, "Muster zu lang"},
    {PCRE2_ERROR_TOO_MANY_CAPTURES, "zu viele Gruppen"},
    {PCRE2_ERROR_BACKSLASH_K_IN_LOOKAROUND, "\\K in einer Vor- oder Rückschau nicht erlaubt"},
    // Match errors.
    {PCRE2_ERROR_MATCHLIMIT, "Suche zu aufwendig (Grenze der Suchschritte erreicht)"},
    {PCRE2_ERROR_DEPTHLIMIT, "Suche zu tief verschachtelt (Grenze erreicht)"},
    {PCRE2_ERROR_HEAPLIMIT, "Suche braucht zu viel Speicher (Grenze erreicht)"},
    {PCRE2_ERROR_NOMEMORY, "nicht genug Arbeitsspeicher"},
    {PCRE2_ERROR_BADREPLACEMENT, "ungültige Ersetzung"},
    {PCRE2_ERROR_UNSET, "Verweis auf eine Gruppe, die nichts gefunden hat"},
    {PCRE2_ERROR_NOSUBSTRING, "Verweis auf eine nicht vorhandene Gruppe"},
};

}  // namespace

std::string text(int code) {
  if (auto german = error_texts::find_text(TEXTS, code)) return *german;
  // Invalid UTF-8 in the text searched has twenty-one codes of its own.
  if (code <= PCRE2_ERROR_UTF8_ERR1 && code >= PCRE2_ERROR_UTF8_ERR21) return "ungültiges UTF-8 im Text";
  return fmt::format("Fehler {} im regulären Ausdruck", code);
}

std::string original(int code) {
  PCRE2_UCHAR buf[256];
  const int n = pcre2_get_error_message(code, buf, sizeof buf);
  if (n < 0) return {};
  return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

}  // namespace wortfang::regex_texts
