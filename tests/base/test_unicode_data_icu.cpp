// Our UTF-8 stepping takes malformed input apart exactly as ICU's macros do, which the program used
// before: every text of up to three bytes from the bytes that matter, and random longer ones.
#include <unicode/utf8.h>

#include <gtest/gtest.h>

#include <random>

#include "wortfang/base/unicode_data.h"

using namespace wortfang;

namespace {

// Walks the text forward with ICU's U8_NEXT and ucd::next side by side; each step must give the
// same code point and end at the same offset. It then walks backward from the end with U8_PREV and
// ucd::previous, once for every possible lower bound, with the same two checks.
void expect_same_steps(const std::string& text) {
  const auto* b = reinterpret_cast<const uint8_t*>(text.data());
  const auto len = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < len;) {
    std::size_t ours = static_cast<std::size_t>(i);
    UChar32 c;
    U8_NEXT(b, i, len, c);
    const char32_t mine = ucd::next(text, ours);
    // ICU signals a malformed sequence with a negative value, so both sides map failure to -1
    // before comparing. An ASSERT stops at the first mismatch, since every later offset would
    // differ too.
    ASSERT_EQ(mine == ucd::MALFORMED ? -1 : static_cast<int32_t>(mine), c < 0 ? -1 : c)
        << testing::PrintToString(text);
    ASSERT_EQ(ours, static_cast<std::size_t>(i)) << testing::PrintToString(text);
  }
  for (int32_t start = 0; start < len; ++start) {
    for (int32_t i = len; i > start;) {
      std::size_t ours = static_cast<std::size_t>(i);
      UChar32 c;
      U8_PREV(b, start, i, c);
      const char32_t mine = ucd::previous(text, static_cast<std::size_t>(start), ours);
      ASSERT_EQ(mine == ucd::MALFORMED ? -1 : static_cast<int32_t>(mine), c < 0 ? -1 : c)
          << testing::PrintToString(text) << " from " << start;
      ASSERT_EQ(ours, static_cast<std::size_t>(i)) << testing::PrintToString(text) << " from " << start;
    }
  }
}

}  // namespace

TEST(UnicodeDataAgainstIcu, StepsAsIcuDoes) {
  // Every boundary of the lead and trail ranges.
  const std::vector<unsigned char> bytes{0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                         0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                         0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  for (unsigned char a : bytes) {
    expect_same_steps(std::string(1, static_cast<char>(a)));
    for (unsigned char b : bytes) {
      expect_same_steps({static_cast<char>(a), static_cast<char>(b)});
      for (unsigned char c : bytes) {
        expect_same_steps({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
        // An ASSERT in the helper returns only from the helper, so HasFatalFailure is what ends
        // the whole test at the first failing text instead of repeating thousands of failures.
        if (HasFatalFailure()) return;
      }
    }
  }
  // The fixed seed gives the same texts on every run. Each text is 4 to 8 bytes drawn from the
  // same boundary bytes, so longer chains of lead and trail bytes get covered.
  std::mt19937 random(16);
  for (int n = 0; n < 20000; ++n) {
    std::string text(4 + random() % 5, '\0');
    for (char& ch : text) ch = static_cast<char>(bytes[random() % bytes.size()]);
    expect_same_steps(text);
    if (HasFatalFailure()) return;
  }
}
