// The regular-expression library's error codes in German, and the German texts where a user meets
// them: a rule with a bad pattern, a rules file with a JSON syntax error or one that cannot be reached.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"
#include "wortfang/base/logging_setup.h"
#include "wortfang/text/dictionary.h"
#include "wortfang/text/regex_texts.h"

namespace wortfang::test {
namespace {

namespace fs = std::filesystem;

TEST(RegexTexts, CodesInGerman) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {PCRE2_ERROR_MISSING_SQUARE_BRACKET, "fehlende ] nach einer Zeichenklasse"},
      {PCRE2_ERROR_MISSING_CLOSING_PARENTHESIS, "fehlende )"},
      {PCRE2_ERROR_UNMATCHED_CLOSING_PARENTHESIS, ") ohne öffnende Klammer"},
      {PCRE2_ERROR_QUANTIFIER_INVALID, "Wiederholer ohne etwas davor, das sich wiederholen ließe"},
      {PCRE2_ERROR_END_BACKSLASH, "\\ am Ende des Musters"},
      {PCRE2_ERROR_LOOKBEHIND_NOT_FIXED_LENGTH, "Rückschau ohne feste Länge"},
      {PCRE2_ERROR_MATCHLIMIT, "Suche zu aufwendig (Grenze der Suchschritte erreicht)"},
      // All twenty-one kinds of broken UTF-8, first and last.
      {PCRE2_ERROR_UTF8_ERR1, "ungültiges UTF-8 im Text"},
      {PCRE2_ERROR_UTF8_ERR21, "ungültiges UTF-8 im Text"},
      {PCRE2_ERROR_UTF16_ERR1, "ungültiges UTF-16 im Text"},
      {PCRE2_ERROR_UTF32_ERR2, "ungültiges UTF-32 im Text"},
      // An internal error nobody can cause by typing, and codes the library does not have.
      {PCRE2_ERROR_INTERNAL_CODE_OVERFLOW, "interner Fehler: Überlauf beim Übersetzen"},
      {12345, "Fehler 12345 im regulären Ausdruck"},
      {100, "Fehler 100 im regulären Ausdruck"},
      {-67, "Fehler -67 im regulären Ausdruck"},
  };
  for (const auto& c : cases) EXPECT_EQ(regex_texts::text(c.code), c.text) << c.code;
  EXPECT_EQ(regex_texts::original(PCRE2_ERROR_MISSING_SQUARE_BRACKET),
            "missing terminating ] for character class");
  EXPECT_EQ(regex_texts::original(12345), "");
}

// Over every code the library has a message for (compile errors from 101, match errors below 0, and
// past both ends): each has a German text of its own, never the fallback and never the English.
TEST(RegexTexts, EveryCodeOfTheLibraryHasAGermanText) {
  int known = 0;
  for (int code = -200; code <= 300; ++code) {
    const std::string english = regex_texts::original(code);
    const std::string german = regex_texts::text(code);
    if (english.empty() || english == "no error") {
      EXPECT_EQ(german, "Fehler " + std::to_string(code) + " im regulären Ausdruck");
      continue;
    }
    ++known;
    EXPECT_EQ(german.find("im regulären Ausdruck"), std::string::npos) << code << ": " << english;
    EXPECT_NE(german, english) << code;
    for (const char* word : {"missing", "invalid", "error", "too ", "not ", "unknown", "internal"})
      EXPECT_EQ(german.find(word), std::string::npos) << code << ": " << german;
  }
  EXPECT_GE(known, 160) << "the library's codes were not all seen";
}

// A bad pattern keeps the place of its fault after the German text.
TEST(RegexTexts, PositionIsKept) {
  const struct {
    const char* pattern;
    const char* message;
  } cases[] = {
      {"Gesamt (netto", "Ungültiger regulärer Ausdruck: fehlende ) an Position 13"},
      {"a)b", "Ungültiger regulärer Ausdruck: ) ohne öffnende Klammer an Position 1"},
      {"*x",
       "Ungültiger regulärer Ausdruck: Wiederholer ohne etwas davor, das sich wiederholen ließe an Position "
       "0"},
      {"x{3,2}",
       "Ungültiger regulärer Ausdruck: Zahlen im {}-Wiederholer in falscher Reihenfolge an Position 5"},
  };
  for (const auto& c : cases) {
    Rule bad{c.pattern, "x"};
    bad.regex = true;
    const Dictionary d({bad});
    ASSERT_EQ(d.errors().size(), 1u) << c.pattern;
    EXPECT_EQ(d.errors()[0].message, c.message);
  }
}

struct RulesFile : ::testing::Test {
  TempDir dir;
  fs::path log_file = dir / "protokoll.log";
  void SetUp() override { logging::setup_logging(log_file, "DEBUG"); }
  void TearDown() override { logging::shutdown_logging(); }
  std::string log() { return read_file(log_file); }
};

TEST_F(RulesFile, ABadPatternIsNamedInGermanWithItsPosition) {
  Rule bad{"Name: [abc", "x"};
  bad.regex = true;
  const Dictionary d({bad});
  ASSERT_EQ(d.errors().size(), 1u);
  EXPECT_EQ(d.errors()[0].message,
            "Ungültiger regulärer Ausdruck: fehlende ] nach einer Zeichenklasse an Position 10");
  EXPECT_NE(
      log().find("Wörterbuchregel übersprungen (Name: [abc -> x): fehlende ] nach einer Zeichenklasse an "
                 "Position 10 (missing terminating ] for character class)"),
      std::string::npos)
      << log();
}

TEST_F(RulesFile, ReasonsOfAnUnreadableFileAreGerman) {
  const struct {
    const char* name;
    std::string bytes;  // empty: a link pointing at itself
    const char* reason;
  } cases[] = {
      {"komma.json", "{\"rules\": [\n  {\"pattern\": \"a\", \"replacement\": \"b\"},\n]}",
       "Meldung: Syntaxfehler in Zeile 3, Spalte 1 ([json.exception.parse_error.101] parse error at line 3, "
       "column 1: syntax error while parsing value - unexpected ']'"},
      {"offen.json", "{\"rules\": [", "Meldung: Unerwartetes Ende der Daten in Zeile 1, Spalte 12 ("},
      {"schleife.json", "",
       "Meldung: Datei nicht erreichbar: zu viele Ebenen symbolischer Verknüpfungen (Too many levels of "
       "symbolic links)"},
  };
  for (const auto& c : cases) {
    const fs::path f = dir / c.name;
    if (c.bytes.empty())
      fs::create_symlink(c.name, f);
    else
      write_file(f, c.bytes);
    EXPECT_EQ(Dictionary::load(f).len(), 0u) << c.name;
    const std::string line = "Wörterbuch " + f.string() + " nicht lesbar - es wird ignoriert";
    const auto at = log().find(line);
    ASSERT_NE(at, std::string::npos) << log();
    EXPECT_NE(log().find(c.reason, at), std::string::npos) << c.name << "\n" << log();
  }
}

}  // namespace
}  // namespace wortfang::test
