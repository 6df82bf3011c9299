/*
 * Tests the configuration record. It covers where the data folder and file lie depending on
 * APPDATA, XDG_DATA_HOME and HOME, and how path texts with %NAME%, $NAME, ${NAME} and ~ expand. It
 * also covers how Config::load maps TOML values onto typed fields and writes the defaults when the
 * file is missing, and how validate repairs values and returns its notes in a fixed rule order.
 * The fixture points the variables into a fresh folder. Table tests apply a lambda to a default
 * record to get the expected one and compare with ==, and PrintTo shows a failing record as its
 * file text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <variant>

#include <fmt/format.h>

#include "support/test_support.h"
#include "wortfang/config/config.h"
#include "wortfang/update/update.h"

using namespace wortfang;
namespace fs = std::filesystem;

namespace wortfang {
// Failure messages show the record as the file it would save.
void PrintTo(const Config& c, std::ostream* os) { *os << "\n" << render_config(c) << "path = " << c.path; }
}  // namespace wortfang

namespace {

// Every test runs with its own data folder base and home.
struct ConfigTest : ::testing::Test {
  // Declared first because the guards below are built from it.
  test::TempDir dir;
  test::EnvGuard appdata{"APPDATA", (dir / "appdata").string()};
  test::EnvGuard home{"HOME", (dir / "home").string()};
  test::EnvGuard xdg{"XDG_DATA_HOME", (dir / "xdg").string()};

  // Writes the text first, so load parses an existing file instead of writing the defaults.
  Config load_text(const std::string& text) {
    test::write_file(dir / "config.toml", text);
    return Config::load(dir / "config.toml");
  }
  // A default record whose path is the file that load_text uses, so it can be compared with a
  // loaded record.
  Config defaults() const {
    Config c;
    c.path = dir / "config.toml";
    return c;
  }
};

// ---------------------------------------------------------------------------------------------
// Data folder and path texts

TEST_F(ConfigTest, DataFolderBaseFollowsAppdataThenXdgThenHome) {
  // APPDATA comes first: app_dir is APPDATA/Wortfang, and the file lies directly inside it.
  EXPECT_EQ(app_dir(), dir / "appdata" / "Wortfang");
  EXPECT_EQ(config_path(), dir / "appdata" / "Wortfang" / "config.toml");
  {
    // An empty APPDATA counts as absent, so XDG_DATA_HOME is used. A relative XDG_DATA_HOME is
    // ignored just like an unset one, falling back to HOME/.local/share.
    test::EnvGuard empty("APPDATA", "");
    EXPECT_EQ(app_dir(), dir / "xdg" / "Wortfang");
    test::EnvGuard relative("XDG_DATA_HOME", "relative/path");
    EXPECT_EQ(app_dir(), dir / "home" / ".local" / "share" / "Wortfang");
    test::EnvGuard unset("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(app_dir(), dir / "home" / ".local" / "share" / "Wortfang");
  }
  EXPECT_EQ(Config().path, config_path());
}

TEST_F(ConfigTest, DefaultPathTextsUseTheWindowsForm) {
  // Default path texts keep the %APPDATA% placeholder with forward slashes. They are resolved only
  // by expand.
  EXPECT_EQ(default_path({"audio"}), "%APPDATA%/Wortfang/audio");
  EXPECT_EQ(default_path({"logs", "protokoll.log"}), "%APPDATA%/Wortfang/logs/protokoll.log");
  Config c;
  EXPECT_EQ(c.model.cache_dir, "%APPDATA%/Wortfang/models");
  EXPECT_EQ(c.history.database, "%APPDATA%/Wortfang/history.sqlite3");
  EXPECT_EQ(c.dictionary.file, "%APPDATA%/Wortfang/woerterbuch.json");
}

// Variable names match regardless of case, so %appdata% and $wf_foo find Wf_Foo. A $ name ends at
// a character such as the dot. Unknown variables and unfinished forms stay as written, and %%
// gives one %. ~ expands only at the very start, and ~name with an unknown user stays. Backslashes
// become forward slashes everywhere, also around unknown variables.
TEST_F(ConfigTest, ExpandResolvesHomeVariablesAndSeparators) {
  test::EnvGuard foo("Wf_Foo", "bar");
  const std::string a = (dir / "appdata").string(), h = (dir / "home").string();
  struct Case {
    std::string in, out;
  } cases[] = {
      {"%APPDATA%\\Wortfang\\audio", a + "/Wortfang/audio"},
      {"%appdata%/x", a + "/x"},
      {"$APPDATA/x", a + "/x"},
      {"~", h},
      {"~/docs", h + "/docs"},
      {"~\\docs", h + "/docs"},
      {"a/~/b", "a/~/b"},
      {"~no_such_user_wf/x", "~no_such_user_wf/x"},
      {"%WF_FOO%", "bar"},
      {"$wf_foo/x", "bar/x"},
      {"${WF_FOO}x", "barx"},
      {"$WF_FOO.txt", "bar.txt"},
      {"%WF_NOPE%\\a", "%WF_NOPE%/a"},
      {"$WF_NOPE/a", "$WF_NOPE/a"},
      {"${WF_NOPE}", "${WF_NOPE}"},
      {"50%% voll", "50% voll"},
      {"a%b", "a%b"},
      {"${unclosed", "${unclosed"},
      {"$", "$"},
      {"/abs/path", "/abs/path"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(expand(c.in), c.out) << c.in;
}

TEST_F(ConfigTest, ExpandAppdataFallsBackToTheXdgDataHome) {
  test::EnvGuard unset("APPDATA", std::nullopt);
  // With APPDATA unset, %APPDATA% falls back the same way app_dir does: XDG_DATA_HOME, else
  // HOME/.local/share.
  EXPECT_EQ(expand("%APPDATA%\\Wortfang"), (dir / "xdg" / "Wortfang").string());
  test::EnvGuard no_xdg("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(expand("%APPDATA%\\Wortfang"), (dir / "home" / ".local" / "share" / "Wortfang").string());
  EXPECT_EQ(Config().log_file(), app_dir() / "logs" / "protokoll.log");
}

// The accessors expand the stored texts on each call, so changing logging.file changes log_file at
// once. update_url trims the text and falls back to update::KONTAKT_URL when nothing is left.
TEST_F(ConfigTest, DerivedValuesResolveAtEveryAccess) {
  Config c;
  EXPECT_EQ(c.audio_folder(), dir / "appdata" / "Wortfang" / "audio");
  EXPECT_EQ(c.database_file(), dir / "appdata" / "Wortfang" / "history.sqlite3");
  EXPECT_EQ(c.dictionary_file(), dir / "appdata" / "Wortfang" / "woerterbuch.json");
  EXPECT_EQ(c.model_cache(), dir / "appdata" / "Wortfang" / "models");
  c.logging.file = "~/log.txt";
  EXPECT_EQ(c.log_file(), dir / "home" / "log.txt");

  EXPECT_EQ(c.update_url(), update::KONTAKT_URL);
  c.update.url = " \t ";
  EXPECT_EQ(c.update_url(), update::KONTAKT_URL);
  c.update.url = "  https://example.org/a.json \n";
  EXPECT_EQ(c.update_url(), "https://example.org/a.json");
}

// ---------------------------------------------------------------------------------------------
// Loading: missing file, mapping rules

TEST_F(ConfigTest, MissingFileIsWrittenFromTheDefaults) {
  // Loading a missing file in folders that do not exist yet creates them, writes render_config of
  // the defaults and returns the defaults. Loading that file again gives the same record.
  fs::path target = dir / "neu" / "tief" / "config.toml";
  Config c = Config::load(target);
  Config expected;
  expected.path = target;
  EXPECT_EQ(c, expected);
  EXPECT_EQ(test::read_file(target), render_config(expected));
  EXPECT_EQ(Config::load(target), expected);
}

TEST_F(ConfigTest, LoadWithoutPathUsesTheDataFolder) {
  Config c = Config::load();
  EXPECT_EQ(c.path, config_path());
  EXPECT_TRUE(fs::is_regular_file(config_path()));
}

// A lambda that changes nothing means the value is refused and the field keeps its default.
struct ApplyCase {
  const char* toml;
  std::function<void(Config&)> expect;  // applied to a default record
};

// Integers take whole and truncated floats (-2.9 gives -2) and trimmed strings with a sign and
// underscores ('+1_000' gives 1000). They refuse booleans, decimal strings, inf, nan, values past
// the long long range, arrays and dates. Floats take integers, booleans (true gives 1.0) and
// trimmed decimal or exponent strings, but not 'inf' or hex strings. Truth values follow emptiness
// and zero: 'no' and 'false' are non-empty and give true, while 0, 0.0, '', [] and {} give false.
TEST_F(ConfigTest, ValuesAreConvertedByTheFieldType) {
  const ApplyCase cases[] = {
      // integers
      {"[audio]\nsamplerate = 44100.0", [](Config& c) { c.audio.samplerate = 44100; }},
      {"[audio]\nsamplerate = ' 48000 '", [](Config& c) { c.audio.samplerate = 48000; }},
      {"[output]\npaste_delay_ms = true", [](Config&) {}},
      {"[output]\npaste_delay_ms = -2.9", [](Config& c) { c.output.paste_delay_ms = -2; }},
      {"[output]\npaste_delay_ms = 2.9", [](Config& c) { c.output.paste_delay_ms = 2; }},
      {"[output]\npaste_delay_ms = '+1_000'", [](Config& c) { c.output.paste_delay_ms = 1000; }},
      {"[output]\npaste_delay_ms = '2.5'", [](Config&) {}},
      {"[output]\npaste_delay_ms = 'viel'", [](Config&) {}},
      {"[output]\npaste_delay_ms = inf", [](Config&) {}},
      {"[output]\npaste_delay_ms = nan", [](Config&) {}},
      {"[output]\npaste_delay_ms = 1e300", [](Config&) {}},
      {"[output]\npaste_delay_ms = '99999999999999999999'", [](Config&) {}},
      {"[output]\npaste_delay_ms = [1]", [](Config&) {}},
      {"[output]\npaste_delay_ms = 2025-03-01", [](Config&) {}},
      // numbers
      {"[audio]\nsilence_peak = 1", [](Config& c) { c.audio.silence_peak = 1.0; }},
      {"[audio]\nsilence_peak = true", [](Config& c) { c.audio.silence_peak = 1.0; }},
      {"[audio]\nsilence_peak = ' 0.25 '", [](Config& c) { c.audio.silence_peak = 0.25; }},
      {"[audio]\nsilence_peak = '5e-3'", [](Config& c) { c.audio.silence_peak = 0.005; }},
      {"[audio]\nsilence_peak = 'leise'", [](Config&) {}},
      {"[audio]\nsilence_peak = 'inf'", [](Config&) {}},
      {"[audio]\nsilence_peak = '0x10'", [](Config&) {}},
      {"[audio]\nsilence_peak = [0.1]", [](Config&) {}},
      // truth values
      {"[audio]\nkeep_audio = 'no'", [](Config& c) { c.audio.keep_audio = true; }},
      {"[audio]\nkeep_audio = 'false'", [](Config& c) { c.audio.keep_audio = true; }},
      {"[audio]\nkeep_audio = [0]", [](Config& c) { c.audio.keep_audio = true; }},
      {"[audio]\nkeep_audio = 2025-03-01", [](Config& c) { c.audio.keep_audio = true; }},
      {"[hotkey]\nno_repeat = 0", [](Config& c) { c.hotkey.no_repeat = false; }},
      {"[hotkey]\nno_repeat = 0.0", [](Config& c) { c.hotkey.no_repeat = false; }},
      {"[hotkey]\nno_repeat = ''", [](Config& c) { c.hotkey.no_repeat = false; }},
      {"[hotkey]\nno_repeat = []", [](Config& c) { c.hotkey.no_repeat = false; }},
      {"[hotkey]\nno_repeat = {}", [](Config& c) { c.hotkey.no_repeat = false; }},
      // lists
      {"[hotkey]\nmodifiers = ['Ctrl', 'SHIFT']", [](Config& c) { c.hotkey.modifiers = {"ctrl", "shift"}; }},
      {"[hotkey]\nmodifiers = { Shift = 1, win = 0 }", [](Config& c) { c.hotkey.modifiers = {"shift", "win"}; }},
      {"[hotkey]\nmodifiers = ['win', true]", [](Config& c) { c.hotkey.modifiers = {"win"}; }},
      {"[hotkey]\nmodifiers = []", [](Config& c) { c.hotkey.modifiers = {}; }},
      // texts
      {"[update]\nlast_check = 2025-03-01", [](Config& c) { c.update.last_check = "2025-03-01"; }},
      {"[update]\nlast_check = 2025-03-01T10:20:30", [](Config& c) { c.update.last_check = "2025-03-01T10:20:30"; }},
      {"[hotkey]\nkey = 5", [](Config& c) { c.hotkey.key = "5"; }},
      {"[hotkey]\nkey = true", [](Config& c) { c.hotkey.key = "true"; }},
      {"[audio]\ndevice = 1.5", [](Config& c) { c.audio.device = "1.5"; }},
      {"[update]\nurl = [1, 'a']", [](Config& c) { c.update.url = "[1, 'a']"; }},
      // what is not a field or not a table is ignored
      {"[audio]\nkey = 'f9'", [](Config&) {}},
      {"[unbekannt]\nsamplerate = 8000", [](Config&) {}},
      {"audio = 8000", [](Config&) {}},
      {"audio = [ { samplerate = 8000 } ]", [](Config&) {}},
      {"[[audio]]\nsamplerate = 8000", [](Config&) {}},
      {"[audio]", [](Config&) {}},
      // validation runs after mapping
      {"[model]\nengine = 'Whisper'", [](Config& c) { c.model.engine = "whisper"; }},
      {"[logging]\nlevel = 'debug'", [](Config& c) { c.logging.level = "DEBUG"; }},
  };
  // Lists are lowercased, a table yields its keys in order, and non-string items are dropped. Text
  // fields keep dates as written and turn other values into their text. Keys foreign to the table,
  // unknown tables, top-level values and arrays of tables change nothing.
  for (const auto& k : cases) {
    Config expected = defaults();
    k.expect(expected);
    EXPECT_EQ(load_text(k.toml), expected) << k.toml;
  }
}

// ---------------------------------------------------------------------------------------------
// Repair rules

struct RepairCase {
  const char* name;
  // Turns a default record into the input for validate.
  std::function<void(Config&)> given;
  std::function<void(Config&)> repaired;  // applied to the given record
  std::vector<std::string> notes;
};

// When max_seconds is not above min_seconds, it becomes min_seconds + 60 with a note, so 45 and 30
// give 105. A negative or NaN min_seconds silently becomes 0 first, so -3 and 0 give 0 and 60.
// Unknown modifiers are dropped with a note, and a list left empty becomes ctrl, alt, while an
// empty list as given stays. engine is lowercased but not trimmed, and device must match exactly.
TEST_F(ConfigTest, ValidateRepairsWithTheExactNotes) {
  const std::string MAX = "max_seconds muss größer als min_seconds sein.";
  const std::string MODS = "Unbekannte Hotkey-Modifikatoren entfernt.";
  const std::string ENGINE = "model.engine unbekannt, parakeet gesetzt (möglich: parakeet, whisper).";
  const std::string PREF = "model.preference unbekannt, entfernt (möglich: schnell, ausgewogen, genau).";
  const std::string MODE = "output.paste_mode unbekannt, shortcut gesetzt (möglich: shortcut, typing).";
  const std::string RATE = "Ungültige Abtastrate, 16000 Hz gesetzt.";
  const std::string DEVICE = "model.device unbekannt, auto gesetzt.";
  const RepairCase cases[] = {
      {"negative min, zero max",
       [](Config& c) { c.audio.min_seconds = -3, c.audio.max_seconds = 0; },
       [](Config& c) { c.audio.min_seconds = 0.0, c.audio.max_seconds = 60.0; }, {MAX}},
      {"max below min",
       [](Config& c) { c.audio.min_seconds = 45, c.audio.max_seconds = 30; },
       [](Config& c) { c.audio.min_seconds = 45, c.audio.max_seconds = 105.0; }, {MAX}},
      {"max equal min",
       [](Config& c) { c.audio.min_seconds = 2, c.audio.max_seconds = 2; },
       [](Config& c) { c.audio.min_seconds = 2, c.audio.max_seconds = 62.0; }, {MAX}},
      {"min not a number",
       [](Config& c) { c.audio.min_seconds = std::nan(""); },
       [](Config& c) { c.audio.min_seconds = 0.0; }, {}},
      {"modifier case kept", [](Config& c) { c.hotkey.modifiers = {"alt", "alt", "win"}; }, [](Config&) {}, {}},
      {"unknown modifier dropped",
       [](Config& c) { c.hotkey.modifiers = {"ctrl", "hyper"}; },
       [](Config& c) { c.hotkey.modifiers = {"ctrl"}; }, {MODS}},
      {"only unknown modifiers",
       [](Config& c) { c.hotkey.modifiers = {"hyper"}; },
       [](Config& c) { c.hotkey.modifiers = {"ctrl", "alt"}; }, {MODS}},
      {"no modifiers", [](Config& c) { c.hotkey.modifiers = {}; }, [](Config&) {}, {}},
      {"engine upper case",
       [](Config& c) { c.model.engine = "Whisper"; },
       [](Config& c) { c.model.engine = "whisper"; }, {}},
      {"engine is not trimmed",
       [](Config& c) { c.model.engine = " whisper"; },
       [](Config& c) { c.model.engine = "parakeet"; }, {ENGINE}},
      {"paste mode trimmed",
       [](Config& c) { c.output.paste_mode = " Typing "; },
       [](Config& c) { c.output.paste_mode = "typing"; }, {}},
      {"paste mode unknown",
       [](Config& c) { c.output.paste_mode = "paste"; },
       [](Config& c) { c.output.paste_mode = "shortcut"; }, {MODE}},
      {"preference normalised",
       [](Config& c) { c.model.preference = " Genau "; },
       [](Config& c) { c.model.preference = "genau"; }, {}},
      {"preference blank", [](Config& c) { c.model.preference = "  "; }, [](Config& c) { c.model.preference = ""; }, {}},
      {"preference unknown",
       [](Config& c) { c.model.preference = "turbo"; },
       [](Config& c) { c.model.preference = ""; }, {PREF}},
      {"device exact only",
       [](Config& c) { c.model.device = "CUDA"; },
       [](Config& c) { c.model.device = "auto"; }, {DEVICE}},
      {"level lower case",
       [](Config& c) { c.logging.level = "warning"; },
       [](Config& c) { c.logging.level = "WARNING"; }, {}},
      {"level unknown", [](Config& c) { c.logging.level = "verbose"; }, [](Config& c) { c.logging.level = "INFO"; }, {}},
      {"sample rate unknown",
       [](Config& c) { c.audio.samplerate = 12000; },
       [](Config& c) { c.audio.samplerate = 16000; }, {RATE}},
      {"lower bounds",
       [](Config& c) {
         c.logging.max_bytes = 1000, c.logging.backup_count = 0, c.history.max_entries = -5;
         c.model.beam_size = 0, c.model.cpu_threads = -1, c.model.unload_after_seconds = -10;
       },
       [](Config& c) {
         c.logging.max_bytes = 16384, c.logging.backup_count = 1, c.history.max_entries = 0;
         c.model.beam_size = 1, c.model.cpu_threads = 0, c.model.unload_after_seconds = 0;
       },
       {}},
      {"notes in rule order",
       [](Config& c) {
         // The fields are set in a different order from the notes, so the notes follow the rules,
         // not the fields. max_seconds -1 against min_seconds 0 becomes 61.
         c.model.device = "gpu", c.output.paste_mode = "x", c.model.preference = "x", c.model.engine = "x";
         c.audio.max_seconds = -1, c.audio.samplerate = 1, c.hotkey.modifiers = {"x"};
       },
       [](Config& c) {
         c.model.device = "auto", c.output.paste_mode = "shortcut", c.model.preference = "", c.model.engine = "parakeet";
         c.audio.max_seconds = 61.0, c.audio.samplerate = 16000, c.hotkey.modifiers = {"ctrl", "alt"};
       },
       {MODS, RATE, MAX, ENGINE, PREF, MODE, DEVICE}},
      {"upper bounds in rule order",
       [](Config& c) {
         // Every field lies past its upper bound, and the clamp notes still come in the fixed rule
         // order.
         c.history.max_entries = 1LL << 40, c.logging.backup_count = 1000, c.logging.max_bytes = 1LL << 62;
         c.model.unload_after_seconds = 1 << 30, c.model.cpu_threads = 999, c.model.beam_size = 99;
         c.output.paste_delay_ms = 86400000, c.audio.silence_peak = 2.0, c.audio.max_seconds = 1e9;
       },
       [](Config& c) {
         c.history.max_entries = 1000000000, c.logging.backup_count = 100, c.logging.max_bytes = 1LL << 30;
         c.model.unload_after_seconds = 14400, c.model.cpu_threads = 256, c.model.beam_size = 10;
         c.output.paste_delay_ms = 2000, c.audio.silence_peak = 1.0, c.audio.max_seconds = 7200.0;
       },
       {"audio.max_seconds zu groß, 7200 gesetzt.", "audio.silence_peak zu groß, 1 gesetzt.",
        "output.paste_delay_ms zu groß, 2000 gesetzt.", "model.beam_size zu groß, 10 gesetzt.",
        "model.cpu_threads zu groß, 256 gesetzt.", "model.unload_after_seconds zu groß, 14400 gesetzt.",
        "logging.max_bytes zu groß, 1073741824 gesetzt.", "logging.backup_count zu groß, 100 gesetzt.",
        "history.max_entries zu groß, 1000000000 gesetzt."}},
  };
  // validate changes c itself, so afterwards c must equal the given record with the repairs
  // applied.
  for (const auto& k : cases) {
    Config c;
    k.given(c);
    Config expected = c;
    k.repaired(expected);
    EXPECT_EQ(c.validate(), k.notes) << k.name;
    EXPECT_EQ(c, expected) << k.name;
  }
}

// Every number of the record has an upper bound: at the bound it stays without a note, past it
// (also far past it, and infinity where a float is allowed) it becomes the bound with a note.
TEST_F(ConfigTest, EveryNumberHasAnUpperBound) {
  using Floating = double& (*)(Config&);
  using Whole = long long& (*)(Config&);
  // Captureless lambdas convert to the function pointers held in the variant, which tells float
  // fields from whole ones.
  struct Field {
    const char* key;
    double bound;
    double past;  // the smallest step past the bound this field can hold
    std::variant<Floating, Whole> field;
  };
  // min_seconds stops at 7140, which is 60 below the 7200 bound of max_seconds.
  const Field fields[] = {
      {"audio.min_seconds", 7140.0, 7140.5,
       Floating([](Config& c) -> double& { return c.audio.min_seconds; })},
      {"audio.max_seconds", 7200.0, 7200.5,
       Floating([](Config& c) -> double& { return c.audio.max_seconds; })},
      {"audio.silence_peak", 1.0, 1.001, Floating([](Config& c) -> double& { return c.audio.silence_peak; })},
      {"model.beam_size", 10, 11, Whole([](Config& c) -> long long& { return c.model.beam_size; })},
      {"model.cpu_threads", 256, 257, Whole([](Config& c) -> long long& { return c.model.cpu_threads; })},
      {"model.unload_after_seconds", 14400, 14401,
       Whole([](Config& c) -> long long& { return c.model.unload_after_seconds; })},
      {"output.paste_delay_ms", 2000, 2001,
       Whole([](Config& c) -> long long& { return c.output.paste_delay_ms; })},
      {"history.max_entries", 1000000000, 1000000001,
       Whole([](Config& c) -> long long& { return c.history.max_entries; })},
      {"logging.max_bytes", 1073741824, 1073741825,
       Whole([](Config& c) -> long long& { return c.logging.max_bytes; })},
      {"logging.backup_count", 100, 101,
       Whole([](Config& c) -> long long& { return c.logging.backup_count; })},
  };
  const double inf = std::numeric_limits<double>::infinity();
  // max_seconds starts at its bound, so that min_seconds can reach its own without a repair of max.
  auto given = [](const Field& f, double v) {
    Config c;
    c.audio.max_seconds = 7200.0;
    // From about 9.2e18 upwards the value saturates to the long long maximum, because converting a
    // larger double is undefined. 1e300 therefore arrives as 9223372036854775807.
    if (auto* whole = std::get_if<Whole>(&f.field))
      (*whole)(c) = v >= 9.2e18 ? std::numeric_limits<long long>::max() : static_cast<long long>(v);
    else
      std::get<Floating>(f.field)(c) = v;
    return c;
  };
  auto value = [](const Field& f, Config& c) {
    // Reads the field back as a double. Every bound here is exact in a double, so == compares
    // exactly.
    if (auto* whole = std::get_if<Whole>(&f.field)) return static_cast<double>((*whole)(c));
    return std::get<Floating>(f.field)(c);
  };
  for (const auto& f : fields) {
    // Each field gets the smallest step past its bound and 1e300, and 5e6 and 2147483647 only
    // where they exceed it. history.max_entries, for example, skips 5e6 but gets 2147483647. Only
    // float fields also get infinity.
    std::vector<double> too_big{f.past, 1e300};
    for (double v : {5e6, 2147483647.0})  // values met in real files, where they lie past this bound
      if (v > f.bound) too_big.push_back(v);
    if (std::holds_alternative<Floating>(f.field)) too_big.push_back(inf);
    // fmt prints the double bound without a trailing .0, so 7140.0 shows as 7140 and 1.0 as 1.
    const std::string note = fmt::format("{} zu groß, {} gesetzt.", f.key, f.bound);
    Config c = given(f, f.bound);
    EXPECT_TRUE(c.validate().empty()) << f.key << " at the bound";
    EXPECT_EQ(value(f, c), f.bound) << f.key;
    for (double v : too_big) {
      Config c = given(f, v);
      EXPECT_EQ(c.validate(), std::vector<std::string>{note}) << f.key << " = " << v;
      EXPECT_EQ(value(f, c), f.bound) << f.key << " = " << v;
    }
  }
}

TEST_F(ConfigTest, NumbersThatAreNotNumbersAreRepaired) {
  Config c;
  // NaN is not clamped but reset to the default 0.002 with an ungültig note, so the record equals
  // a default one again.
  c.audio.silence_peak = std::nan("");
  EXPECT_EQ(c.validate(), std::vector<std::string>{"audio.silence_peak ungültig, 0.002 gesetzt."});
  EXPECT_EQ(c, Config());
  // max_seconds above the bound is repaired after the rule that ties it to min_seconds.
  c.audio.min_seconds = std::numeric_limits<double>::infinity();
  c.audio.max_seconds = 30;
  EXPECT_EQ(c.validate(), (std::vector<std::string>{"audio.min_seconds zu groß, 7140 gesetzt.",
                                                    "max_seconds muss größer als min_seconds sein."}));
  EXPECT_EQ(c.audio.min_seconds, 7140.0);
  EXPECT_EQ(c.audio.max_seconds, 7200.0);
}

// The values from the file that used to hang the log, the worker or the recorder.
TEST_F(ConfigTest, HugeNumbersFromTheFileAreBounded) {
  // backup_count 2147483647 becomes 100 and max_bytes 9223372036854775807 becomes 2^30. A paste
  // delay of 86400000 becomes 2000, an infinite max_seconds becomes 7200, and the string '99999'
  // for cpu_threads becomes 256. Also, 31536000 seconds become 14400 and 10_000_000_000 entries
  // become 1000000000, while silence_peak = nan ends at its default.
  Config c = load_text(
      "[logging]\nbackup_count = 2147483647\nmax_bytes = 9223372036854775807\n"
      "[output]\npaste_delay_ms = 86400000\n"
      "[audio]\nmax_seconds = inf\nsilence_peak = nan\n"
      "[model]\nbeam_size = 1e300\ncpu_threads = '99999'\nunload_after_seconds = 31536000\n"
      "[history]\nmax_entries = 10_000_000_000\n");
  Config expected = defaults();
  expected.logging.backup_count = 100;
  expected.logging.max_bytes = 1LL << 30;
  expected.output.paste_delay_ms = 2000;
  expected.audio.max_seconds = 7200.0;
  expected.model.cpu_threads = 256;
  expected.model.unload_after_seconds = 14400;
  expected.history.max_entries = 1000000000;
  EXPECT_EQ(c, expected);  // beam_size = 1e300 is no whole number and keeps the default
  // A finite 1e300 is clamped to the 7200 bound. -inf is not above min_seconds 0, so it is tied to
  // min_seconds instead.
  EXPECT_EQ(load_text("[audio]\nmax_seconds = 1e300\n").audio.max_seconds, 7200.0);
  EXPECT_EQ(load_text("[audio]\nmax_seconds = -inf\n").audio.max_seconds, 61.0);  // min_seconds + 60
}

// None of the defaults may need a repair or produce a note.
TEST_F(ConfigTest, TheDefaultRecordNeedsNoRepair) {
  Config c;
  EXPECT_TRUE(c.validate().empty());
  EXPECT_EQ(c, Config());
}

}  // namespace
