// UTF-8 decoding never fails: malformed input becomes U+FFFD and nothing is lost around it.
#include "wortfang/base/utf8.h"

#include <gtest/gtest.h>

namespace wortfang {
namespace {

struct Case {
  std::string bytes;
  std::u32string chars;
};

class Utf8 : public ::testing::TestWithParam<Case> {};

TEST_P(Utf8, Decodes) { EXPECT_EQ(utf8_decode(GetParam().bytes), GetParam().chars); }

INSTANTIATE_TEST_SUITE_P(Table, Utf8,
                         ::testing::Values(Case{"Grüße €😀", U"Grüße €😀"}, Case{"", U""},
                                           Case{"a\xff" "b", U"a\uFFFDb"},           // stray byte
                                           Case{"a\xc3", U"a\uFFFD"},                // cut sequence
                                           Case{"\xc0\xaf", U"\uFFFD"},              // overlong
                                           Case{"\xed\xa0\x80x", U"\uFFFDx"},        // surrogate
                                           Case{"\xf4\x90\x80\x80", U"\uFFFD"}));    // past U+10FFFF

TEST(Utf8, EncodesBackToTheSameBytes) {
  const std::string s = "Grüße, 5 € – ok 😀\n";
  EXPECT_EQ(utf8_encode(utf8_decode(s)), s);
  EXPECT_EQ(utf8_clean("a\xff"), "a\xef\xbf\xbd");
}

}  // namespace
}  // namespace wortfang
