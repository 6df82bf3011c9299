/*
 * Tests the Dictionary's rule engine and its rules file: how literal and regular-expression rules
 * rewrite text and count replacements, how faulty rules and templates are reported, and how load,
 * save and unloadable handle good, odd and broken JSON files. Apply tests build a Dictionary
 * straight from Rule values. The file tests use a fixture that logs at DEBUG to a file in a fresh
 * temporary folder; each writes its input with write_file, loads or saves, and then checks the
 * rules, the path and the German log lines.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "wortfang/base/logging_setup.h"
#include "wortfang/text/dictionary.h"

using namespace wortfang;
namespace fs = std::filesystem;

namespace {

// Keeps Rule's own flag defaults; the saved JSON of such a rule shows whole_word true, match_case
// false, regex false and enabled true.
Rule literal(std::string pattern, std::string replacement) { return Rule{std::move(pattern), std::move(replacement)}; }

// Unlike literal(), defaults to case-sensitive matching without the whole-word check, so each
// regex case states its own flags.
Rule regex(std::string pattern, std::string replacement, bool match_case = true, bool whole_word = false) {
  Rule r{std::move(pattern), std::move(replacement)};
  r.regex = true;
  r.match_case = match_case;
  r.whole_word = whole_word;
  return r;
}

// One row of the table: the single rule, the text it is applied to, the expected text and the
// replacement count apply_counted must report.
struct ApplyCase {
  Rule rule;
  const char* input;
  const char* expected;
  int count;
};

class ApplyOneRule : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(ApplyOneRule, RewritesAsExpected) {
  const auto& c = GetParam();
  Dictionary d({c.rule});
  // The message is only streamed when the assertion fails, so front() is read only when errors
  // exist.
  ASSERT_TRUE(d.errors().empty()) << d.errors().front().message;
  auto [text, count] = d.apply_counted(c.input);
  EXPECT_EQ(text, c.expected) << "input: " << c.input;
  EXPECT_EQ(count, c.count) << "input: " << c.input;
}

// Literal rules match whole words in any case and raise the replacement's first letter when the
// match starts upper-case ("Ki" gives "Künstliche"); letters, digits, underscores and umlauts next
// to a match block it, and punctuation in a literal pattern or backslashes in its replacement stay
// literal. With regex rules empty matches each count: "x*" on "abxd" matches empty at 0 and 1, "x"
// at 2, empty at 3 and at the end, giving "-a-b--d-" and 5.
INSTANTIATE_TEST_SUITE_P(
    Rules, ApplyOneRule,
    ::testing::Values(
        ApplyCase{literal("chatgpt", "ChatGPT"), "chatgpt hilft", "ChatGPT hilft", 1},
        ApplyCase{literal("chatgpt", "ChatGPT"), "Chatgpt hilft", "ChatGPT hilft", 1},
        ApplyCase{literal("chatgpt", "ChatGPT"), "chatgpts", "chatgpts", 0},
        ApplyCase{literal("ki", "künstliche Intelligenz"), "Ki ist", "Künstliche Intelligenz ist", 1},
        ApplyCase{literal("ki", "künstliche Intelligenz"), "die ki", "die künstliche Intelligenz", 1},
        ApplyCase{literal("ki", "künstliche Intelligenz"), "Kiel ki2 ki_a äki kiä 2ki", "Kiel ki2 ki_a äki kiä 2ki", 0},
        ApplyCase{literal("ki", "künstliche Intelligenz"), "(ki) ki.", "(künstliche Intelligenz) künstliche Intelligenz.", 2},
        ApplyCase{literal("gmbh", "GmbH"), "gmbh und Gmbh", "GmbH und GmbH", 2},
        ApplyCase{literal("z.B.", "zum Beispiel"), "zeBr z.B. zXBX", "zeBr zum Beispiel zXBX", 1},
        ApplyCase{literal("a+b (c)", "x"), "a+b (c) aab c", "x aab c", 1},
        ApplyCase{literal("äpfel", "Birnen"), "ÄPFEL äpfel", "Birnen Birnen", 2},
        ApplyCase{literal("über", "ärger"), "Über über", "Ärger ärger", 2},
        ApplyCase{literal("x", "ßtraße"), "X x", "SStraße ßtraße", 2},
        ApplyCase{literal("Dings", "\\1 und \\n"), "dings", "\\1 und \\n", 1},
        ApplyCase{regex("(\\d+) Euro", "\\1 €"), "5 Euro und 12 Euro", "5 € und 12 €", 2},
        ApplyCase{regex("foo|bar", "X", true, true), "foobar barfoo foo bar", "foobar barfoo X X", 2},
        ApplyCase{regex("(?<=Herr )meier", "Meyer"), "Herr meier, Frau meier", "Herr Meyer, Frau meier", 1},
        ApplyCase{regex("(?P<tag>\\d+)\\.(?P<monat>\\d+)\\.", "\\g<monat>/\\g<tag>"), "am 3.10. dann", "am 10/3 dann", 1},
        ApplyCase{regex("(a)|(b)", "[\\1\\2]"), "ab", "[a][b]", 2},
        ApplyCase{regex("x(y)", "<\\g<0>|\\g<1>>\\t\\\\\\."), "xy", "<xy|y>\t\\\\.", 1},
        ApplyCase{regex("x*", "-"), "abxd", "-a-b--d-", 5},
        ApplyCase{regex("neu(es)?", "alt"), "Neues neues neu", "Neues alt alt", 2},
        ApplyCase{regex("neu(es)?", "alt", false), "Neues neu", "Alt alt", 2},
        ApplyCase{regex("\\w+", "W", true, false), "Ärger_3", "W", 1}));

// Rules run in list order over the output of the ones before: "a" becomes "b", then "c", and the
// count adds both replacements to 2. Empty text gives empty text and a count of 0.
TEST(DictionaryApply, LaterRulesSeeWhatEarlierRulesInserted) {
  Dictionary d({literal("a", "b"), literal("b", "c")});
  auto [text, count] = d.apply_counted("a");
  EXPECT_EQ(text, "c");
  EXPECT_EQ(count, 2);
  EXPECT_EQ(d.apply(""), "");
  EXPECT_EQ(d.apply_counted("").count, 0);
}

TEST(DictionaryApply, TemplateFaultsFailOnlyWhenARuleMatches) {
  // Each of these replacement templates is accepted when the Dictionary is built; the fault only
  // shows as DictionaryError from apply_counted once the pattern matches, while text without a
  // match passes through unchanged.
  for (const char* templ : {"\\7", "\\g<name>", "\\q", "x\\", "\\g<3", "\\0"}) {
    Dictionary d({regex("(eins)", templ)});
    EXPECT_TRUE(d.errors().empty()) << templ;
    EXPECT_EQ(d.apply("zwei drei"), "zwei drei") << templ;
    EXPECT_THROW(d.apply_counted("eins"), DictionaryError) << templ;
  }
}

TEST(DictionaryApply, RunawayPatternFailsThatApplyInsteadOfStalling) {
  // The nested quantifier against forty a's followed by a b makes the search backtrack
  // exponentially; the engine must stop at its step limit and throw with "limit" in the message
  // rather than hang.
  Dictionary d({regex("(a+)+$", "x")});
  const std::string text = std::string(40, 'a') + "b";
  try {
    d.apply_counted(text);
    FAIL() << "no error";
  } catch (const DictionaryError& e) {
    EXPECT_NE(std::string(e.what()).find("limit"), std::string::npos) << e.what();
  }
  EXPECT_EQ(d.apply("aaa"), "x");  // the same rule still works on ordinary text
}

// The replacement's first letter is raised only when the matched text begins with an upper-case
// letter; it is never lowered, and a leading digit or an empty string on either side leaves the
// replacement as it is.
TEST(AdaptCase, OnlyEverRaisesTheFirstLetter) {
  EXPECT_EQ(adapt_case("Ki", "künstlich"), "Künstlich");
  EXPECT_EQ(adapt_case("ki", "Künstlich"), "Künstlich");
  EXPECT_EQ(adapt_case("ki", "künstlich"), "künstlich");
  EXPECT_EQ(adapt_case("Ä", "ölig"), "Ölig");
  EXPECT_EQ(adapt_case("3a", "x"), "x");
  EXPECT_EQ(adapt_case("A", "1x"), "1x");
  EXPECT_EQ(adapt_case("", "x"), "x");
  EXPECT_EQ(adapt_case("A", ""), "");
}

struct DictionaryFiles : ::testing::Test {
  test::TempDir dir;
  fs::path log_file = dir / "protokoll.log";
  // TearDown runs before the members are destroyed, so logging is shut down before TempDir removes
  // the folder holding the log.
  void SetUp() override { logging::setup_logging(log_file, "DEBUG"); }
  void TearDown() override { logging::shutdown_logging(); }
  std::string log() { return test::read_file(log_file); }
};

TEST_F(DictionaryFiles, CompileErrorsNameTheRuleAndLeaveItOut) {
  Rule disabled_bad = regex("(", "x");
  disabled_bad.enabled = false;
  // An empty pattern and a broken regex give one error each; the disabled broken regex is not
  // compiled and adds none. len() counts all four rules, active_count() only "ok", and only the
  // broken regex is logged as a warning.
  Dictionary d({Rule{"", "leer"}, regex("(", "x"), disabled_bad, literal("ok", "OK")});
  ASSERT_EQ(d.errors().size(), 2u);
  EXPECT_EQ(d.errors()[0].message, "Leeres Suchmuster.");
  EXPECT_TRUE(d.errors()[1].message.starts_with("Ungültiger regulärer Ausdruck: ")) << d.errors()[1].message;
  EXPECT_EQ(d.errors()[1].rule, regex("(", "x"));
  EXPECT_EQ(d.len(), 4u);
  EXPECT_EQ(d.active_count(), 1u);
  EXPECT_EQ(d.apply("ok ("), "OK (");
  EXPECT_NE(log().find("WARNING  [MainThread] wortfang.dictionary: Wörterbuchregel übersprungen (( -> x): "),
            std::string::npos)
      << log();
  EXPECT_EQ(log().find("Leeres"), std::string::npos);
}

TEST_F(DictionaryFiles, UnbalancedParenthesisIsNotHiddenByTheWordChecks) {
  // Wrapped in a group of its own, "a)(b" would read as the balanced "(a)(b)"; with whole_word set
  // the rule must still count as an error and stay inactive.
  Dictionary d({regex("a)(b", "x", true, true)});
  EXPECT_EQ(d.active_count(), 0u);
  EXPECT_EQ(d.errors().size(), 1u);
}

TEST_F(DictionaryFiles, SaveWritesTheExactFormatAndLoadReadsItBack) {
  Rule off = regex("[", "y", false, true);
  off.enabled = false;
  // The target lies in a subfolder that does not exist yet, and the replacement holds a quote and
  // a trailing backslash so the JSON escaping is checked.
  Dictionary d({literal("straße", "Straße \"A\"\\"), off}, dir / "sub" / "woerterbuch.json");
  const fs::path written = d.save();
  EXPECT_EQ(written, dir / "sub" / "woerterbuch.json");
  EXPECT_FALSE(fs::exists(dir / "sub" / "woerterbuch.json.tmp"));
  // Two-space indent, one field per line in the order pattern, replacement, whole_word,
  // match_case, regex, enabled, and a final newline.
  const std::string expected =
      "{\n"
      "  \"version\": 1,\n"
      "  \"rules\": [\n"
      "    {\n"
      "      \"pattern\": \"straße\",\n"
      "      \"replacement\": \"Straße \\\"A\\\"\\\\\",\n"
      "      \"whole_word\": true,\n"
      "      \"match_case\": false,\n"
      "      \"regex\": false,\n"
      "      \"enabled\": true\n"
      "    },\n"
      "    {\n"
      "      \"pattern\": \"[\",\n"
      "      \"replacement\": \"y\",\n"
      "      \"whole_word\": true,\n"
      "      \"match_case\": false,\n"
      "      \"regex\": true,\n"
      "      \"enabled\": false\n"
      "    }\n"
      "  ]\n"
      "}\n";
  EXPECT_EQ(test::read_file(written), expected);
  Dictionary back = Dictionary::load(written);
  EXPECT_EQ(back.rules(), d.rules());
  EXPECT_TRUE(back.errors().empty());
  EXPECT_NE(log().find("Wörterbuch geladen: 2 Regel(n) aus " + written.string()), std::string::npos) << log();
}

TEST_F(DictionaryFiles, EmptyListIsWrittenOnOneLineAndPathIsRequired) {
  // A default Dictionary has no path, so save() without one throws; save(target) writes there and
  // makes target the Dictionary's path.
  Dictionary none;
  EXPECT_THROW(none.save(), std::invalid_argument);
  const fs::path target = dir / "leer.json";
  EXPECT_EQ(none.save(target), target);
  EXPECT_EQ(none.path(), target);
  EXPECT_EQ(test::read_file(target), "{\n  \"version\": 1,\n  \"rules\": []\n}\n");
}

TEST_F(DictionaryFiles, SaveIntoAFolderThatIsAFileFailsAndKeepsTheOldFile) {
  test::write_file(dir / "blocker", "x");
  Dictionary d({literal("a", "b")});
  EXPECT_THROW(d.save(dir / "blocker" / "w.json"), fs::filesystem_error);
  EXPECT_EQ(test::read_file(dir / "blocker"), "x");
}

TEST_F(DictionaryFiles, LoadIsTolerantOfElementsAndFlags) {
  const fs::path f = dir / "w.json";
  test::write_file(f, R"([
    {"pattern": "  eins  ", "replacement": " 1 ", "match_case": 0, "whole_word": "", "regex": [], "enabled": {"x": 1}},
    {"pattern": "   ", "replacement": "weg"},
    "kein Objekt", 5, null,
    {"pattern": 42, "replacement": true, "whole_word": null, "enabled": "ja", "extra": 1},
    {"replacement": "ohne Muster"}
  ])");
  // Expected: the pattern is trimmed but the replacement is not; 0, "", [] and null read as false
  // and a non-empty object or string as true; a number or boolean becomes its text; blank or
  // missing patterns and non-object entries are dropped, leaving two rules.
  Dictionary d = Dictionary::load(f);
  ASSERT_EQ(d.len(), 2u);
  EXPECT_EQ(d.rules()[0], (Rule{"eins", " 1 ", false, false, false, true}));
  EXPECT_EQ(d.rules()[1], (Rule{"42", "true", false, false, false, true}));
  EXPECT_EQ(d.path(), f);
}

TEST_F(DictionaryFiles, BrokenFilesGiveAnEmptyDictionaryWithTheirLogLine) {
  struct Broken {
    const char* name;
    std::string bytes;
    const char* line;
  };
  std::mt19937 rng(7);
  std::string noise(4096, '\0');
  for (auto& ch : noise) ch = static_cast<char>(rng());
  // A trailing comma, two byte-order marks, noise and a Latin-1 byte are unreadable (ERROR); an
  // object without "rules" and a bare number are ignored with a WARNING. Lines without the level
  // prefix check only the text.
  const std::vector<Broken> cases{
      {"comma.json", "{\"rules\": [{\"pattern\": \"a\", \"replacement\": \"b\"},]}",
       "ERROR    [MainThread] wortfang.dictionary: Wörterbuch {} nicht lesbar - es wird ignoriert"},
      {"bom2.json", "\xEF\xBB\xBF\xEF\xBB\xBF[]", "Wörterbuch {} nicht lesbar - es wird ignoriert"},
      {"noise.json", noise, "ERROR    [MainThread] wortfang.dictionary: Wörterbuch {} nicht lesbar - es wird ignoriert"},
      {"latin1.json", "[{\"pattern\": \"\xE4\", \"replacement\": \"x\"}]", "Wörterbuch {} nicht lesbar - es wird ignoriert"},
      {"norules.json", "{\"version\": 1}", "WARNING  [MainThread] wortfang.dictionary: Wörterbuch {} hat kein Regelfeld - es wird ignoriert"},
      {"scalar.json", "17", "Wörterbuch {} hat kein Regelfeld - es wird ignoriert"},
  };
  for (const auto& c : cases) {
    const fs::path f = dir / c.name;
    test::write_file(f, c.bytes);
    Dictionary d = Dictionary::load(f);
    EXPECT_EQ(d.len(), 0u) << c.name;
    EXPECT_EQ(d.path(), f) << c.name;
    EXPECT_EQ(d.apply("alles bleibt"), "alles bleibt");
    std::string line = c.line;
    line.replace(line.find("{}"), 2, f.string());
    EXPECT_NE(log().find(line), std::string::npos) << c.name << "\n" << log();
    EXPECT_EQ(test::read_file(f), c.bytes) << "load must not touch " << c.name;
    EXPECT_TRUE(Dictionary::unloadable(f)) << c.name;
  }
}

// Editors on Windows start UTF-8 files with a byte-order mark; the rules behind it count.
TEST_F(DictionaryFiles, AByteOrderMarkIsSkippedAndOnlyFilesThatDoNotLoadCountAsUnloadable) {
  // A single leading byte-order mark is skipped. unloadable() is false for a missing file and for
  // an empty list after the mark, but true for a file holding nothing but the mark.
  const fs::path f = dir / "bom.json";
  test::write_file(f, "\xEF\xBB\xBF{\"rules\": [{\"pattern\": \"ki\", \"replacement\": \"KI\"}]}");
  const Dictionary d = Dictionary::load(f);
  ASSERT_EQ(d.len(), 1u) << log();
  EXPECT_EQ(d.apply("die ki"), "die KI");
  EXPECT_FALSE(Dictionary::unloadable(f));
  EXPECT_FALSE(Dictionary::unloadable(dir / "fehlt.json"));
  test::write_file(dir / "leer.json", "\xEF\xBB\xBF[]");
  EXPECT_FALSE(Dictionary::unloadable(dir / "leer.json"));
  test::write_file(dir / "nur_bom.json", "\xEF\xBB\xBF");
  EXPECT_TRUE(Dictionary::unloadable(dir / "nur_bom.json"));
}

TEST_F(DictionaryFiles, WindowsLineEndsStillLoad) {
  const fs::path f = dir / "windows.json";
  test::write_file(f,
                   "{\r\n  \"version\": 1,\r\n  \"rules\": [\r\n    {\r\n      \"pattern\": \"ki\",\r\n"
                   "      \"replacement\": \"KI\"\r\n    }\r\n  ]\r\n}\r\n");
  Dictionary d = Dictionary::load(f);
  ASSERT_EQ(d.len(), 1u);
  EXPECT_EQ(d.rules()[0], literal("ki", "KI"));
}

// Arrays and objects nested too deep would overflow the stack in the parser or when a value is
// turned into text; such a file is an unreadable one. Brackets inside texts do not count.
TEST_F(DictionaryFiles, DeepNestingIsAnUnreadableFile) {
  // For example, nested(3) gives "[[[1]]]" and nested_objects(2) gives {"a": {"a": 1}}.
  auto nested = [](int depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); };
  auto nested_objects = [](int depth) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) open += "{\"a\": ", close += "}";
    return open + "1" + close;
  };
  // The rule list and the rule object take two of the 64 levels.
  const std::string at_limit = nested(62);
  struct Case {
    const char* name;
    std::string bytes;
    bool loads;
  };
  // 62 levels plus the list and the rule object make 64 and load, while 63 is one past. The very
  // deep and the unclosed inputs check that parsing stops at the limit; brackets inside a string,
  // around an escaped quote, add no depth.
  const std::vector<Case> cases{
      {"pattern_at_limit.json", "[{\"pattern\": " + at_limit + ", \"replacement\": \"x\"}]", true},
      {"pattern_past_limit.json", "[{\"pattern\": " + nested(63) + ", \"replacement\": \"x\"}]", false},
      {"pattern_deep.json", "[{\"pattern\": " + nested(200000) + ", \"replacement\": \"x\"}]", false},
      {"replacement_deep.json", "[{\"pattern\": \"a\", \"replacement\": " + nested(200000) + "}]", false},
      {"objects_deep.json", "{\"rules\": [], \"x\": " + nested_objects(100000) + "}", false},
      {"unclosed_deep.json", std::string(300000, '['), false},
      {"brackets_in_texts.json",
       "[{\"pattern\": \"" + std::string(100, '[') + "\\\"" + std::string(100, '{') +
           "\", \"replacement\": \"x\"}]",
       true},
  };
  for (const auto& c : cases) {
    const fs::path f = dir / c.name;
    test::write_file(f, c.bytes);
    Dictionary d = Dictionary::load(f);
    EXPECT_EQ(d.len(), c.loads ? 1u : 0u) << c.name;
    EXPECT_EQ(
        log().find("Wörterbuch " + f.string() + " nicht lesbar - es wird ignoriert") == std::string::npos,
        c.loads)
        << c.name;
  }
  // A non-string pattern is kept as its compact JSON text, so the nested array comes back exactly
  // as written.
  EXPECT_EQ(Dictionary::load(dir / "pattern_at_limit.json").rules().at(0).pattern, at_limit);
  EXPECT_EQ(Dictionary::load(dir / "brackets_in_texts.json").rules().at(0).pattern,
            std::string(100, '[') + "\"" + std::string(100, '{'));
  EXPECT_NE(log().find("Mehr als 64 Ebenen ineinander verschachtelt"), std::string::npos);
}

TEST_F(DictionaryFiles, ParseErrorOfALongTokenKeepsTheLogShort) {
  const fs::path f = dir / "offen.json";
  // An unterminated string of one MiB; the log must stay under 2000 bytes, so the error cannot
  // quote the whole token.
  test::write_file(f, "[{\"pattern\": \"" + std::string(1 << 20, 'x'));
  EXPECT_EQ(Dictionary::load(f).len(), 0u);
  EXPECT_NE(log().find("nicht lesbar - es wird ignoriert"), std::string::npos);
  EXPECT_LT(log().size(), 2000u);
}

TEST_F(DictionaryFiles, MissingFileAndFolderInsteadOfFile) {
  // A missing file is only a DEBUG note, while a folder in its place is logged as unreadable.
  Dictionary missing = Dictionary::load(dir / "fehlt.json");
  EXPECT_EQ(missing.len(), 0u);
  EXPECT_EQ(missing.path(), dir / "fehlt.json");
  EXPECT_NE(log().find("DEBUG    [MainThread] wortfang.dictionary: Kein Wörterbuch unter " + (dir / "fehlt.json").string()),
            std::string::npos);
  fs::create_directories(dir / "ordner.json");
  EXPECT_EQ(Dictionary::load(dir / "ordner.json").len(), 0u);
  EXPECT_NE(log().find("Wörterbuch " + (dir / "ordner.json").string() + " nicht lesbar"), std::string::npos);
}

TEST_F(DictionaryFiles, OversizedRulesFileIsIgnoredAndLargeListsStillLoad) {
  std::string rules = "[";
  for (int i = 0; i < 10000; ++i) rules += (i ? "," : "") + ("{\"pattern\": \"wort" + std::to_string(i) + "\", \"replacement\": \"W\"}");
  rules += "]";
  const fs::path ok = dir / "viele.json";
  test::write_file(ok, rules);
  Dictionary d = Dictionary::load(ok);
  EXPECT_EQ(d.len(), 10000u);
  // Only whole words that equal a pattern change, so "wort" alone matches none of wort0 to
  // wort9999.
  EXPECT_EQ(d.apply("wort9999 wort5 wort"), "W W wort");

  const fs::path big = dir / "gross.json";
  // A 50 MiB replacement puts the file over the 4 MB limit, and the log line must name that limit.
  test::write_file(big, "[{\"pattern\": \"a\", \"replacement\": \"" + std::string(50 << 20, 'x') + "\"}]");
  EXPECT_EQ(Dictionary::load(big).len(), 0u);
  EXPECT_NE(log().find("Wörterbuch " + big.string() + " nicht lesbar - es wird ignoriert"), std::string::npos);
  EXPECT_NE(log().find("größer als die erlaubten 4 MB"), std::string::npos) << log().substr(0, 2000);
}

}  // namespace
