// The shared text helpers: which characters count as white space, how case maps, and that cuts
// never split a UTF-8 sequence.
#include "wortfang/base/text_helpers.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace wortfang {
namespace {

// NBSP takes two bytes and IDEO and THIN three each; all three are spaces to unicode::trim but not
// to the ASCII helpers. EMOJI is one four-byte character.
const std::string NBSP = "\u00a0", IDEO = "\u3000", THIN = "\u2009", EMOJI = "\xF0\x9F\x8E\xA4";

// Builds the long inputs for the growth and shortening checks; an n of zero or below gives an
// empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct TrimCase {
  std::string text;
  std::string ascii;        // ascii::trim with the default set
  std::string line_breaks;  // ascii::trim(…, BLANKS_AND_LINE_BREAKS)
  std::string blanks;       // ascii::trim(…, BLANKS)
  std::string unicode;      // unicode::trim
};

TEST(TextHelpers, TrimKeepsToItsOwnMeaningOfWhiteSpace) {
  // Read each row across. The default ASCII set strips space, tab, CR, LF, FF and VT.
  // BLANKS_AND_LINE_BREAKS keeps FF and VT. BLANKS also keeps CR and LF, so it strips only space
  // and tab. Only unicode::trim also removes NBSP, IDEO, THIN and 0x1f, and a malformed 0xff byte
  // never stops any of them.
  const std::vector<TrimCase> cases{
      {"", "", "", "", ""},
      {" \t\r\n\f\v", "", "\f\v", "\r\n\f\v", ""},
      {"\v a b \f", "a b", "\v a b \f", "\v a b \f", "a b"},
      {"\n\tWort \r\n", "Wort", "Wort", "\n\tWort \r\n", "Wort"},
      {NBSP + "x" + IDEO, NBSP + "x" + IDEO, NBSP + "x" + IDEO, NBSP + "x" + IDEO, "x"},
      {THIN + " x\x1f", THIN + " x\x1f", THIN + " x\x1f", THIN + " x\x1f", "x"},
      {" ä ö ", "ä ö", "ä ö", "ä ö", "ä ö"},
      {" \xff ", "\xff", "\xff", "\xff", "\xff"},
      {" " + EMOJI + " ", EMOJI, EMOJI, EMOJI, EMOJI},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii::trim(c.text), c.ascii) << c.text;
    EXPECT_EQ(ascii::trim(c.text, ascii::BLANKS_AND_LINE_BREAKS), c.line_breaks) << c.text;
    EXPECT_EQ(ascii::trim(c.text, ascii::BLANKS), c.blanks) << c.text;
    EXPECT_EQ(unicode::trim(c.text), c.unicode) << c.text;
  }
  // The ASCII space set is exactly the blank plus the five codes from tab through carriage return.
  // The loop stops below 127, so incrementing a signed char never overflows.
  for (char c = 1; c < 127; ++c) {
    const bool expected = c == ' ' || (c >= '\t' && c <= '\r');
    EXPECT_EQ(ascii::is_space(c), expected) << int(c);
  }
  EXPECT_FALSE(ascii::is_space('\0'));
  // The byte 0xA0 alone is no space, even though it is the second byte of NBSP.
  EXPECT_FALSE(ascii::is_space('\xa0'));
}

TEST(TextHelpers, CollapseJoinsRunsWithOneBlank) {
  // Every run of the default space set becomes one blank, and runs at either end vanish. Under
  // BLANKS_AND_LINE_BREAKS a vertical tab is ordinary text and stays.
  EXPECT_EQ(ascii::collapse("  a \t\r\n b\v\fc  "), "a b c");
  EXPECT_EQ(ascii::collapse("a\vb", ascii::BLANKS_AND_LINE_BREAKS), "a\vb");
  EXPECT_EQ(ascii::collapse("a" + NBSP + "b"), "a" + NBSP + "b");
  EXPECT_EQ(ascii::collapse(" \t "), "");
  EXPECT_EQ(ascii::collapse(""), "");
}

struct CaseCase {
  std::string text, ascii_lower, ascii_upper, unicode_lower, unicode_upper;
};

TEST(TextHelpers, CaseMappingAsciiAgainstUnicode) {
  // ASCII mapping changes only A–Z and a–z, so umlauts, ß and Greek pass through unchanged.
  // Unicode mapping is full: ß uppercases to SS, a sigma ending a word lowercases to final sigma,
  // and İ lowercases to i followed by a combining dot.
  const std::vector<CaseCase> cases{
      {"", "", "", "", ""},
      {"Mik-09_Z", "mik-09_z", "MIK-09_Z", "mik-09_z", "MIK-09_Z"},
      {"Größe ÄÖÜ", "größe ÄÖÜ", "GRößE ÄÖÜ", "größe äöü", "GRÖSSE ÄÖÜ"},
      {"ΣΊΣΥΦΟΣ", "ΣΊΣΥΦΟΣ", "ΣΊΣΥΦΟΣ", "σίσυφος", "ΣΊΣΥΦΟΣ"},  // final sigma
      {"İ", "İ", "İ", "i\u0307", "İ"},
      {"a\xff"
       "B",
       "a\xff"
       "b",
       "A\xff"
       "B",
       "a\xff"
       "b",
       "A\xff"
       "B"},  // malformed bytes stay
      {EMOJI + "x", EMOJI + "x", EMOJI + "X", EMOJI + "x", EMOJI + "X"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii::lower(c.text), c.ascii_lower) << c.text;
    EXPECT_EQ(ascii::upper(c.text), c.ascii_upper) << c.text;
    EXPECT_EQ(unicode::lower(c.text), c.unicode_lower) << c.text;
    EXPECT_EQ(unicode::upper(c.text), c.unicode_upper) << c.text;
  }
  // Mapping may grow a text past any guess of its size.
  EXPECT_EQ(unicode::upper(repeat("ß", 1000)), repeat("SS", 1000));
  EXPECT_EQ(unicode::lower(repeat("İ", 1000)), repeat("i\u0307", 1000));
  // '@', '[', '`' and '{' sit just outside A–Z and a–z, so they must stay unchanged by both
  // mappings.
  EXPECT_EQ(ascii::lower('@'), '@');
  EXPECT_EQ(ascii::lower('['), '[');
  EXPECT_EQ(ascii::upper('`'), '`');
  EXPECT_EQ(ascii::upper('{'), '{');
  EXPECT_TRUE(ascii::iequals("HTTPS://", "https://"));
  EXPECT_TRUE(ascii::iequals("", ""));
  // iequals folds only ASCII, so Ä and ä differ, and a length difference alone makes the strings
  // unequal. '@' and '`' differ only in the bit that separates upper from lower case, yet they are
  // not equal.
  EXPECT_FALSE(ascii::iequals("Ä", "ä"));
  EXPECT_FALSE(ascii::iequals("ab", "abc"));
  EXPECT_FALSE(ascii::iequals("@", "`"));
}

struct CutCase {
  std::string text;
  std::size_t n;
  std::string chars;  // utf8::cut_chars(text, n)
  std::string bytes;  // utf8::cut_bytes(text, n)
};

TEST(TextHelpers, CutsNeverSplitACharacter) {
  // cut_chars keeps at most n characters; cut_bytes keeps at most n bytes but never ends inside a
  // sequence. Since ä is two bytes, a 5-byte cut of äöü gives äö. Three bytes of EMOJI give
  // nothing, and seven give one EMOJI.
  const std::vector<CutCase> cases{
      {"", 0, "", ""},
      {"", 5, "", ""},
      {"abc", 0, "", ""},
      {"abc", 2, "ab", "ab"},
      {"abc", 3, "abc", "abc"},
      {"abc", 99, "abc", "abc"},
      {"äöü", 1, "ä", ""},  // one byte is inside "ä"
      {"äöü", 2, "äö", "ä"},
      {"äöü", 5, "äöü", "äö"},
      {"äöü", 6, "äöü", "äöü"},
      {EMOJI + EMOJI, 1, EMOJI, ""},
      {EMOJI + EMOJI, 3, EMOJI + EMOJI, ""},
      {EMOJI + EMOJI, 7, EMOJI + EMOJI, EMOJI},
      {"a\x80\x80"
       "b",
       1, "a\x80\x80", ""},  // stray continuation bytes go with what precedes them
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::cut_chars(c.text, c.n), c.chars) << c.text << " " << c.n;
    EXPECT_EQ(utf8::cut_bytes(c.text, c.n), c.bytes) << c.text << " " << c.n;
  }
  EXPECT_EQ(utf8::count_chars(""), 0u);
  // Counting is by characters, not bytes: Grüße, the blank and EMOJI make seven. Continuation
  // bytes with no lead before them count for nothing.
  EXPECT_EQ(utf8::count_chars("Grüße " + EMOJI), 7u);
  EXPECT_EQ(utf8::count_chars("\x80\x80"), 0u);
}

TEST(TextHelpers, ShortenKeepsTheLimitWithTheDots) {
  // The three dots count toward the limit. Eleven ä with limit 10 become seven ä plus "...". A
  // limit below four leaves only the dots, while an empty text stays empty even at limit 0.
  const std::string umlauts = repeat("ä", 10);
  EXPECT_EQ(utf8::shorten_chars(umlauts, 10), umlauts);
  EXPECT_EQ(utf8::shorten_chars(umlauts + "x", 10), repeat("ä", 7) + "...");
  EXPECT_EQ(utf8::shorten_chars(repeat(EMOJI, 5), 4), EMOJI + "...");
  EXPECT_EQ(utf8::shorten_chars("abcd", 3), "...");
  EXPECT_EQ(utf8::shorten_chars("abcd", 0), "...");
  EXPECT_EQ(utf8::shorten_chars("", 0), "");
}

// Untrusted text: dropped where it is shown, typed or stored; escaped where a message quotes it.
TEST(TextHelpers, ControlCharactersAreDroppedOrEscaped) {
  const struct {
    std::string text;
    std::string without;  // utf8::without_controls
    std::string escaped;  // utf8::escaped
  } cases[] = {
      {"\x1b[31mrot\x1b[0m", "[31mrot[0m", "\\x1b[31mrot\\x1b[0m"},
      {"Klingel\x07 ende\x7f", "Klingel ende", "Klingel\\x07 ende\\x7f"},
      {"a\tb\r\nc\n", "a\tb\r\nc\n", "a\\x09b\\x0d\\x0ac\\x0a"},
      {std::string("nul\0x", 5), "nulx", "nul\\x00x"},
      {"\x01\x1f", "", "\\x01\\x1f"},
      // C1 controls (a single-character CSI among them) and what is just above and below them
      {"\u007e\u0080\u009b31m\u009f\u00a0", "~31m\u00a0", "~\\u0080\\u009b31m\\u009f\u00a0"},
      // malformed: a stray byte, a cut sequence, an overlong slash, a surrogate
      {"\xff\xfe", "\uFFFD\uFFFD", "\\xff\\xfe"},
      {"ab\xe2\x96", "ab\uFFFD", "ab\\xe2\\x96"},
      {"\xc0\xaf", "\uFFFD\uFFFD", "\\xc0\\xaf"},
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD", "\\xed\\xa0\\x80"},
      {"Grüße " + EMOJI + NBSP + "\\x1b", "Grüße " + EMOJI + NBSP + "\\x1b",
       "Grüße " + EMOJI + NBSP + "\\x1b"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::without_controls(c.text), c.without) << c.escaped;
    EXPECT_EQ(utf8::escaped(c.text), c.escaped) << c.escaped;
  }
}

struct JoinCase {
  std::vector<std::string> items;
  std::string separator, joined;
};

TEST(TextHelpers, JoinPutsTheSeparatorOnlyBetweenItems) {
  const std::vector<JoinCase> cases{
      {{}, ", ", ""},
      {{"a"}, ", ", "a"},
      {{"a", "b", "c"}, ", ", "a, b, c"},
      {{"", "b"}, ", ", ", b"},  // an empty item keeps its place
      {{"a", ""}, " oder ", "a oder "},
      {{"ä", "ö"}, "", "äö"},
  };
  // Only neighbouring items get a separator, so an empty item at either end still leaves a
  // separator on its inner side.
  for (const auto& c : cases) EXPECT_EQ(join(c.items, c.separator), c.joined) << c.joined;
  // Views and literals as they stand in tables.
  constexpr std::array<std::string_view, 2> views{"parakeet", "whisper"};
  // The same join takes an array of string_view and an array of C strings as well as a vector of
  // strings.
  EXPECT_EQ(join(views, ", "), "parakeet, whisper");
  EXPECT_EQ(join(std::array{"x", "y"}, "/"), "x/y");
}

}  // namespace
}  // namespace wortfang
