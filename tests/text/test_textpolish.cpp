/*
 * Tests sentence_case, which raises the first letter of a text and of each sentence after a
 * recognised sentence end, and ist_satzende, which judges whether the punctuation at a byte
 * position closes a sentence by looking only at what comes before it.
 */
#include <gtest/gtest.h>

#include <string>

#include "wortfang/text/textpolish.h"

using wortfang::textpolish::ist_satzende;
using wortfang::textpolish::sentence_case;

namespace {

struct Case {
  const char* input;
  const char* expected;
};

class SentenceCase : public ::testing::TestWithParam<Case> {};

TEST_P(SentenceCase, GivesExpectedText) {
  EXPECT_EQ(sentence_case(GetParam().input), GetParam().expected) << "input: " << GetParam().input;
}

// A period after a number, after a word holding a digit, after a closing bracket or quote, or
// after a lone letter ends no sentence; after a sentence end only a letter reached over white
// space (a no-break space counts) is raised, and ß becomes SS. "Dr. müller" and "usw. danach" are
// raised.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, SentenceCase,
    ::testing::Values(Case{"das ist gut. und das auch", "Das ist gut. Und das auch"},
                      Case{"am 14. märz kam er", "Am 14. märz kam er"},
                      Case{"er kam, d. h. sofort", "Er kam, d. h. sofort"},
                      Case{"usw. danach", "Usw. Danach"},
                      Case{"Dr. müller", "Dr. Müller"},
                      Case{"Ende... weiter", "Ende... Weiter"},
                      Case{"wirklich?! ja", "Wirklich?! Ja"},
                      Case{"ist das so?\nja", "Ist das so?\nJa"},
                      Case{"ist das so?\r\n\tja", "Ist das so?\r\n\tJa"},
                      Case{"3 äpfel. birnen", "3 Äpfel. Birnen"},
                      Case{"version 2b. dann", "Version 2b. dann"},
                      Case{"Nr. 5. weiter", "Nr. 5. weiter"},
                      Case{"(gut). neu", "(Gut). neu"},
                      Case{"er sagte »gut«. neu", "Er sagte »gut«. neu"},
                      Case{"hallo . welt", "Hallo . Welt"},
                      Case{"gut. »neu", "Gut. »neu"},
                      Case{"x.y gut.neu", "X.y gut.neu"},
                      Case{"gut. 5 äpfel. _a", "Gut. 5 äpfel. _a"},
                      Case{"gut\u2026 weiter", "Gut\u2026 weiter"},
                      Case{"gut.\u00a0weiter", "Gut.\u00a0Weiter"},
                      Case{"Schön. ßig", "Schön. SSig"},
                      Case{"ßo", "SSo"},
                      Case{"„ähm“ ja. öl", "„Ähm“ ja. Öl"},
                      Case{"12. 3! 4?", "12. 3! 4?"},
                      Case{"", ""},
                      Case{"ALLES GROSS. SO", "ALLES GROSS. SO"}));

TEST(SentenceCaseTest, KeepsInvalidBytesAndRaisesAroundThem) {
  // A word holding an invalid byte is no sentence end, so "cd" stays; the byte is kept, and "ef"
  // after "cd." is raised.
  const std::string in = std::string("ab\xff") + ". cd. ef";
  EXPECT_EQ(sentence_case(in), std::string("Ab\xff") + ". cd. Ef");
}

TEST(IstSatzende, LooksOnlyBeforeThePositionAndSkipsWhiteSpace) {
  const std::string t = "es geht z. weiter gut  . x";
  // The position is the byte offset of the period itself: in "Straße." the ß takes two bytes, so
  // the period sits at 7.
  EXPECT_FALSE(ist_satzende(t, t.find("z.") + 1));   // single letter
  EXPECT_TRUE(ist_satzende(t, t.find("  .") + 2));    // "gut" before the blanks
  EXPECT_TRUE(ist_satzende("Straße.", 7));
  EXPECT_FALSE(ist_satzende("14.", 2));
  EXPECT_FALSE(ist_satzende("", 0));
}

}  // namespace
