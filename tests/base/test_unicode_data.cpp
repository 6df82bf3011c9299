// The character database behind the text helpers, the same expectations on every system.
#include "wortfang/base/unicode_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace wortfang;

namespace {

// Every step of next() over `text`: (character, bytes taken).
std::vector<std::pair<char32_t, std::size_t>> steps(std::string_view text) {
  std::vector<std::pair<char32_t, std::size_t>> out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t from = i;
    const char32_t c = ucd::next(text, i);
    out.emplace_back(c, i - from);
  }
  return out;
}

constexpr char32_t BAD = ucd::MALFORMED;

}  // namespace

TEST(UnicodeData, StepsThroughUtf8TakingMalformedPartsApart) {
  using Steps = std::vector<std::pair<char32_t, std::size_t>>;
  const std::vector<std::pair<std::string, Steps>> cases{
      {"", {}},
      {"aß€😀", {{U'a', 1}, {U'ß', 2}, {U'€', 3}, {U'😀', 4}}},
      {"\x80", {{BAD, 1}}},                                            // stray trail byte
      {"\xc3", {{BAD, 1}}},                                            // cut at the end
      {"\xe2\x82", {{BAD, 2}}},                                        // longest start taken as one
      {"\xe2\x82x", {{BAD, 2}, {U'x', 1}}},                            // the next character survives
      {"\xc0\xaf", {{BAD, 1}, {BAD, 1}}},                              // overlong two-byte lead
      {"\xe0\x80\x80", {{BAD, 1}, {BAD, 1}, {BAD, 1}}},                // overlong three-byte form
      {"\xed\xa0\x80", {{BAD, 1}, {BAD, 1}, {BAD, 1}}},                // surrogate
      {"\xed\x9f\xbf", {{0xD7FF, 3}}},                                 // just below the surrogates
      {"\xf4\x8f\xbf\xbf", {{0x10FFFF, 4}}},                           // the last code point
      {"\xf4\x90\x80\x80", {{BAD, 1}, {BAD, 1}, {BAD, 1}, {BAD, 1}}},  // past it
      {"\xf5\x80", {{BAD, 1}, {BAD, 1}}},
      {"\xf0\x9f\x98", {{BAD, 3}}},
      {"\xff", {{BAD, 1}}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(steps(text), expected);
    std::size_t i = 0, count = 0;
    while (i < text.size()) ucd::skip(text, i), ++count;
    EXPECT_EQ(count, expected.size());
  }
}

TEST(UnicodeData, StepsBackOnlyOverWholeCharacters) {
  struct Case {
    std::string text;
    std::size_t start;
    char32_t c;
    std::size_t lands;
  };
  const std::vector<Case> cases{
      {"a", 0, U'a', 0},
      {"xß", 0, U'ß', 1},
      {"x€", 0, U'€', 1},
      {"x😀", 0, U'😀', 1},
      {"😀", 1, BAD, 3},             // the lead lies below start
      {"\xc3\xa4\xa4", 0, BAD, 2},  // one trail byte too many
      {"\xe2\x82", 0, BAD, 0},      // cut character, as a whole
      {"a\xf0\x9f\x98", 0, BAD, 1},
      {"\xe2\x82\xac\x80", 0, BAD, 3},  // a trail byte too many after a whole €
      {"\x80\x80\x80\x80", 0, BAD, 3},  // trail bytes only
      {"\xed\xa0\x80", 0, BAD, 2},      // surrogate
      {"a\xc3", 0, BAD, 1},             // a lead byte at the end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    std::size_t i = c.text.size();
    EXPECT_EQ(ucd::previous(c.text, c.start, i), c.c);
    EXPECT_EQ(i, c.lands);
  }
}

TEST(UnicodeData, ClassesOfCharacters) {
  struct Case {
    char32_t c;
    bool space, letter, letter_or_number, digit, upper, lower;
  };
  const std::vector<Case> cases{
      {U' ', true, false, false, false, false, false},
      {U'\t', true, false, false, false, false, false},
      {0x00A0, true, false, false, false, false, false},   // no-break space
      {0x2009, true, false, false, false, false, false},   // thin space
      {0x3000, true, false, false, false, false, false},   // ideographic space
      {0x200B, false, false, false, false, false, false},  // zero width space is none
      {U'a', false, true, true, false, false, true},
      {U'Ä', false, true, true, false, true, false},
      {U'ß', false, true, true, false, false, true},
      {0x1E9E, false, true, true, false, true, false},  // capital sharp s
      {U'Ω', false, true, true, false, true, false},
      {U'字', false, true, true, false, false, false},
      {U'7', false, false, true, true, false, false},
      {0x0663, false, false, true, true, false, false},    // Arabic-Indic three
      {0x00B2, false, false, true, false, false, false},   // superscript two is a number, no digit
      {0x0301, false, false, false, false, false, false},  // combining acute accent
      {U'€', false, false, false, false, false, false},
      {U'-', false, false, false, false, false, false},
      {U'_', false, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.c));
    EXPECT_EQ(ucd::is_white_space(c.c), c.space);
    EXPECT_EQ(ucd::is_letter(c.c), c.letter);
    EXPECT_EQ(ucd::is_letter_or_number(c.c), c.letter_or_number);
    EXPECT_EQ(ucd::is_decimal_digit(c.c), c.digit);
    EXPECT_EQ(ucd::is_upper(c.c), c.upper);
    EXPECT_EQ(ucd::is_lower(c.c), c.lower);
  }
}

TEST(UnicodeData, FullCaseMappingGrowsAndShrinksTexts) {
  struct Case {
    std::string text, upper, lower;
  };
  const std::vector<Case> cases{
      {"ßtraße", "SSTRASSE", "ßtraße"},  // ß at the very start
      {"ẞ", "ẞ", "ß"},
      {"ﬁnden ﬂott", "FINDEN FLOTT", "ﬁnden ﬂott"},
      {"İstanbul", "İSTANBUL", "i\u0307stanbul"},
      {"ΟΔΟΣ ΟΔΟΣ.", "ΟΔΟΣ ΟΔΟΣ.", "οδος οδος."},  // final sigma before a blank and a full stop
      {"ΣΑ", "ΣΑ", "σα"},                          // a sigma that starts a word
      {"Σ", "Σ", "σ"},                             // alone it is no word end
      {"ß\xff"
       "ß",
       "SS\xff"
       "SS",
       "ß\xff"
       "ß"},  // malformed bytes stay where they were
      {"Grüße, 5 € – ok 😀", "GRÜSSE, 5 € – OK 😀", "grüße, 5 € – ok 😀"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ucd::to_upper(c.text), c.upper);
    EXPECT_EQ(ucd::to_lower(c.text), c.lower);
  }
}
