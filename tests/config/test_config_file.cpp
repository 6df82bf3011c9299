/*
 * Exercises the configuration file from end to end. render_config produces the commented template,
 * Config::save writes it, and Config::load reads it back and repairs what it finds. The fixture
 * points APPDATA into a temporary folder and offers two helpers: load_text writes a text to
 * config.toml and loads it, and defaults gives a default record whose path is that file. The tests
 * cover the exact template layout, value formatting by detail::toml_ and round trips. They also
 * cover saves that overlap or are killed, and German error texts with line and column for
 * malformed, deep, non-UTF-8, huge and mistyped input.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include <toml++/toml.h>

#include "support/test_support.h"
#include "wortfang/config/config.h"
#include "wortfang/base/line_end.h"
#include "wortfang/platform/os_texts.h"

using namespace wortfang;
namespace fs = std::filesystem;

namespace {

// Each test gets a fresh temporary folder, and APPDATA is set to a folder inside it, so %APPDATA%
// in default paths stays within the test's folder.
struct ConfigFileTest : ::testing::Test {
  test::TempDir dir;
  test::EnvGuard appdata{"APPDATA", (dir / "appdata").string()};
  fs::path file = dir / "config.toml";

  // Writes the text unchanged to the fixture's file and loads it, so parse faults reach the test
  // as ConfigError from Config::load.
  Config load_text(const std::string& text) {
    test::write_file(file, text);
    return Config::load(file);
  }
  // A default record that carries the fixture's path. An unchanged file loaded from that path
  // compares equal to it, as the byte-order-mark test relies on.
  Config defaults() const {
    Config c;
    c.path = file;
    return c;
  }
};

// The lines of a written file: each ends with this system's line end, none holds a CR of its own.
std::vector<std::string> split_lines(const std::string& text) {
  const std::string end(wortfang::kLineEnd);
  std::vector<std::string> lines;
  size_t start = 0, found;
  // Splits on the whole system line end. On a CRLF system, a lone CR left inside a line is then
  // caught by the check below.
  while ((found = text.find(end, start)) != std::string::npos) {
    lines.push_back(text.substr(start, found - start));
    EXPECT_EQ(lines.back().find('\r'), std::string::npos) << "stray CR in: " << lines.back();
    start = found + end.size();
  }
  // Text after the last line end means the final line was not terminated; start then stops short
  // of text.size().
  EXPECT_EQ(start, text.size()) << "file must end with a line end";
  return lines;
}

// ---------------------------------------------------------------------------------------------
// The template

TEST_F(ConfigFileTest, DefaultFileHoldsTheDocumentedValues) {
  // The template with comment lines and empty lines removed: every key of each section in file
  // order, with its default value in the written form.
  const std::vector<std::string> expected = {
      "[hotkey]",
      "modifiers = ['ctrl', 'alt']",
      "key = 'space'",
      "no_repeat = true",
      "push_to_talk = true",
      "cancel_with_escape = true",
      "[audio]",
      "device = ''",
      "samplerate = 16000",
      "min_seconds = 1.0",
      "max_seconds = 900.0",
      "silence_peak = 0.002",
      "keep_audio = false",
      "audio_dir = '%APPDATA%/Wortfang/audio'",
      "[model]",
      "engine = 'parakeet'",
      "name = 'small'",
      "preference = ''",
      "language = 'de'",
      "device = 'auto'",
      "compute_type = 'auto'",
      "beam_size = 1",
      "vad_filter = true",
      "cpu_threads = 0",
      "preload = true",
      "unload_after_seconds = 0",
      "auto_download = true",
      "cache_dir = '%APPDATA%/Wortfang/models'",
      "[output]",
      "auto_paste = true",
      "paste_delay_ms = 150",
      "paste_mode = 'shortcut'",
      "trim_text = true",
      "[history]",
      "database = '%APPDATA%/Wortfang/history.sqlite3'",
      "max_entries = 0",
      "[ui]",
      "sounds = true",
      "notifications = true",
      "[logging]",
      "file = '%APPDATA%/Wortfang/logs/protokoll.log'",
      "level = 'INFO'",
      "max_bytes = 1048576",
      "backup_count = 5",
      "[system]",
      "autostart = false",
      "[dictionary]",
      "enabled = true",
      "file = '%APPDATA%/Wortfang/woerterbuch.json'",
      "[update]",
      "enabled = true",
      "url = ''",
      "last_check = ''",
  };
  std::vector<std::string> values;
  // Keeps only lines that are neither empty nor comments. render_config of a default Config is the
  // template a new file gets.
  for (const auto& line : split_lines(render_config(Config())))
    if (!line.empty() && line[0] != '#') values.push_back(line);
  EXPECT_EQ(values, expected);
}

// The comments that name the operating system come from its table, line for line.
TEST_F(ConfigFileTest, CommentsNameTheSystemInUse) {
  const std::string text = render_config(Config());
  const platform::OsTexts& os = platform::OS_TEXTS;
  for (std::string_view block : {os.comment_audio_device, os.comment_silence_peak, os.comment_unload,
                                 os.comment_notifications, os.comment_autostart}) {
    // Table entries separate their lines with \n. Each entry is converted to the system line end
    // and must appear as whole lines, with a line end on both sides.
    const std::string eol(wortfang::kLineEnd);
    std::string lines;
    for (char c : block) lines += c == '\n' ? eol : std::string(1, c);
    EXPECT_NE(text.find(eol + lines + eol), std::string::npos) << block;
  }
#ifndef _WIN32
  // Off Windows, no comment may mention Windows or the Run-Schl text, and the autostart hint must
  // name the desktop entry file.
  EXPECT_EQ(text.find("Windows"), std::string::npos);
  EXPECT_EQ(text.find("Run-Schl"), std::string::npos);
  EXPECT_NE(text.find("Wortfang.desktop"), std::string::npos);
#endif
}

TEST_F(ConfigFileTest, CommentsHeaderAndSpacingFollowTheLayout) {
  std::string text = render_config(Config());
  // The written file must not start with a UTF-8 byte-order mark.
  EXPECT_NE(text.substr(0, 3), "\xEF\xBB\xBF");
  auto lines = split_lines(text);
  ASSERT_GT(lines.size(), 6u);
  // Four header comment lines come first; the first two are fixed. One empty line then precedes
  // the first section head.
  EXPECT_EQ(lines[0], "# Konfiguration von Wortfang");
  EXPECT_EQ(lines[1], "# Pfadangaben dürfen Umgebungsvariablen wie %APPDATA% enthalten.");
  EXPECT_EQ(lines[2].substr(0, 2), "# ");
  EXPECT_EQ(lines[3].substr(0, 2), "# ");
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], "[hotkey]");

  // Comment lines counted above each key; an empty line only before a section head.
  std::string section, layout;
  int comments = 0;
  std::map<std::string, std::string> last_comment;
  // Walks from the first section head and builds a layout string of section:key=count entries,
  // where count is the number of comment lines directly above each key.
  for (size_t i = 5; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l.empty()) {
      ASSERT_LT(i + 1, lines.size());
      // An empty line may only come before a section head, and no comment may be left dangling in
      // front of it.
      EXPECT_EQ(lines[i + 1][0], '[') << "empty line inside a section before: " << lines[i + 1];
      EXPECT_EQ(comments, 0);
    } else if (l[0] == '[') {
      // Strips the brackets from a head such as [audio] to get the section name.
      section = l.substr(1, l.size() - 2);
      layout += "\n" + section + ":";
    } else if (l.rfind("# ", 0) == 0) {
      ++comments;
      // Remembers the latest comment of the section. When a key follows, the comment is copied to
      // section.key so the checks below can see the line right above that key.
      last_comment[section] = l.substr(2);
    } else {
      // The key is taken before the check: if " = " is missing, substr keeps the whole line and
      // the assertion then stops the test.
      std::string key = l.substr(0, l.find(" = "));
      ASSERT_NE(l.find(" = "), std::string::npos) << l;
      layout += " " + key + "=" + std::to_string(comments);
      // Example: [hotkey], then '# Taste: ...', then 'key = ...' gives last_comment["hotkey.key"]
      // = "Taste: ..." and adds " key=1" to the layout.
      if (comments) last_comment[section + "." + key] = last_comment[section];
      comments = 0;
    }
  }
  // A count of 0 means the key follows the previous key with no comment of its own, as audio_dir
  // and every logging key do.
  EXPECT_EQ(layout,
            "\nhotkey: modifiers=1 key=1 no_repeat=1 push_to_talk=4 cancel_with_escape=2"
            "\naudio: device=5 samplerate=1 min_seconds=1 max_seconds=1 silence_peak=4 keep_audio=1 audio_dir=0"
            "\nmodel: engine=11 name=1 preference=3 language=3 device=1 compute_type=1 beam_size=1 vad_filter=1 "
            "cpu_threads=3 preload=1 unload_after_seconds=4 auto_download=1 cache_dir=0"
            "\noutput: auto_paste=1 paste_delay_ms=1 paste_mode=4 trim_text=1"
            "\nhistory: database=0 max_entries=1"
            "\nui: sounds=1 notifications=1"
            "\nlogging: file=0 level=0 max_bytes=0 backup_count=0"
            "\nsystem: autostart=4"
            "\ndictionary: enabled=3 file=0"
            "\nupdate: enabled=6 url=1 last_check=1");
  EXPECT_EQ(last_comment["hotkey.key"], "Taste: space, f1..f24, a..z, 0..9, enter, tab, insert, delete, pause, num0..num9");
  EXPECT_EQ(last_comment["model.name"], "tiny, base, small, medium, large-v3 (auch distil-large-v3 möglich)");
  EXPECT_EQ(last_comment["model.device"], "auto | cpu | cuda   (auto nutzt CUDA nur, wenn es tatsächlich lädt)");
  EXPECT_EQ(last_comment["model.compute_type"], "auto | int8 | int8_float16 | float16 | float32");
  EXPECT_EQ(last_comment["update.url"], "Leer = keine Prüfung, denn eine eingebaute Adresse gibt es nicht. Die Adresse muss https sein.");
  EXPECT_EQ(last_comment["update.last_check"], "Datum der letzten Prüfung; wird vom Programm gesetzt.");
}

// detail::toml_ renders one value as TOML text. The float cases below pin the exact digits, the
// texts pin the choice of quote form, and the last lines cover booleans, integers and lists.
TEST(TomlValueForm, NumbersTextsAndLists) {
  using detail::toml_;
  // Floats keep at most six significant digits (0.1234567 gives 0.123457), and whole values get .0
  // (900.0, 100000.0). 1e15 is still written in fixed form but 1e16 as 1e+16, 4e-7 rounds to 0.0
  // while 1e-05 keeps its exponent, and inf and nan are written bare.
  const std::pair<double, const char*> floats[] = {
      {900.0, "900.0"}, {0.002, "0.002"},   {1e-05, "1e-05"},     {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},         {0.0001, "0.0001"},   {0.1234567, "0.123457"},
      {-2.5, "-2.5"},   {1.0000004, "1.0"}, {4e-7, "0.0"},        {123456.7891234, "123456.789123"},
      {1.5e300, "1.5e+300"},                {0.1, "0.1"},         {100000.0, "100000.0"},
      {std::numeric_limits<double>::infinity(), "inf"},           {std::nan(""), "nan"},
  };
  for (auto [v, text] : floats) EXPECT_EQ(toml_(v), text) << v;

  const std::pair<std::string, std::string> texts[] = {
      {"abc", "'abc'"},
      {"C:\\Daten\\x", "'C:\\Daten\\x'"},
      {"tab\there", "'tab\there'"},
      {"Grüße", "'Grüße'"},
      {"O'Neil", "\"O'Neil\""},
      {"a\nb", "\"a\\nb\""},
      {"q'\"\\", "\"q'\\\"\\\\\""},
      {"'\t\r\b\f", "\"'\\t\\r\\b\\f\""},
      {std::string("\x01", 1), "\"\\u0001\""},
      {"\x7f", "\"\\u007F\""},
  };
  for (const auto& [v, text] : texts) EXPECT_EQ(toml_(v), text) << v;

  // Booleans and 64-bit integers are written bare, and a C string literal is treated as a text.
  // Lists are bracketed and joined with ", ", with each item quoted on its own, so only "it's"
  // uses double quotes.
  EXPECT_EQ(toml_(true), "true");
  EXPECT_EQ(toml_(-42LL), "-42");
  EXPECT_EQ(toml_(1LL << 40), "1099511627776");
  EXPECT_EQ(toml_("x"), "'x'");
  EXPECT_EQ(toml_(std::vector<std::string>{}), "[]");
  EXPECT_EQ(toml_(std::vector<std::string>{"ctrl", "it's"}), "['ctrl', \"it's\"]");
}

// ---------------------------------------------------------------------------------------------
// Saving and loading back

TEST_F(ConfigFileTest, EveryFieldSurvivesSaveAndLoad) {
  // Moves every field away from its default, with duplicate modifiers, a negative delay, both
  // quote kinds, a newline and backslashes in texts. Any field that is dropped or misquoted on
  // saving then makes back differ.
  Config c = defaults();
  c.hotkey.modifiers = {"win", "shift", "win"};
  c.hotkey.key = "f9";
  c.hotkey.no_repeat = c.hotkey.push_to_talk = c.hotkey.cancel_with_escape = false;
  c.audio.device = "Mikrofon (O'Brien \"Pro\") | ALSA";
  c.audio.samplerate = 48000;
  c.audio.min_seconds = 0.5;
  c.audio.max_seconds = 120.125;
  c.audio.silence_peak = 0.000123;
  c.audio.keep_audio = true;
  c.audio.audio_dir = "/daten/aufnahmen mit blank";
  c.model.engine = "whisper";
  c.model.name = "large-v3";
  c.model.language = "auto";
  c.model.device = "cuda";
  c.model.compute_type = "int8_float16";
  c.model.beam_size = 5;
  c.model.vad_filter = c.model.preload = c.model.auto_download = false;
  c.model.cpu_threads = 4;
  c.model.unload_after_seconds = 600;
  c.model.preference = "genau";
  c.model.cache_dir = "~/modelle";
  c.output.auto_paste = c.output.trim_text = false;
  c.output.paste_delay_ms = -7;
  c.output.paste_mode = "typing";
  c.history.database = "$HOME\\h.sqlite3";
  c.history.max_entries = 1000;
  c.ui.sounds = c.ui.notifications = false;
  c.logging.file = "zeile1\nzeile2\ttab";
  c.logging.level = "DEBUG";
  c.logging.max_bytes = config_limits::LOG_MAX_BYTES;
  c.logging.backup_count = 9;
  c.system.autostart = true;
  c.dictionary.enabled = false;
  c.dictionary.file = "Wörterbuch\\ä.json";
  c.update.enabled = false;
  c.update.url = "https://example.org/a.json";
  c.update.last_check = "2025-03-01";

  // save without an argument writes to c.path and returns the path it wrote.
  EXPECT_EQ(c.save(), file);
  Config back = Config::load(file);
  EXPECT_EQ(back, c);
  // Texts that hold both quote kinds, or a newline or tab, must come out as escaped double-quoted
  // strings.
  EXPECT_NE(test::read_file(file).find("device = \"Mikrofon (O'Brien \\\"Pro\\\") | ALSA\""), std::string::npos);
  EXPECT_NE(test::read_file(file).find("file = \"zeile1\\nzeile2\\ttab\""), std::string::npos);
}

// save writes values as they stand, with no repair of an odd samplerate or an unknown device name;
// floats are only rounded to six digits.
TEST_F(ConfigFileTest, SaveWritesRoundedNumbersAndUnrepairedValues) {
  Config c = defaults();
  c.audio.silence_peak = 0.1234567;
  c.audio.samplerate = 12345;
  c.model.device = "GPU";
  c.save();
  std::string text = test::read_file(file);
  EXPECT_NE(text.find("\nsilence_peak = 0.123457\n"), std::string::npos);
  EXPECT_NE(text.find("\nsamplerate = 12345\n"), std::string::npos);
  EXPECT_NE(text.find("\ndevice = 'GPU'\n"), std::string::npos);
  // The temporary file beside the target must be gone after a successful save.
  EXPECT_FALSE(fs::exists(dir / "config.toml.tmp"));
}

// Restricts the file to owner read and write between two saves. The second save replaces the file
// and must carry those bits over.
TEST_F(ConfigFileTest, SaveKeepsThePermissionsOfTheReplacedFile) {
  Config c = defaults();
  c.save();
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  c.save();
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// Unknown keys, unknown sections and the user's comments are not written back; only known values
// read from the file survive.
TEST_F(ConfigFileTest, SaveDropsWhatTheUserAddedByHand) {
  Config c = load_text("# mein Kommentar\n[audio]\nsamplerate = 8000\nextra = 1\n[eigenes]\nx = 2\n");
  c.save();
  std::string text = test::read_file(file);
  for (const char* gone : {"mein Kommentar", "extra", "eigenes"}) EXPECT_EQ(text.find(gone), std::string::npos) << gone;
  EXPECT_NE(text.find("samplerate = 8000"), std::string::npos);
}

// The missing parent folders a and b are created. save(other) writes the same text to another path
// and returns that path.
TEST_F(ConfigFileTest, SaveCreatesFoldersAndDefaultsToTheRecordsPath) {
  Config c;
  c.path = dir / "a" / "b" / "config.toml";
  EXPECT_EQ(c.save(), c.path);
  EXPECT_TRUE(fs::is_regular_file(c.path));
  fs::path other = dir / "c" / "other.toml";
  EXPECT_EQ(c.save(other), other);
  EXPECT_EQ(test::read_file(other), test::read_file(c.path));
}

// A folder with content placed at config.toml.tmp makes the temporary write fail. save must throw
// ConfigError with a German message and leave the previous file unchanged, byte for byte.
TEST_F(ConfigFileTest, FailedSaveReportsInGermanAndKeepsTheOldFile) {
  Config c = defaults();
  c.save();
  std::string before = test::read_file(file);
  fs::create_directories(dir / "config.toml.tmp" / "blockiert");
  c.audio.samplerate = 8000;
  try {
    c.save();
    FAIL() << "save must fail";
  } catch (const ConfigError& e) {
    EXPECT_NE(std::string(e.what()).find("konnte nicht gespeichert werden"), std::string::npos) << e.what();
  }
  EXPECT_EQ(test::read_file(file), before);

  // A path that runs through a regular file fails both for saving and for loading.
  test::write_file(dir / "datei", "x");
  EXPECT_THROW(c.save(dir / "datei" / "config.toml"), ConfigError);
  EXPECT_THROW(Config::load(dir / "datei" / "config.toml"), ConfigError);
}

// Two threads saving the same file (update check and settings window) must never collide on
// the shared temporary file.
TEST_F(ConfigFileTest, OverlappingSavesLeaveOneCompleteFile) {
  // b holds a 50000-character device, so its writes take longer and overlap more with those of a.
  // Any collision shows as a failure count above zero or as a file equal to neither rendering.
  Config a = defaults(), b = defaults();
  b.audio.device = std::string(50000, 'b');
  std::atomic<int> failures{0};
  auto saver = [&](const Config& c) {
    for (int i = 0; i < 50; ++i) {
      try {
        c.save();
      } catch (...) {
        ++failures;
      }
    }
  };
  // std::cref hands each thread a reference to its record instead of a copy.
  std::thread t1(saver, std::cref(a)), t2(saver, std::cref(b));
  t1.join();
  t2.join();
  EXPECT_EQ(failures, 0);
  std::string text = test::read_file(file);
  EXPECT_TRUE(text == render_config(a) || text == render_config(b));
}

// A save killed at any moment leaves the old or the new complete file, never a torn one.
TEST_F(ConfigFileTest, KillDuringSaveNeverTearsTheFile) {
  // large is about 200000 bytes of device name, so a kill can hit in the middle of writing it.
  Config small = defaults(), large = defaults();
  large.audio.device = std::string(200000, 'x');
  const std::string small_text = render_config(small), large_text = render_config(large);
  // Saves the small file first, so a complete file exists even when a child dies before finishing
  // its first save.
  small.save();
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> wait_us(0, 8000);
  int kills = 0;
  for (int round = 0; round < 150; ++round) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child saves large and small in turn without end. Only the SIGKILL ends it, so it never
    // returns into the test body.
    if (pid == 0) {
      for (int i = 0;; ++i) (i % 2 ? small : large).save();
    }
    // Kills after a random wait of 0 to 8000 microseconds; the fixed seed makes the sequence of
    // waits the same on every run.
    std::this_thread::sleep_for(std::chrono::microseconds(wait_us(rng)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // Counts only children that really died from SIGKILL; a child that ended any other way lowers
    // the count below 150.
    kills += WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    // Whatever moment the kill hit, the file must equal one of the two complete renderings and
    // must load.
    std::string text = test::read_file(file);
    ASSERT_TRUE(text == small_text || text == large_text) << "round " << round << ": torn file of " << text.size()
                                                           << " bytes";
    EXPECT_NO_THROW(Config::load(file));
  }
  EXPECT_EQ(kills, 150);
}

// ---------------------------------------------------------------------------------------------
// Bad input

TEST_F(ConfigFileTest, SyntaxErrorNamesLineAndColumn) {
  try {
    load_text("[audio]\nsamplerate = 16000\nmax_seconds = = 3\n");
    FAIL() << "load must fail";
  } catch (const ConfigError& e) {
    EXPECT_TRUE(std::regex_search(e.what(), std::regex(R"(\(Zeile 3, Spalte \d+\)$)"))) << e.what();
  }
  EXPECT_THROW(Config::load(dir.path()), ConfigError);  // a folder is no file
}

// Each malformed input maps to an exact German text that keeps the parser's line and column. For
// example, the second = in "max_seconds = = 3" is at column 15.
TEST_F(ConfigFileTest, ParserFaultsAreReportedInGerman) {
  const std::pair<const char*, const char*> cases[] = {
      {"[audio]\nsamplerate = 16000\nmax_seconds = = 3\n",
       "Art des Werts nicht erkennbar (Zeile 3, Spalte 15)"},
      {"[audio\n", "']' erwartet, stattdessen Zeilenende (Zeile 1, Spalte 7)"},
      {"[ui]\nsounds = true\nsounds = false\n", "'sounds' ist bereits festgelegt (Zeile 3, Spalte 10)"},
      {"[ui]\n[ui]\n", "'ui' ist bereits festgelegt (Zeile 2, Spalte 1)"},
      {"a = [1, 2 3]\n", "Komma oder ']' erwartet, stattdessen '3' (Zeile 1, Spalte 11)"},
      {"a = [1, 2\n", "Unerwartetes Dateiende (Zeile 1, Spalte 11)"},
      {"a = 0123\n", "Führende Nullen sind nicht erlaubt (Zeile 1, Spalte 9)"},
      {"a = 99999999999999999999\n",
       "'99999999999999999999' ist für eine 64-Bit-Zahl zu groß (Zeile 1, Spalte 25)"},
      {"a = \"\\q\"\n", "Unbekannte Escape-Folge '\\q' (Zeile 1, Spalte 7)"},
      {"a = 2025-13-01\n", "Ungültige Datums- oder Zeitangabe (Zeile 1, Spalte 12)"},
      {"= 1\n", "Schlüssel, Tabellenkopf oder Kommentar erwartet, stattdessen '=' (Zeile 1, Spalte 1)"},
      {"a = { b = 1, }\n", "Überzähliges Komma (Zeile 1, Spalte 14)"},
      {"a = [1,,2]\n", "Überzähliges Komma (Zeile 1, Spalte 8)"},
      {"a = 1 2\n", "Zeilenende oder Kommentar erwartet, stattdessen '2' (Zeile 1, Spalte 7)"},
      {"a = \"x\x01\"\n", "Unerlaubtes Steuerzeichen (Zeile 1, Spalte 7)"},
      {"a = 1__0\n", "Unterstriche sind nur zwischen Ziffern erlaubt (Zeile 1, Spalte 7)"},
      {"a = {b = 1\n", "Schlüssel oder '}' erwartet, stattdessen Zeilenende (Zeile 1, Spalte 11)"},
      {"[[a]]\n[a]\n", "'a' ist bereits festgelegt (Zeile 2, Spalte 1)"},
  };
  for (const auto& [toml, expected] : cases) {
    try {
      load_text(toml);
      ADD_FAILURE() << "accepted: " << toml;
    } catch (const ConfigError& e) {
      EXPECT_EQ(std::string(e.what()), expected) << toml;
    }
  }
  // A fault that toml++ words in a way not known here still reads German.
  EXPECT_EQ(detail::german_parse_error("Error while parsing value: something new happened"), "Syntaxfehler");
  // An empty parser message also falls back to the generic Syntaxfehler.
  EXPECT_EQ(detail::german_parse_error(""), "Syntaxfehler");
  EXPECT_EQ(detail::german_parse_error("Encountered invalid utf-8 sequence"), "Ungültige UTF-8-Zeichenfolge");
}

// A hostile file must not overflow the parser's stack: more than 64 dotted key parts or 64
// levels of arrays and tables make it an unreadable file. Dots and brackets inside texts and
// comments do not count; the deepest file within both limits loads.
TEST_F(ConfigFileTest, DeepKeysAndNestingAreAnUnreadableFile) {
  // dotted(n) builds n parts "a.a…" of 2n-1 characters. Part k starts at column 2k-1, so for 65
  // parts the error column 128 is the dot before the 65th part; a [ or [[ head shifts it to 129 or
  // 130.
  auto dotted = [](int parts) {
    std::string key = "a";
    for (int i = 1; i < parts; ++i) key += ".a";
    return key;
  };
  // arrays(n) nests n brackets around 1. After "a = " the 65th [ sits at column 4+65 = 69.
  auto arrays = [](int depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); };
  // Each level of tables(n, key) opens with "{ key = ". With key b that is 6 characters, so the
  // 65th level opens at column 4+6*64+1 = 389.
  auto tables = [](int depth, const std::string& key) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) open += "{ " + key + " = ", close += " }";
    return open + "1" + close;
  };
  // German messages for the two limits; each loading case expects one of them followed by its line
  // and column.
  const std::string KEY = "Schlüssel mit mehr als 64 Teilen";
  const std::string DEEP = "Mehr als 64 Ebenen ineinander verschachtelt";
  const std::string Q3 = "'''";
  struct Case {
    std::string toml;
    std::string error;  // empty: the file loads
  };
  // In the column-147 case, "a = { b = 1, c = " takes 17 characters and the inner key starts at
  // column 20, so its 65th part follows the dot at 20+127 = 147.
  const std::vector<Case> cases{
      {dotted(64) + " = 1\n", ""},
      {dotted(65) + " = 1\n", KEY + " (Zeile 1, Spalte 128)"},
      {"[ui]\n" + dotted(50000) + " = 1\n", KEY + " (Zeile 2, Spalte 128)"},
      {"[" + dotted(64) + "]\nx = 1\n", ""},
      {"[" + dotted(65) + "]\nx = 1\n", KEY + " (Zeile 1, Spalte 129)"},
      {"[" + dotted(50000) + "]\nx = 1\n", KEY + " (Zeile 1, Spalte 129)"},
      {"[[" + dotted(50000) + "]]\nx = 1\n", KEY + " (Zeile 1, Spalte 130)"},
      {"a = " + arrays(64) + "\n", ""},
      {"a = " + arrays(65) + "\n", DEEP + " (Zeile 1, Spalte 69)"},
      {"a = " + tables(64, "b") + "\n", ""},
      {"a = " + tables(65, "b") + "\n", DEEP + " (Zeile 1, Spalte 389)"},
      {"a = " + tables(200000, "b"), DEEP + " (Zeile 1, Spalte 389)"},
      // Both limits reached at once: the deepest tree a file can build.
      {"[" + dotted(64) + "]\n" + dotted(64) + " = " + tables(63, dotted(64)) + "\n", ""},
      {"a = { b = 1, c = " + tables(1, dotted(65)) + " }\n", KEY + " (Zeile 1, Spalte 147)"},
      // Texts and comments may hold any number of dots and brackets.
      {"[audio]\ndevice = '" + std::string(500, '.') + std::string(500, '[') + "'\n", ""},
      {"[audio]\ndevice = \"\\\"" + std::string(500, '{') + ".\"\n", ""},
      {"[audio]\ndevice = " + Q3 + "\n" + std::string(500, '[') + "\n" + std::string(500, '.') + Q3 + "\n",
       ""},
      {"[audio]\ndevice = \"\"\"" + std::string(500, '{') + "\\\"\"\"\"\"\n", ""},
      {"# " + std::string(500, '.') + std::string(500, '[') + "\n[ui]\nsounds = false\n", ""},
      {"[model]\n\"" + std::string(500, '.') + "\" = 1\n", ""},
  };
  // Only the first 60 characters of a case are shown on failure, since some cases run to 50000 key
  // parts.
  for (const auto& c : cases) {
    const std::string shown = c.toml.substr(0, 60);
    if (c.error.empty()) {
      EXPECT_NO_THROW(load_text(c.toml)) << shown;
      continue;
    }
    try {
      load_text(c.toml);
      ADD_FAILURE() << "accepted: " << shown;
    } catch (const ConfigError& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << shown;
    }
  }
  // Dots inside a text are kept as content, not counted as key parts.
  EXPECT_EQ(load_text("[audio]\ndevice = '" + std::string(500, '.') + "'\n").audio.device,
            std::string(500, '.'));
  EXPECT_EQ(load_text("# [[[[ ...\n[ui]\nsounds = false\n").ui.sounds, false);
}

// CRLF line ends, a trailing comment and a CRLF inside a multi-line basic string all load; the
// line end inside the string comes back as \n.
TEST_F(ConfigFileTest, WindowsLineEndsStillLoad) {
  Config expected = defaults();
  expected.audio.samplerate = 8000;
  expected.hotkey.key = "f9";
  expected.audio.device = "Zeile 1\nZeile 2";
  EXPECT_EQ(load_text("[hotkey]\r\nkey = 'f9'\r\n[audio]\r\nsamplerate = 8000 # Kommentar\r\n"
                      "device = \"\"\"Zeile 1\r\nZeile 2\"\"\"\r\n"),
            expected);
}

// Editors on Windows start UTF-8 files with a byte-order mark; only one at the very start is skipped.
TEST_F(ConfigFileTest, AByteOrderMarkAtTheStartIsSkipped) {
  Config expected = defaults();
  expected.hotkey.key = "f9";
  EXPECT_EQ(load_text("\xEF\xBB\xBF[hotkey]\r\nkey = 'f9'\r\n"), expected);
  EXPECT_EQ(load_text("\xEF\xBB\xBF# Kommentar\n[hotkey]\nkey = 'f9'\n"), expected);
  // A file that holds nothing but the mark loads as all defaults.
  EXPECT_EQ(load_text("\xEF\xBB\xBF"), defaults());
  // A second mark, or a mark after the start of the file, is an ordinary parse error.
  EXPECT_THROW(load_text("\xEF\xBB\xBF\xEF\xBB\xBF[hotkey]\n"), ConfigError);
  EXPECT_THROW(load_text("[hotkey]\n\xEF\xBB\xBFkey = 'f9'\n"), ConfigError);
}

// Byte sequences that are not valid UTF-8, in a text, a comment, a bare line or a key, must fail
// with a "(Zeile" position in the message.
TEST_F(ConfigFileTest, TextThatIsNotUtf8IsAParseError) {
  for (const std::string& text : {std::string("[audio]\ndevice = 'Mikro\xF6n'\n"), std::string("# Gr\xF6\xDF" "e\n[ui]\n"),
                                  std::string("[ui]\nsounds = true\n\xFF\xFE\n"), std::string("\xC0\xAF = 1\n")}) {
    try {
      load_text(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const ConfigError& e) {
      EXPECT_NE(std::string(e.what()).find("(Zeile "), std::string::npos) << e.what();
    }
  }
}

TEST_F(ConfigFileTest, TenMegabyteFilesDoNotBreakLoading) {
  // 10u << 20 is 10485760 bytes. A text that long and comment lines that long load, while random
  // bytes, 10 MiB of [ or 2.5 MiB of { must end in ConfigError.
  const size_t ten_mb = 10u << 20;
  Config big = load_text("[audio]\ndevice = '" + std::string(ten_mb, 'm') + "'\n");
  EXPECT_EQ(big.audio.device.size(), ten_mb);

  std::string comments;
  while (comments.size() < ten_mb) comments += "# Kommentarzeile mit etwas Text darin\r\n";
  EXPECT_EQ(load_text(comments + "[ui]\nsounds = false\n").ui.sounds, false);

  std::mt19937 rng(7);
  std::string noise(ten_mb, '\0');
  for (auto& ch : noise) ch = static_cast<char>(rng());
  EXPECT_THROW(load_text(noise), ConfigError);
  EXPECT_THROW(load_text("a = " + std::string(ten_mb, '[')), ConfigError);
  EXPECT_THROW(load_text("a = " + std::string(ten_mb / 4, '{')), ConfigError);
}

// For every key of the file: a value of an unusable type either leaves the default or, for
// truth values and texts, takes the documented loose reading.
TEST_F(ConfigFileTest, WrongTypeInEveryKeyNeverBreaksLoading) {
  // Parses the template with toml++ to walk every section and key. For each key, a file that sets
  // only that key to one of six unusable values is loaded.
  toml::table defaults_doc = toml::parse(render_config(Config()));
  const std::string wrong_values[] = {"{ x = 1 }", "[[1], {}]", "1979-05-27T07:32:00Z", "nan", "[]", "'text'"};
  int checked = 0;
  for (const auto& [section, node] : defaults_doc) {
    for (const auto& [key, value] : *node.as_table()) {
      for (const auto& wrong : wrong_values) {
        std::string doc = "[" + std::string(section.str()) + "]\n" + std::string(key.str()) + " = " + wrong + "\n";
        Config loaded;
        ASSERT_NO_THROW(loaded = load_text(doc)) << doc;
        // validate runs on a copy; an empty result shows that load left nothing to repair.
        Config again = loaded;
        EXPECT_TRUE(again.validate().empty()) << doc << "loaded records are already repaired";
        toml::table got = toml::parse(render_config(loaded));
        const toml::node* v = got[section.str()][key.str()].node();
        ASSERT_NE(v, nullptr);
        // Whole numbers accept only numbers and number texts: everything here keeps the default.
        if (value.is_integer()) {
          EXPECT_EQ(v->value<int64_t>(), value.value<int64_t>()) << doc;
        } else if (value.is_boolean()) {
          // Booleans take a loose reading: of the six values, only [] reads as false and every
          // other one as true.
          EXPECT_EQ(v->value<bool>(), wrong != "[]") << doc;
        } else if (value.is_string()) {
          // Text keys need only stay texts; the wrong value may be turned into some text.
          EXPECT_TRUE(v->is_string()) << doc;
        }
        ++checked;
      }
    }
  }
  // 43 template keys (5+7+13+4+2+2+4+1+2+3) times 6 wrong values; a change to the template's keys
  // changes this count.
  EXPECT_EQ(checked, 43 * 6);  // every key of the template was tried
}

// A section name bound to an array, an array of tables or a text instead of a table leaves the
// whole record at its defaults, even with keys that would be valid inside a real table.
TEST_F(ConfigFileTest, SectionThatIsAnArrayIsIgnored) {
  for (const char* section : {"hotkey", "audio", "model", "output", "history", "ui", "logging", "system",
                              "dictionary", "update"}) {
    std::string s = section;
    EXPECT_EQ(load_text(s + " = [1, 2]\n"), defaults()) << s;
    EXPECT_EQ(load_text("[[" + s + "]]\nkey = 'x'\nsamplerate = 8000\nengine = 'whisper'\n"), defaults()) << s;
    EXPECT_EQ(load_text(s + " = 'text'\n"), defaults()) << s;
  }
}

}  // namespace
