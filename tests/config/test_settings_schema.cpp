// The declared settings: the rows agree with the file's template, choices read as values with
// German names, changes rebuild what their rows say, and one more row reaches every use.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include <toml++/toml.h>

#include "config/extra_setting.h"
#include "support/test_support.h"
#include "wortfang/config/config.h"
#include "wortfang/config/settings_schema.h"

namespace wortfang {
namespace {

using settings::Rebuild;

// Duplicate row names fail at the insert, and comparing the row names with every key of the
// template rendered from a default Config catches both a row without a key and a key without a
// row.
TEST(SettingsSchema, EveryKeyOfTheFileIsOneRow) {
  std::set<std::string> names;
  for (const auto& f : settings::fields()) EXPECT_TRUE(names.insert(f.name()).second) << f.name();
  const toml::table file = toml::parse(render_config(Config()));
  std::set<std::string> in_file;
  // Each key is joined to its section as "section.key", the same form as row names such as
  // "model.device", so the two sets can be compared directly.
  for (const auto& [section, table] : file)
    for (const auto& [key, value] : *table.as_table())
      in_file.insert(std::string(section.str()) + "." + std::string(key.str()));
  EXPECT_EQ(in_file, names);
}

TEST(SettingsSchema, ChoicesReadAsValuesAndShowGermanNames) {
  const struct {
    const char* field;
    const char* stored;
    const char* shown;
  } names[] = {
      {"model.device", "auto", "Automatisch"},
      {"model.device", "cpu", "Prozessor (CPU)"},
      {"model.device", "cuda", "Grafikkarte (CUDA)"},
      {"model.compute_type", "int8_float32", "8/32 Bit (int8_float32)"},
      {"logging.level", "DEBUG", "Fehlersuche (DEBUG)"},
      {"logging.level", "WARNING", "Nur Warnungen (WARNING)"},
      {"model.language", "de", "Deutsch"},
      {"model.language", "auto", "Automatisch erkennen"},
      {"output.paste_mode", "typing", "als getippten Text"},
  };
  // Each pair is checked both ways: the stored value maps to its German name, and both the German
  // name and the stored value map back to the stored value.
  for (const auto& n : names) {
    const settings::Field& f = *settings::find(n.field);
    EXPECT_EQ(settings::shown_name(f, n.stored), n.shown);
    EXPECT_EQ(settings::stored_value(f, n.shown), n.stored);
    EXPECT_EQ(settings::stored_value(f, n.stored), n.stored);
  }
  const settings::Field& language = *settings::find("model.language");
  // "sv" has no choice entry, so its shown name falls back to the code itself, while an unknown
  // German name has no stored value at all.
  EXPECT_EQ(settings::shown_name(language, "sv"), "sv");  // a code without a name shows as stored
  EXPECT_EQ(settings::stored_value(language, "Schwedisch"), std::nullopt);
  // Every shown name must be non-empty and unique within its field; otherwise reading a shown name
  // back could pick the wrong stored value.
  for (const auto& f : settings::fields()) {
    std::set<std::string_view> shown;
    for (const auto& c : f.choices) EXPECT_TRUE(!c.shown.empty() && shown.insert(c.shown).second) << f.name();
  }

  // Defaults of a fresh Config: Parakeet engine, paste by shortcut, log level info.
  Config c;
  EXPECT_EQ(c.model.engine_kind(), EngineKind::parakeet);
  EXPECT_EQ(c.output.mode(), PasteMode::shortcut);
  EXPECT_EQ(c.logging.log_level(), LogLevel::info);
  // The comma operator chains the four assignments into one statement.
  c.model.engine = "whisper", c.model.device = "cuda", c.output.paste_mode = "typing",
  c.logging.level = "ERROR";
  EXPECT_EQ(c.model.engine_kind(), EngineKind::whisper);
  EXPECT_EQ(c.model.compute_device(), ComputeDevice::cuda);
  EXPECT_EQ(c.output.mode(), PasteMode::typing);
  EXPECT_EQ(c.logging.log_level(), LogLevel::error);
  // A spelling that validate would repair reads as the default, never as the first choice.
  c.model.device = "CUDA", c.output.paste_mode = " typing", c.logging.level = "verbose";
  EXPECT_EQ(c.model.compute_device(), ComputeDevice::automatic);
  EXPECT_EQ(c.output.mode(), PasteMode::shortcut);
  EXPECT_EQ(c.logging.log_level(), LogLevel::info);
}

// Each case applies one change to a copy of a default Config and compares the Rebuild flags that
// settings::rebuilds reports against the row's expectation.
TEST(SettingsSchema, ChangesRebuildWhatTheirRowsSay) {
  const struct {
    const char* what;
    std::function<void(Config&)> change;
    Rebuild rebuilds;
  } cases[] = {
      {"nothing", [](Config&) {}, settings::nothing},
      {"engine", [](Config& c) { c.model.engine = "whisper"; }, settings::engine},
      {"threads", [](Config& c) { c.model.cpu_threads = 2; }, settings::engine},
      {"name", [](Config& c) { c.model.name = "tiny"; }, settings::engine},
      {"language", [](Config& c) { c.model.language = "en"; }, settings::engine},
      {"device", [](Config& c) { c.model.device = "cpu"; }, settings::engine},
      {"compute type", [](Config& c) { c.model.compute_type = "int8"; }, settings::engine},
      {"beam", [](Config& c) { c.model.beam_size = 5; }, settings::engine},
      {"vad", [](Config& c) { c.model.vad_filter = false; }, settings::engine},
      {"cache", [](Config& c) { c.model.cache_dir = "/anders"; }, settings::engine},
      {"preload", [](Config& c) { c.model.preload = false; }, settings::nothing},
      {"unload", [](Config& c) { c.model.unload_after_seconds = 60; }, settings::nothing},
      {"key", [](Config& c) { c.hotkey.key = "f9"; }, settings::hotkey},
      {"modifiers",
       [](Config& c) {
         c.hotkey.modifiers = {"alt", "ctrl"};
       },
       settings::hotkey},
      {"no repeat", [](Config& c) { c.hotkey.no_repeat = false; }, settings::hotkey},
      {"push to talk", [](Config& c) { c.hotkey.push_to_talk = false; }, settings::nothing},
      {"rate", [](Config& c) { c.audio.samplerate = 48000; }, settings::recorder},
      {"microphone", [](Config& c) { c.audio.device = "USB"; }, settings::recorder},
      {"maximum", [](Config& c) { c.audio.max_seconds = 60; }, settings::recorder},
      {"minimum", [](Config& c) { c.audio.min_seconds = 2; }, settings::nothing},
      {"paste delay", [](Config& c) { c.output.paste_delay_ms = 5; }, settings::nothing},
      {"key and engine", [](Config& c) { c.hotkey.key = "f9", c.model.engine = "whisper"; },
       settings::hotkey | settings::engine},
  };
  const Config before;
  for (const auto& k : cases) {
    Config after = before;
    k.change(after);
    EXPECT_EQ(settings::rebuilds(before, after), k.rebuilds) << k.what;
  }
}

// One more row, and nothing else, brings a setting into loading, repair, the template values and
// the rebuild decision (the window's side is in the settings window's tests).
TEST(SettingsSchema, ARowAloneAddsASetting) {
  test::TempDir dir;
  const auto schema = test::schema_with_extra_setting();
  const auto file = dir / "config.toml";
  test::write_file(file, "[logging]\nsize_limit = 2097152\n");
  // Only the extended schema knows logging.size_limit; settings::load with it fills max_bytes from
  // the file, while Config::load keeps the default.
  EXPECT_EQ(settings::load(file, schema).logging.max_bytes, 2097152);
  EXPECT_EQ(Config::load(file).logging.max_bytes, LoggingCfg().max_bytes);  // unknown to the program

  Config c;
  // 100 * 1024 * 1024 is 104857600, above the extra row's limit of 64 * 1024 * 1024 = 67108864, so
  // repair lowers it and reports the German message.
  c.logging.max_bytes = 100LL * 1024 * 1024;
  // The copy is taken before repair, so it keeps 104857600; its empty validate() result shows that
  // the built-in checks have no limit for this field.
  Config plain = c;
  EXPECT_EQ(settings::repair(c, schema),
            std::vector<std::string>{"logging.size_limit zu groß, 67108864 gesetzt."});
  EXPECT_EQ(c.logging.max_bytes, 64 * 1024 * 1024);
  EXPECT_TRUE(plain.validate().empty());

  // template_values yields name and text pairs, and the repaired value appears as the text
  // "67108864".
  const auto values = settings::template_values(c, schema);
  EXPECT_NE(std::find(values.begin(), values.end(),
                      std::pair<std::string, std::string>{"logging.size_limit", "67108864"}),
            values.end());

  // With the extra schema the max_bytes change asks for the recorder to be rebuilt; with the
  // built-in rows it asks for nothing.
  EXPECT_EQ(settings::rebuilds(plain, c, schema), settings::recorder);
  EXPECT_EQ(settings::rebuilds(plain, c), settings::nothing);
}

}  // namespace
}  // namespace wortfang
