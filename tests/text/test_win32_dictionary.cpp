// The replacement dictionary on Windows: PCRE2 patterns over umlauts and letters beyond the BMP,
// and the rules file in a folder whose name the ANSI code page cannot hold, with Windows line ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "wortfang/base/utf8.h"
#include "wortfang/text/dictionary.h"

using namespace wortfang;
namespace fs = std::filesystem;

namespace {

Rule rule(std::string pattern, std::string replacement, bool regex, bool match_case, bool whole_word) {
  Rule r{std::move(pattern), std::move(replacement)};
  r.regex = regex;
  r.match_case = match_case;
  r.whole_word = whole_word;
  return r;
}

TEST(Win32Dictionary, PatternsWorkOnUmlautsAsLetters) {
  struct Case {
    Rule rule;
    const char* input;
    const char* expected;
    int count;
  } cases[] = {
      // \w and word bounds take umlauts and ß as letters, not as boundaries.
      {rule("\\b\\w+ße\\b", "[Gruß]", true, true, false), "Große Grüße, Maße!", "[Gruß] [Gruß], [Gruß]!", 3},
      {rule("Straße", "Weg", false, true, true), "Straße Straßenbahn Hauptstraße",
       "Weg Straßenbahn Hauptstraße", 1},
      // Case folding beyond ASCII, in the pattern and in the adapted replacement.
      {rule("über(all)?", "quer", true, false, true), "ÜBERALL über Übermut", "Quer quer Übermut", 2},
      {rule("ärger", "Freude", false, false, true), "Ärger ÄRGER ärger", "Freude Freude Freude", 3},
      // Named groups and a letter outside the BMP, which is one character to the pattern.
      {rule("(?<wer>Jürgen) (.)", "\\2 \\g<wer>", true, true, false), "Jürgen 😀 lacht", "😀 Jürgen lacht", 1},
      {rule("^.$", "ein Zeichen", true, true, false), "😀", "ein Zeichen", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule.label());
    Dictionary d({c.rule});
    ASSERT_TRUE(d.errors().empty()) << d.errors()[0].message;
    const Applied a = d.apply_counted(c.input);
    EXPECT_EQ(a.text, c.expected);
    EXPECT_EQ(a.count, c.count);
  }
}

TEST(Win32Dictionary, RulesFileInAFolderWithUmlautsAndEmojiRoundTrips) {
  test::TempDir tmp;
  const fs::path file = tmp.path() / path_from_utf8("Jürgen 😀") / path_from_utf8("wörterbuch.json");
  const std::vector<Rule> rules = {rule("(\\d+) Euro", "\\1 €", true, true, false),
                                   rule("Grüße", "Grüße 😀", false, false, true)};
  Dictionary(rules).save(file);
  ASSERT_TRUE(fs::is_regular_file(file));
  const std::string bytes = test::read_file(file);
  // Every line ends in CR LF, so that Notepad shows the file as the program wrote it.
  EXPECT_NE(bytes.find("\r\n"), std::string::npos);
  for (std::size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1))
    EXPECT_EQ(bytes[at - 1], '\r') << "at byte " << at;

  const Dictionary loaded = Dictionary::load(file);
  EXPECT_EQ(loaded.rules(), rules);
  EXPECT_EQ(loaded.path(), file);
  EXPECT_EQ(loaded.apply("12 Euro und grüße"), "12 € und Grüße 😀");
}

}  // namespace
