/*
 * Turns the numeric error codes of the PCRE2 library into German texts for the user, and into the
 * library's own English texts for log lines. text() first looks a code up in the constant table
 * TEXTS. It then maps the three ranges of invalid-UTF codes to one sentence each, and otherwise
 * builds a numbered German sentence, so it always returns a non-empty string. original() asks the
 * library itself for its message. Neither function writes any shared state; both only read the
 * constant table or call the library.
 */
#include "wortfang/text/regex_texts.h"

// PCRE2 needs the code-unit width fixed before its header is read. At 8, the generic names used
// below, pcre2_get_error_message and PCRE2_UCHAR, resolve to the 8-bit library, whose units are
// single bytes. That is what lets original() measure its buffer with sizeof and hand the result to
// std::string as chars.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "wortfang/base/error_texts.h"

namespace wortfang::regex_texts {
namespace {

// Every code of the library: compile errors (101 and up) first, then match errors. The internal
// ones nobody can cause by typing still read as German, so that no English reaches a box.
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
    {PCRE2_ERROR_INTERNAL_UNEXPECTED_REPEAT, "interner Fehler: unerwartete Wiederholung"},
    {PCRE2_ERROR_BAD_OPTIONS, "ungültige Optionen für das Muster"},
    {PCRE2_ERROR_INTERNAL_CODE_OVERFLOW, "interner Fehler: Überlauf beim Übersetzen"},
    {PCRE2_ERROR_INTERNAL_STUDY_ERROR, "interner Fehler bei der Untersuchung des Musters"},
    {PCRE2_ERROR_UNICODE_NOT_SUPPORTED, "diese Fassung der Bibliothek kann kein Unicode"},
    {PCRE2_ERROR_PARENTHESES_STACK_CHECK, "Klammern zu tief verschachtelt (Stapelgrenze erreicht)"},
    {PCRE2_ERROR_LOOKBEHIND_INVALID_BACKSLASH_C, "\\C in einer Rückschau nicht erlaubt"},
    {PCRE2_ERROR_CALLOUT_NUMBER_TOO_BIG, "Zahl nach (?C größer als 255"},
    {PCRE2_ERROR_MISSING_CALLOUT_CLOSING, "fehlende ) nach (?C"},
    {PCRE2_ERROR_ESCAPE_INVALID_IN_VERB, "Escape-Zeichen in einem Steuerwort (*…) nicht erlaubt"},
    {PCRE2_ERROR_UNRECOGNIZED_AFTER_QUERY_P, "unbekanntes Zeichen nach (?P"},
    {PCRE2_ERROR_UNICODE_PROPERTIES_UNAVAILABLE,
     "\\P, \\p und \\X werden von dieser Fassung nicht unterstützt"},
    {PCRE2_ERROR_INTERNAL_OVERRAN_WORKSPACE, "interner Fehler: Arbeitsbereich überschritten"},
    {PCRE2_ERROR_INTERNAL_MISSING_SUBPATTERN, "interner Fehler: Gruppe nicht gefunden"},
    {PCRE2_ERROR_DEFINE_TOO_MANY_BRANCHES, "(?(DEFINE) mit mehr als einem Zweig"},
    {PCRE2_ERROR_INTERNAL_UNKNOWN_NEWLINE, "interner Fehler: unbekannte Art des Zeilenendes"},
    {PCRE2_ERROR_VERB_ARGUMENT_NOT_ALLOWED, "dieses Steuerwort nimmt keinen Wert"},
    {PCRE2_ERROR_INTERNAL_PARSED_OVERFLOW, "interner Fehler: Überlauf beim Zerlegen des Musters"},
    {PCRE2_ERROR_SUBPATTERN_NAMES_MISMATCH, "Gruppen mit derselben Nummer brauchen denselben Namen"},
    {PCRE2_ERROR_MARK_MISSING_ARGUMENT, "(*MARK) braucht einen Namen"},
    {PCRE2_ERROR_BACKSLASH_C_SYNTAX, "nach \\c wird ein druckbares ASCII-Zeichen erwartet"},
    {PCRE2_ERROR_INTERNAL_BAD_CODE_LOOKBEHINDS, "interner Fehler: fehlerhafter Code in einer Rückschau"},
    {PCRE2_ERROR_CALLOUT_STRING_TOO_LONG, "Text nach (?C zu lang"},
    {PCRE2_ERROR_UTF_IS_DISABLED, "UTF ist für dieses Muster ausgeschaltet"},
    {PCRE2_ERROR_UCP_IS_DISABLED, "Unicode-Eigenschaften sind für dieses Muster ausgeschaltet"},
    {PCRE2_ERROR_VERB_NAME_TOO_LONG, "Name nach (*MARK, (*PRUNE, (*SKIP oder (*THEN zu lang"},
    {PCRE2_ERROR_VERSION_CONDITION_SYNTAX, "fehlerhafte Versionsbedingung nach (?(VERSION"},
    {PCRE2_ERROR_INTERNAL_BAD_CODE_AUTO_POSSESS, "interner Fehler: fehlerhafter Code beim Vereinfachen"},
    {PCRE2_ERROR_CALLOUT_NO_STRING_DELIMITER, "Text nach (?C ohne schließendes Trennzeichen"},
    {PCRE2_ERROR_CALLOUT_BAD_STRING_DELIMITER, "ungültiges Trennzeichen nach (?C"},
    {PCRE2_ERROR_BACKSLASH_C_CALLER_DISABLED, "\\C ist für dieses Muster ausgeschaltet"},
    {PCRE2_ERROR_QUERY_BARJX_NEST_TOO_DEEP, "(?| oder (?J oder (?x zu tief verschachtelt"},
    {PCRE2_ERROR_BACKSLASH_C_LIBRARY_DISABLED, "\\C ist in dieser Fassung der Bibliothek ausgeschaltet"},
    {PCRE2_ERROR_INTERNAL_BAD_CODE, "interner Fehler: unbekannter Code"},
    {PCRE2_ERROR_INTERNAL_BAD_CODE_IN_SKIP, "interner Fehler: fehlerhafter Code beim Überspringen"},
    {PCRE2_ERROR_NO_SURROGATES_IN_UTF16, "Ersatzzeichen (Surrogate) sind hier nicht erlaubt"},
    {PCRE2_ERROR_BAD_LITERAL_OPTIONS, "ungültige Optionen für ein wörtliches Muster"},
    {PCRE2_ERROR_SUPPORTED_ONLY_IN_UNICODE, "nur in Unicode-Mustern erlaubt"},
    {PCRE2_ERROR_INVALID_HYPHEN_IN_OPTIONS, "ungültiger Bindestrich in den Optionen"},
    {PCRE2_ERROR_ALPHA_ASSERTION_UNKNOWN, "unbekannte Bedingung nach (*"},
    {PCRE2_ERROR_SCRIPT_RUN_NOT_AVAILABLE, "Schriftläufe brauchen Unicode-Unterstützung"},
    {PCRE2_ERROR_CONDITION_ATOMIC_ASSERTION_EXPECTED, "nach (?( wird eine atomare Bedingung erwartet"},
    // Match errors.
    {PCRE2_ERROR_MATCHLIMIT, "Suche zu aufwendig (Grenze der Suchschritte erreicht)"},
    {PCRE2_ERROR_DEPTHLIMIT, "Suche zu tief verschachtelt (Grenze erreicht)"},
    {PCRE2_ERROR_HEAPLIMIT, "Suche braucht zu viel Speicher (Grenze erreicht)"},
    {PCRE2_ERROR_NOMEMORY, "nicht genug Arbeitsspeicher"},
    {PCRE2_ERROR_BADREPLACEMENT, "ungültige Ersetzung"},
    {PCRE2_ERROR_UNSET, "Verweis auf eine Gruppe, die nichts gefunden hat"},
    {PCRE2_ERROR_NOSUBSTRING, "Verweis auf eine nicht vorhandene Gruppe"},
    {PCRE2_ERROR_NOMATCH, "kein Treffer"},
    {PCRE2_ERROR_PARTIAL, "nur ein teilweiser Treffer"},
    {PCRE2_ERROR_BADDATA, "ungültiger Wert"},
    {PCRE2_ERROR_MIXEDTABLES, "Muster und Zeichentabellen passen nicht zusammen"},
    {PCRE2_ERROR_BADMAGIC, "Muster beschädigt (falsche Kennung)"},
    {PCRE2_ERROR_BADMODE, "Muster für eine andere Zeichenbreite übersetzt"},
    {PCRE2_ERROR_BADOFFSET, "Startstelle hinter dem Ende des Textes"},
    {PCRE2_ERROR_BADOPTION, "ungültige Option für die Suche"},
    {PCRE2_ERROR_BADUTFOFFSET, "Startstelle mitten in einem Zeichen"},
    {PCRE2_ERROR_CALLOUT, "Suche von einer Rückruffunktion abgebrochen"},
    {PCRE2_ERROR_DFA_BADRESTART, "ungültiger Neustart der DFA-Suche"},
    {PCRE2_ERROR_DFA_RECURSE, "DFA-Suche: Rekursion nicht möglich"},
    {PCRE2_ERROR_DFA_UCOND, "DFA-Suche: diese Bedingung wird nicht unterstützt"},
    {PCRE2_ERROR_DFA_UFUNC, "DFA-Suche: diese Funktion wird nicht unterstützt"},
    {PCRE2_ERROR_DFA_UITEM, "DFA-Suche: dieses Element wird nicht unterstützt"},
    {PCRE2_ERROR_DFA_WSSIZE, "DFA-Suche: Arbeitsbereich zu klein"},
    {PCRE2_ERROR_INTERNAL, "interner Fehler der Bibliothek für reguläre Ausdrücke"},
    {PCRE2_ERROR_JIT_BADOPTION, "ungültige Option für die beschleunigte Suche"},
    {PCRE2_ERROR_JIT_STACKLIMIT, "Stapel der beschleunigten Suche zu klein"},
    {PCRE2_ERROR_NOUNIQUESUBSTRING, "Gruppenname nicht eindeutig"},
    {PCRE2_ERROR_NULL, "fehlender Wert (Nullzeiger)"},
    {PCRE2_ERROR_RECURSELOOP, "Rekursion ohne Fortschritt (Endlosschleife)"},
    {PCRE2_ERROR_UNAVAILABLE, "Angabe nicht verfügbar"},
    {PCRE2_ERROR_BADOFFSETLIMIT, "Grenze der Startstelle ohne die nötige Option gesetzt"},
    {PCRE2_ERROR_BADREPESCAPE, "ungültiges Escape-Zeichen in der Ersetzung"},
    {PCRE2_ERROR_REPMISSINGBRACE, "fehlende } in der Ersetzung"},
    {PCRE2_ERROR_BADSUBSTITUTION, "ungültige Ersetzungsanweisung"},
    {PCRE2_ERROR_BADSUBSPATTERN, "Muster passt nicht zu dieser Ersetzung"},
    {PCRE2_ERROR_TOOMANYREPLACE, "zu viele Ersetzungen"},
    {PCRE2_ERROR_BADSERIALIZEDDATA, "gespeichertes Muster ungültig"},
    {PCRE2_ERROR_CONVERT_SYNTAX, "Syntaxfehler beim Umwandeln des Musters"},
    {PCRE2_ERROR_INTERNAL_DUPMATCH, "interner Fehler: doppelter Treffer"},
    {PCRE2_ERROR_DFA_UINVALID_UTF, "DFA-Suche: ungültiges UTF wird nicht unterstützt"},
};

}  // namespace

// The order of the checks decides which text wins: a code listed in TEXTS gets its own sentence
// even if it would also fall inside one of the UTF ranges below. Compile error codes are positive
// (101 and up, as the table's comment says) and match error codes are negative, so one int carries
// both kinds. A code that is absent from the table and outside all three ranges, for example 999,
// comes back as "Fehler 999 im regulären Ausdruck".
std::string text(int code) {
  // find_text receives the whole table and the code. A hit is dereferenced and returned at once,
  // so no range test runs for a code the table knows.
  if (auto german = error_texts::find_text(TEXTS, code)) return *german;
  // Invalid UTF in the text searched has a code for each way of being broken.
  if (code <= PCRE2_ERROR_UTF8_ERR1 && code >= PCRE2_ERROR_UTF8_ERR21) return "ungültiges UTF-8 im Text";
  // The UTF codes are negative and numbered downwards, so the first code of each family is its
  // largest value and the last code its smallest. A code belongs to the family when it is at most
  // ERR1 and at least the family's last code. UTF16_ERR2, for instance, passes both comparisons of
  // this line and reads "ungültiges UTF-16 im Text"; UTF16_ERR1 and UTF16_ERR3 themselves are the
  // inclusive ends of the range.
  if (code <= PCRE2_ERROR_UTF16_ERR1 && code >= PCRE2_ERROR_UTF16_ERR3) return "ungültiges UTF-16 im Text";
  // The UTF-32 family has just two codes, so this range holds only ERR1 and ERR2. Even though this
  // file builds against the 8-bit library, the line keeps any code the library can report from
  // falling through to the bare number.
  if (code <= PCRE2_ERROR_UTF32_ERR1 && code >= PCRE2_ERROR_UTF32_ERR2) return "ungültiges UTF-32 im Text";
  // The last resort keeps the reply German and never empty. The raw number lets someone reading
  // the log match the box against the line written with original(), which may still know a code
  // that this table does not.
  return fmt::format("Fehler {} im regulären Ausdruck", code);
}

// pcre2_get_error_message writes the message followed by a zero and returns the message length
// without that zero. It returns a negative code instead when the number has no message or when the
// message does not fit the buffer. Both negative cases give the empty string, which the header
// promises for codes without a text. Callers therefore treat an empty result as having nothing to
// add to a log line.
std::string original(int code) {
  // The buffer size reaches the library through sizeof buf. The library expects a count of code
  // units, and with 8-bit units the byte size and the unit count are the same number, 256.
  PCRE2_UCHAR buf[256];
  const int n = pcre2_get_error_message(code, buf, sizeof buf);
  // Checked before the constructor below, which would otherwise receive a negative length
  // converted to a huge size_t.
  if (n < 0) return {};
  // PCRE2_UCHAR is an unsigned byte type here, so the cast only reinterprets the bytes. Passing n
  // copies exactly the message and leaves out the terminating zero.
  return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

}  // namespace wortfang::regex_texts
