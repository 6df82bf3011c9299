// The settings window, driven offscreen: layout, device and engine rules, and every path of saving.
// The machine is replaced where it needs a desktop session (hotkey probes), a sound card (device
// list) or the user's autostart folder; configuration and rules files are real, in a temporary folder.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "config/extra_setting.h"
#include "support/pump.h"
#include "support/test_support.h"
#include "ui/test_ui_windows_support.h"
#include "wortfang/audio/devices.h"
#include "wortfang/config/config.h"
#include "wortfang/platform/os_texts.h"
#include "wortfang/speech/model_download.h"
#include "wortfang/speech/parakeet_engine.h"
#include "wortfang/text/dictionary.h"
#include "wortfang/ui/ask.h"
#include "wortfang/ui/ui_about.h"
#include "wortfang/ui/ui_settings.h"
#include "wortfang/ui/ui_settings_dictionary.h"
#include "wortfang/ui/ui_settings_number_field.h"

namespace wortfang::ui {
namespace {

using test::click_button;
using Combo = std::pair<std::vector<std::string>, std::string>;

// A control's text as read, without the "&" of its Alt+letter.
std::string plain(const QString& text) {
  // The pattern drops each "&" not followed by another "&", so "&Speichern" reads "Speichern" and
  // "A&&B" reads "A&B": of a doubled pair, only the second is removed.
  QString out = text;
  return out.remove(QRegularExpression(QStringLiteral("&(?!&)"))).toStdString();
}

// The part of the machine the window asks, answering from plain fields.
struct FakeMachine {
  std::vector<InputDevice> devices;
  // Combinations the hotkey probe reports as in use; every other combination counts as free.
  std::set<Combo> taken;
  // Returned by suggest_free for every query; reset it to have the window find no alternative to
  // name.
  std::optional<std::string> free = std::string("Strg+Umschalt+Leertaste");
  // Every combination hotkey_available was asked about, in call order, so tests can check whether
  // the window probed at all.
  std::vector<Combo> probed;
  bool wayland = false;
  // Every combination handed to suggest_free, which is the taken one the suggestion must avoid.
  std::vector<Combo> excluded;
  bool autostart = false;
  // Each value the window passed to set_autostart; empty means the save never got that far.
  std::vector<bool> autostart_set;
  std::vector<std::string> engines{"parakeet"};
  // Engines whose model counts as present; model_present looks up the engine of the Config it is
  // given.
  std::set<std::string> models_present;
  // Makes model_present throw, so a test can see how the window treats a check that cannot answer.
  bool model_check_fails = false;
  // Empty: the window writes the file itself.
  std::function<void(const Config&)> writer;
  // When set, it receives the Dictionary the window would write, which lets a test see whether and
  // with which rules a rules file is written.
  std::function<void(const Dictionary&)> rules_writer;
  // Text model_failure returns for any Config; empty by default. It is read on each call, so
  // clearing it later changes the next status the window builds.
  std::string failure;
  // The path the window gets when it asks which model file to import.
  std::filesystem::path chosen_file;
  // Called for an import with the window's current Config, the chosen file and a progress
  // callback; ImportTest fills it with a real archive import.
  std::function<std::filesystem::path(const Config&, const std::filesystem::path&,
                                      const std::function<void(std::uint64_t, std::uint64_t)>&)>
      importer;
  // Empty: the program's settings.
  std::vector<settings::Field> schema;

  // Most lambdas capture this and read the fields on each call, so changes made after open() still
  // reach the window; wayland, writer, rules_writer, importer and schema are copied here instead
  // and count only for windows opened afterwards. The FakeMachine must outlive every window built
  // from it.
  SettingsEnvironment env() {
    SettingsEnvironment e;
    e.input_devices = [this] { return devices; };
    e.wayland_session = wayland;
    // Records the probe first, then answers false only for a combination listed in taken.
    e.hotkey_available = [this](const std::vector<std::string>& m, const std::string& k) {
      probed.emplace_back(m, k);
      return !taken.contains({m, k});
    };
    e.suggest_free = [this](const std::vector<std::string>& m, const std::string& k) {
      excluded.emplace_back(m, k);
      return free;
    };
    e.autostart_enabled = [this] { return autostart; };
    e.set_autostart = [this](bool on) { autostart_set.push_back(on); };
    e.available_engines = [this] { return engines; };
    e.model_present = [this](const Config& c) {
      if (model_check_fails) throw std::runtime_error("kaputt");
      return models_present.contains(c.model.engine);
    };
    // A fixed count of four, so the thread choices do not depend on the machine the tests run on.
    e.logical_processors = [] { return 4u; };
    e.write_config = writer;
    e.write_rules = rules_writer;
    e.model_failure = [this](const Config&) { return failure; };
    e.choose_model_file = [this] { return chosen_file; };
    e.import_model = importer;
    // Only a non-empty schema replaces the one SettingsEnvironment starts with.
    if (!schema.empty()) e.schema = schema;
    return e;
  }
};

// Each test gets a fresh temporary folder, a Config pointing into it, and a FakeMachine; open()
// builds the window, save() presses save and collects the message boxes shown.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Configuration, rules and log paths all lie inside the temporary folder, so no test touches
    // files of the user running it.
    cfg.path = dir / "config.toml";
    cfg.dictionary.file = (dir / "woerterbuch.json").string();
    cfg.logging.file = (dir / "logs" / "protokoll.log").string();
    // The device indices 0, 3 and 5 differ from the list positions, and the second device has an
    // empty host API; tests below depend on both.
    machine.devices = {{0, "Mikrofon A", 2, "ALSA"}, {3, "USB Mikrofon", 1, ""}, {5, "Headset", 1, "PulseAudio"}};
  }
  // The window goes first; the DeferredDelete events then destroy widgets it scheduled with
  // deleteLater, so nothing outlives the fixture into the next test.
  void TearDown() override {
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Reassigning the unique_ptr destroys any earlier window, so a test may call open() several
  // times. The apply callback throws when apply_fails is set and otherwise records what it was
  // handed; on_close counts calls.
  void open(const Dictionary* dictionary = nullptr) {
    window = std::make_unique<SettingsWindow>(
        nullptr, cfg,
        [this](const Config& c) {
          if (apply_fails) throw std::runtime_error("Anwenden klappt nicht");
          saved.push_back(c);
          // Only the address is kept, to compare it with &cfg; it is never read through.
          saved_address = &c;
        },
        [this] { ++closed; }, dictionary, machine.env());
  }

  // Saves and returns the boxes shown, answering questions with `yes`.
  std::vector<Box> save(bool yes = true) {
    ScopedAnswerer answers(yes);
    window->save();
    // The boxes are taken while the answerer is still in scope, since it goes away when save
    // returns.
    return answers.boxes();
  }

  // Both must hold: no configuration file on disk and no record handed to the application.
  bool nothing_written() const { return !std::filesystem::exists(cfg.path) && saved.empty(); }
  void set_text(const std::string& key, const char* text) {
    window->number_field(key)->setText(QString::fromUtf8(text));
  }

  test::TempDir dir;
  Config cfg;
  FakeMachine machine;
  std::unique_ptr<SettingsWindow> window;
  std::vector<Config> saved;
  const Config* saved_address = nullptr;
  // Makes the apply callback throw, for the path where the application refuses the new settings.
  bool apply_fails = false;
  // Incremented by on_close; several open() calls in one test add up here.
  int closed = 0;
};

TEST_F(SettingsTest, BuildsTheWindowWithItsFourTabs) {
  open();
  QWidget* w = window->window();
  ASSERT_NE(w, nullptr);
  // Title, start size and minimum size are fixed values; the size checks hold under the offscreen
  // platform.
  EXPECT_EQ(w->windowTitle().toStdString(), "Wortfang 1.3.1 - Einstellungen");
  EXPECT_EQ(w->size(), QSize(680, 700));
  EXPECT_EQ(w->minimumSize(), QSize(620, 560));
  ASSERT_EQ(window->tabs()->count(), 4);
  const char* names[] = {"Allgemein", "Spracherkennung", "Wörterbuch", "Erweitert"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(window->tabs()->tabText(i), QString::fromUtf8(names[i]));
  std::set<std::string> labels;
  // plain() strips the Alt letters, so labels are compared as they read.
  for (auto* label : w->findChildren<QLabel*>()) labels.insert(plain(label->text()));
  for (const char* text : {"Wortfang", "Diktat per Tastendruck", "Tastenkombination", "Mikrofon", "Ausgabe",
                           "Start", "Taste:", "Modellgröße:", "Sprache:", "Protokollstufe:"}) {
    EXPECT_TRUE(labels.contains(text)) << text;
  }
  EXPECT_FALSE(labels.contains("Welche Erkennung soll rechnen?"));  // one engine only
  EXPECT_NE(test::find_button(w, "Speichern"), nullptr);
  EXPECT_NE(test::find_button(w, "Abbrechen"), nullptr);
  // The default combination is Ctrl+Alt+Space: the four boxes stand for ctrl, alt, shift and win
  // in that order, as the saved modifier lists in later tests show.
  EXPECT_EQ(window->key_box()->currentText().toStdString(), "Leertaste");
  EXPECT_TRUE(window->modifier_box(0)->isChecked());
  EXPECT_TRUE(window->modifier_box(1)->isChecked());
  EXPECT_FALSE(window->modifier_box(2)->isChecked());
  EXPECT_FALSE(window->modifier_box(3)->isChecked());
  // Equals the size of key_choices(), so the box offers exactly that list.
  EXPECT_EQ(window->key_box()->count(), 55);
}

TEST(KeyLabels, LabelAndBack) {
  ASSERT_EQ(key_choices().size(), 55u);
  EXPECT_EQ(key_choices().front(), "space");
  // Position 7 holds f1, so the list starts with seven other keys before the function keys.
  EXPECT_EQ(key_choices()[7], "f1");
  EXPECT_EQ(key_choices().back(), "9");
  EXPECT_EQ(key_label("space"), "Leertaste");
  EXPECT_EQ(key_label("comma"), "Komma ,");
  EXPECT_EQ(key_label("f5"), "F5");
  EXPECT_EQ(key_label("a"), "A");
  // Every key in the list survives the round trip through its label; a label outside the function
  // keys offered, such as F25, gives no key.
  for (const auto& key : key_choices()) EXPECT_EQ(key_from_label(key_label(key)), key);
  EXPECT_EQ(key_from_label("F25"), std::nullopt);
}

// With nothing changed, a save still writes both files, hands one record to the application, sets
// autostart from the checkbox and closes the window.
TEST_F(SettingsTest, AnUnchangedSaveWritesHandsOverAndCloses) {
  open();
  const Config given = cfg;
  const auto boxes = save();
  EXPECT_TRUE(boxes.empty()) << test::describe(boxes);
  EXPECT_TRUE(std::filesystem::exists(cfg.path));
  EXPECT_TRUE(std::filesystem::exists(cfg.dictionary_file()));
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0], given);
  EXPECT_TRUE(machine.probed.empty());  // the running program holds the stored combination
  // Autostart is written on every save that gets past the configuration file, here with false
  // because the machine reports no entry.
  EXPECT_EQ(machine.autostart_set, std::vector<bool>{false});
  EXPECT_EQ(Config::load(cfg.path), given);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(window->window(), nullptr);
}

// The record the application receives is a separate object from the Config the window was opened
// with.
TEST_F(SettingsTest, TheApplicationGetsARecordOfItsOwn) {
  open();
  save();
  ASSERT_NE(saved_address, nullptr);
  EXPECT_NE(saved_address, &cfg);
}

TEST_F(SettingsTest, AnUnknownKeyIsRefused) {
  // A key not in the choice list and not known is shown upper-cased as stored, then refused when
  // saving.
  cfg.hotkey.key = "hyper";
  open();
  EXPECT_EQ(window->key_box()->currentText().toStdString(), "HYPER");
  const auto boxes = save();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, BoxKind::Error);
  EXPECT_EQ(boxes[0].title, "Ungültige Taste");
  EXPECT_EQ(boxes[0].text, "Die Taste 'hyper' ist nicht bekannt.");
  // The error stops the save before anything is written, and the window stays open for correcting.
  EXPECT_TRUE(nothing_written());
  EXPECT_NE(window->window(), nullptr);
}

TEST_F(SettingsTest, AStoredKeyOutsideTheListIsSavedBackUnchanged) {
  // Unlike "hyper", "f13" passes the save although the list lacks it, and the record keeps the
  // stored lower-case spelling.
  cfg.hotkey.key = "f13";
  open();
  EXPECT_EQ(window->key_box()->currentText().toStdString(), "F13");
  {
    const auto boxes = save();
    EXPECT_TRUE(boxes.empty()) << test::describe(boxes);
  }
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].hotkey.key, "f13");
}

TEST_F(SettingsTest, NoModifierAsksAndNoSavesNothing) {
  open();
  // Unchecking all four boxes leaves only the bare key, which triggers the question before
  // anything else.
  for (std::size_t i = 0; i < 4; ++i) window->modifier_box(i)->setChecked(false);
  const auto boxes = save(false);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, BoxKind::Question);
  EXPECT_EQ(boxes[0].title, "Ohne Modifikator?");
  EXPECT_EQ(boxes[0].text,
            "Eine Kombination ohne Strg/Alt/Umschalt blockiert die Taste systemweit. Trotzdem speichern?");
  // Answering no ends the save: nothing on disk, no record, window still open.
  EXPECT_TRUE(nothing_written());
  EXPECT_NE(window->window(), nullptr);
}

TEST_F(SettingsTest, NoModifierAnsweredYesSavesTheBareKey) {
  open();
  for (std::size_t i = 0; i < 4; ++i) window->modifier_box(i)->setChecked(false);
  window->key_box()->setCurrentText("F9");
  const auto boxes = save(true);
  // The only box is the question answered yes; the changed combination is then probed once with no
  // modifiers.
  ASSERT_EQ(boxes.size(), 1u);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_TRUE(saved[0].hotkey.modifiers.empty());
  EXPECT_EQ(saved[0].hotkey.key, "f9");
  EXPECT_EQ(machine.probed, (std::vector<Combo>{{{}, "f9"}}));
}

TEST_F(SettingsTest, ATakenCombinationNamesAFreeOneAndAsks) {
  // The probe will report Ctrl+Alt+D as in use, while the default suggestion from FakeMachine
  // stays available.
  machine.taken = {{{"ctrl", "alt"}, "d"}};
  open();
  window->key_box()->setCurrentText("D");
  auto boxes = save(false);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, BoxKind::Question);
  EXPECT_EQ(boxes[0].title, "Kombination belegt");
  EXPECT_EQ(boxes[0].text,
            "Strg+Alt+D ist bereits von einem anderen Programm belegt und würde nicht funktionieren.\n\n"
            "Frei wäre zum Beispiel: Strg+Umschalt+Leertaste.\n\nTrotzdem speichern?");
  // The taken combination is passed on as the one the suggestion must not be.
  EXPECT_EQ(machine.excluded, (std::vector<Combo>{{{"ctrl", "alt"}, "d"}}));
  EXPECT_TRUE(nothing_written());

  // The same window saves again; this time yes overrides the warning and the key goes into the
  // record.
  boxes = save(true);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].hotkey.key, "d");
}

TEST_F(SettingsTest, ATakenCombinationWithoutAlternativeOnlyAsks) {
  machine.taken = {{{"ctrl", "shift"}, "space"}};
  // With no free combination to offer, the sentence naming one is left out of the question.
  machine.free.reset();
  open();
  // Turns Ctrl+Alt into Ctrl+Shift, which is listed as taken.
  window->modifier_box(1)->setChecked(false);
  window->modifier_box(2)->setChecked(true);
  const auto boxes = save(false);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text,
            "Strg+Umschalt+Leertaste ist bereits von einem anderen Programm belegt und würde nicht funktionieren."
            "\n\nTrotzdem speichern?");
}

TEST_F(SettingsTest, AnUnchangedCombinationIsNeverProbed) {
  // The stored combination is listed as taken, yet no probe and no question follow because nothing
  // was changed.
  machine.taken = {{{"ctrl", "alt"}, "space"}};
  open();
  {
    const auto boxes = save();
    EXPECT_TRUE(boxes.empty()) << test::describe(boxes);
  }
  EXPECT_TRUE(machine.probed.empty());
  EXPECT_EQ(saved.size(), 1u);
}

TEST_F(SettingsTest, AnotherStoredModifierOrderCountsAsAChange) {
  // The same two modifiers in another order than the boxes give count as a change, so the
  // combination is probed and saved in box order.
  cfg.hotkey.modifiers = {"alt", "ctrl"};
  open();
  {
    const auto boxes = save();
    EXPECT_TRUE(boxes.empty()) << test::describe(boxes);
  }
  EXPECT_EQ(machine.probed, (std::vector<Combo>{{{"ctrl", "alt"}, "space"}}));
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].hotkey.modifiers, (std::vector<std::string>{"ctrl", "alt"}));
}

// A field key and the text typed into it, for one case of an unreadable number.
struct BadNumber {
  const char* key;
  const char* text;
};

class UnreadableNumberTest : public SettingsTest, public ::testing::WithParamInterface<BadNumber> {};

// Each case expects one error box whose text quotes the typed text in single quotes, and a save
// that stops before any file, record or autostart.
TEST_P(UnreadableNumberTest, GivesUngueltigerWertAndChangesNothing) {
  open();
  set_text(GetParam().key, GetParam().text);
  const auto boxes = save();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, BoxKind::Error);
  EXPECT_EQ(boxes[0].title, "Ungültiger Wert");
  EXPECT_NE(boxes[0].text.find(std::string("'") + GetParam().text + "'"), std::string::npos) << boxes[0].text;
  EXPECT_TRUE(nothing_written());
  EXPECT_TRUE(machine.autostart_set.empty());
  EXPECT_NE(window->window(), nullptr);
  EXPECT_EQ(window->number_field(GetParam().key)->text().toStdString(), GetParam().text);  // kept for correcting
}

// Cases cover letters, several separators, mixed thousands and decimal marks, an empty field,
// "nan", fractions in whole-number fields and an exponent in one.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableNumberTest,
    ::testing::Values(BadNumber{"audio.min_seconds", "abc"}, BadNumber{"audio.max_seconds", "1,5,0"},
                      BadNumber{"audio.max_seconds", "1.000,5"}, BadNumber{"audio.silence_peak", ""},
                      BadNumber{"audio.min_seconds", "nan"}, BadNumber{"model.beam_size", "2.5"},
                      BadNumber{"model.unload_after_seconds", "1.5"},
                      BadNumber{"output.paste_delay_ms", "viel"}, BadNumber{"history.max_entries", "1e3"}));

TEST_F(SettingsTest, NumbersAndTextsAreReadAsTyped) {
  // 150 seconds are shown in minutes, and the field reads "2".
  cfg.model.unload_after_seconds = 150;
  open();
  EXPECT_EQ(window->number_field("model.unload_after_seconds")->text().toStdString(), "2");
  EXPECT_EQ(window->number_field("audio.silence_peak")->text().toStdString(), "0,002");
  // Surrounding spaces and a leading plus are accepted, and an empty unload field saves as 0.
  set_text("audio.min_seconds", " 2.5 ");
  set_text("audio.max_seconds", "+1200");
  set_text("model.beam_size", "5");
  set_text("output.paste_delay_ms", "300");
  set_text("history.max_entries", "5000");
  set_text("model.unload_after_seconds", "");
  // A blank language saves as "de".
  window->language_box()->setCurrentText("  ");
  {
    const auto boxes = save();
    EXPECT_TRUE(boxes.empty()) << test::describe(boxes);
  }
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_DOUBLE_EQ(saved[0].audio.min_seconds, 2.5);
  EXPECT_DOUBLE_EQ(saved[0].audio.max_seconds, 1200.0);
  EXPECT_EQ(saved[0].model.beam_size, 5);
  EXPECT_EQ(saved[0].output.paste_delay_ms, 300);
  EXPECT_EQ(saved[0].history.max_entries, 5000);
  EXPECT_EQ(saved[0].model.unload_after_seconds, 0);
  EXPECT_EQ(saved[0].model.language, "de");
}

TEST_F(SettingsTest, MinutesAreSavedAsSeconds) {
  open();
  // The field is in minutes: 15 × 60 gives the 900 seconds stored.
  set_text("model.unload_after_seconds", "15");
  window->language_box()->setCurrentText(" en ");
  save();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].model.unload_after_seconds, 900);
  EXPECT_EQ(saved[0].model.language, "en");
}

TEST_F(SettingsTest, ValidationNotesAreShownBeforeTheWindowCloses) {
  open();
  // A minimum above the maximum does not stop the save; validation adjusts the values and adds a
  // note.
  set_text("audio.min_seconds", "45");
  set_text("audio.max_seconds", "30");
  const auto boxes = save();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, BoxKind::Information);
  EXPECT_EQ(boxes[0].title, "Gespeichert");
  // The note is shown in the information box before the window closes, and both record and file
  // carry the adjusted maximum of 105.
  EXPECT_EQ(boxes[0].text, "Gespeichert.\n\nmax_seconds muss größer als min_seconds sein.");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_DOUBLE_EQ(saved[0].audio.max_seconds, 105.0);
  EXPECT_DOUBLE_EQ(Config::load(cfg.path).audio.max_seconds, 105.0);
  EXPECT_EQ(closed, 1);
}

TEST_F(SettingsTest, AnUnwritableRulesFileStopsBeforeTheApplicationHearsOfIt) {
  // A plain file where the rules folder should be makes writing the rules file fail.
  test::write_file(dir / "kein_ordner", "x");
  cfg.dictionary.file = (dir / "kein_ordner" / "woerterbuch.json").string();
  open();
  const auto boxes = save();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, BoxKind::Error);
  EXPECT_EQ(boxes[0].title, "Wörterbuch nicht gespeichert");
  EXPECT_FALSE(boxes[0].text.empty());
  EXPECT_TRUE(std::filesystem::exists(cfg.path));  // the configuration file comes first
  // The application is not told, and the window stays open for another try.
  EXPECT_TRUE(saved.empty());
  EXPECT_NE(window->window(), nullptr);
  EXPECT_EQ(closed, 0);
}

TEST_F(SettingsTest, AFailingApplyIsReportedAndTheWindowStays) {
  apply_fails = true;
  open();
  const auto boxes = save();
  ASSERT_EQ(boxes.size(), 1u);
  // The box shows the message of the exception the apply callback threw.
  EXPECT_EQ(boxes[0].title, "Fehler beim Anwenden");
  EXPECT_EQ(boxes[0].text, "Anwenden klappt nicht");
  EXPECT_NE(window->window(), nullptr);
}

TEST_F(SettingsTest, AnUnwritableConfigurationFileIsReportedAndNothingElseHappens) {
  // A plain file in place of the folder makes writing config.toml fail.
  test::write_file(dir / "datei", "x");
  cfg.path = dir / "datei" / "config.toml";
  open();
  const auto boxes = save();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, BoxKind::Error);
  EXPECT_EQ(boxes[0].title, "Einstellungen nicht gespeichert");
  // A failed configuration write stops everything after it: no record, no autostart change and no
  // rules file.
  EXPECT_TRUE(saved.empty());
  EXPECT_TRUE(machine.autostart_set.empty());
  EXPECT_FALSE(std::filesystem::exists(cfg.dictionary_file()));
}

// The application writes the file itself when it must keep a broken one beside it first.
TEST_F(SettingsTest, TheFileIsWrittenThroughTheApplicationsWriterWhenItGivesOne) {
  std::vector<std::filesystem::path> written;
  // With a writer given, the window hands it the record instead of writing cfg.path, so the file
  // must stay absent.
  machine.writer = [&](const Config& c) { written.push_back(c.path); };
  open();
  EXPECT_TRUE(save().empty());
  EXPECT_EQ(written, std::vector<std::filesystem::path>{cfg.path});
  EXPECT_FALSE(std::filesystem::exists(cfg.path));
  EXPECT_EQ(saved.size(), 1u);

  // A ConfigError from the writer is shown with its own message as the box text.
  machine.writer = [](const Config&) { throw ConfigError("Die fehlerhafte Konfiguration bleibt."); };
  open();
  const auto boxes = save();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Einstellungen nicht gespeichert");
  EXPECT_EQ(boxes[0].text, "Die fehlerhafte Konfiguration bleibt.");
  EXPECT_EQ(saved.size(), 1u);
  EXPECT_EQ(machine.autostart_set.size(), 1u);  // only the first save got that far
  EXPECT_NE(window->window(), nullptr);
}

TEST_F(SettingsTest, EditedRulesReachTheFileOnlyBySaving) {
  // The running Dictionary handed to the window has two rules; removing the first one in the table
  // changes only the window's copy.
  Dictionary running({Rule{"gmbh", "GmbH"}, Rule{"ki", "KI"}}, cfg.dictionary_file());
  open(&running);
  auto* tab = window->dictionary_tab();
  tab->table()->setCurrentItem(tab->table()->topLevelItem(0));
  tab->remove_rule();
  // Nothing is written while editing; the file appears with the remaining rule only when saving.
  EXPECT_FALSE(std::filesystem::exists(cfg.dictionary_file()));
  save();
  const Dictionary written = Dictionary::load(cfg.dictionary_file());
  EXPECT_EQ(written.rules(), (std::vector<Rule>{Rule{"ki", "KI"}}));
}

// A rules file that did not load holds rules this window never saw: a save of other settings leaves
// it byte for byte, switched on or off; edited rules go to the application's writer, which keeps it.
TEST_F(SettingsTest, ARulesFileThatDidNotLoadIsWrittenOnlyWithEditedRules) {
  // Every rules write goes through this recorder, which also checks the path it is given.
  std::vector<std::vector<Rule>> written;
  machine.rules_writer = [&](const Dictionary& d) {
    EXPECT_EQ(d.path(), cfg.dictionary_file());
    written.push_back(d.rules());
  };
  // Three contents that do not load as a rules file, each written in turn before a window opens.
  const std::string unloadable[] = {
      R"({"version": 1, "rules": [{"pattern": "gmbh", "replacement": "GmbH"},]})",
      "\xEF\xBB\xBF\xEF\xBB\xBF{\"rules\": [{\"pattern\": \"gmbh\", \"replacement\": \"GmbH\"}]}",
      R"({"regeln": [{"pattern": "gmbh", "replacement": "GmbH"}]})",
  };
  // Each content is tried with the dictionary switched on and off, six saves in all.
  for (const bool enabled : {true, false}) {
    for (const std::string& bytes : unloadable) {
      SCOPED_TRACE(bytes + (enabled ? " (an)" : " (aus)"));
      test::write_file(cfg.dictionary_file(), bytes);
      cfg.dictionary.enabled = enabled;
      // An empty rule set, as the application holds after a failed load.
      const Dictionary running({}, cfg.dictionary_file());  // what the application got from it
      open(&running);
      // A change elsewhere, so the save does real work while the rules are left as they were.
      set_text("output.paste_delay_ms", "20");
      EXPECT_TRUE(save().empty());
      ASSERT_FALSE(saved.empty());
      EXPECT_EQ(saved.back().output.paste_delay_ms, 20);
      // The file still holds exactly the bytes written before the window opened.
      EXPECT_EQ(test::read_file(cfg.dictionary_file()), bytes);
    }
  }
  // None of the six saves called the rules writer.
  EXPECT_TRUE(written.empty());

  // Broken while the program ran: the window starts from the rules still running, and an edit of
  // them is what the user asked to save.
  test::write_file(cfg.dictionary_file(), unloadable[0]);
  cfg.dictionary.enabled = true;
  const Dictionary running({Rule{"gmbh", "GmbH"}, Rule{"ki", "KI"}}, cfg.dictionary_file());
  open(&running);
  save();
  EXPECT_TRUE(written.empty()) << "rules unchanged since the window opened";
  EXPECT_EQ(test::read_file(cfg.dictionary_file()), unloadable[0]);
  // A second window from the same running rules; this time a rule is removed, so the edit must go
  // to the writer.
  open(&running);
  auto* tab = window->dictionary_tab();
  tab->table()->setCurrentItem(tab->table()->topLevelItem(0));
  tab->remove_rule();
  save();
  EXPECT_EQ(written, (std::vector<std::vector<Rule>>{{Rule{"ki", "KI"}}}));
}

TEST_F(SettingsTest, ASwitchedOffDictionaryKeepsTheRulesOfItsFile) {
  // The file holds one rule, while the running dictionary is empty because the dictionary is
  // switched off.
  Dictionary({Rule{"gmbh", "GmbH"}}, cfg.dictionary_file()).save();
  cfg.dictionary.enabled = false;
  Dictionary running({}, cfg.dictionary_file());
  open(&running);
  EXPECT_FALSE(window->dictionary_tab()->enabled());
  save();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_FALSE(saved[0].dictionary.enabled);
  // Saving with the dictionary off leaves the file's rule in place rather than writing the empty
  // running set.
  EXPECT_EQ(Dictionary::load(cfg.dictionary_file()).rules(), (std::vector<Rule>{Rule{"gmbh", "GmbH"}}));
}

TEST_F(SettingsTest, CancelDiscardsEverything) {
  open();
  // Changes made before cancelling must not reach any file, record or autostart setting.
  window->modifier_box(2)->setChecked(true);
  set_text("audio.min_seconds", "3");
  click_button(window->window(), "Abbrechen");
  EXPECT_EQ(closed, 1);
  EXPECT_TRUE(nothing_written());
  EXPECT_TRUE(machine.autostart_set.empty());
}

TEST_F(SettingsTest, TheTitleBarCloseButtonCloses) {
  open();
  // Closing the window directly counts as closing too and also writes nothing.
  window->window()->close();
  EXPECT_EQ(closed, 1);
  EXPECT_TRUE(nothing_written());
}

TEST_F(SettingsTest, OnCloseMayReleaseTheWindowObject) {
  // The close callback destroys the SettingsWindow while its save() is still running, so save must
  // not need the window once it has called on_close.
  window = std::make_unique<SettingsWindow>(
      nullptr, cfg, [this](const Config& c) { saved.push_back(c); }, [this] { window.reset(); }, nullptr,
      machine.env());
  save();
  // The record was handed over before the window went away.
  EXPECT_EQ(window, nullptr);
  EXPECT_EQ(saved.size(), 1u);
}

TEST_F(SettingsTest, TheGivenConfigurationIsNeverChanged) {
  open();
  const Config before = cfg;
  window->modifier_box(3)->setChecked(true);
  window->check_box("ui.sounds")->setChecked(false);
  set_text("audio.min_seconds", "70");
  save();
  // Editing and saving leave the Config given to the window as it was; only the record carries the
  // changes.
  EXPECT_EQ(cfg, before);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_FALSE(saved[0].ui.sounds);
  // Checking the fourth box adds "win" after ctrl and alt, in box order.
  EXPECT_EQ(saved[0].hotkey.modifiers, (std::vector<std::string>{"ctrl", "alt", "win"}));
}

// The labels come from the running system's table; the stored values stay those of every system.
// Only a Wayland session gets the note on binding the control command in the desktop's settings.
TEST_F(SettingsTest, AWaylandSessionExplainsHowToBindTheControlCommand) {
  // One window per session kind; the note must appear exactly once on Wayland and never elsewhere.
  for (bool wayland : {false, true}) {
    machine.wayland = wayland;
    open();
    int notes = 0;
    for (auto* label : window->window()->findChildren<QLabel*>())
      if (label->text() == QString::fromUtf8(WAYLAND_BINDING_NOTE)) ++notes;
    EXPECT_EQ(notes, wayland ? 1 : 0);
    // Each round builds a new window from the changed wayland flag, which env() copies when the
    // window opens.
    window.reset();
  }
  const std::string note = WAYLAND_BINDING_NOTE;
  // The note names the commands to bind and the desktops it refers to.
  for (const char* part : {"wortfang --toggle", "wortfang --press",
                           "bindsym --release Ctrl+Alt+F9 exec wortfang --release", "GNOME", "KDE"})
    EXPECT_NE(note.find(part), std::string::npos) << part;
}

TEST_F(SettingsTest, LabelsNameTheSystemInUse) {
  open();
  // Labels come from the running system's OS_TEXTS table.
  EXPECT_EQ(plain(window->modifier_box(3)->text()), platform::OS_TEXTS.win_modifier);
  EXPECT_EQ(plain(window->check_box("ui.notifications")->text()), platform::OS_TEXTS.notifications);
  EXPECT_EQ(plain(window->check_box("system.autostart")->text()), platform::OS_TEXTS.autostart);
  EXPECT_EQ(window->device_box()->itemText(0).toStdString(), platform::OS_TEXTS.default_device);
#ifndef _WIN32
  // Off Windows, no label, button or list entry may name Windows.
  std::vector<std::string> texts;
  QWidget* w = window->window();
  for (auto* label : w->findChildren<QLabel*>()) texts.push_back(label->text().toStdString());
  for (auto* button : w->findChildren<QAbstractButton*>()) texts.push_back(button->text().toStdString());
  for (auto* box : w->findChildren<QComboBox*>())
    for (int i = 0; i < box->count(); ++i) texts.push_back(box->itemText(i).toStdString());
  for (const auto& t : texts) EXPECT_EQ(t.find("Windows"), std::string::npos) << t;
#endif
  window->modifier_box(0)->setChecked(false);
  window->modifier_box(1)->setChecked(false);
  window->modifier_box(3)->setChecked(true);
  save();
  ASSERT_EQ(saved.size(), 1u);
  // Whatever the label, the stored modifier stays "win".
  EXPECT_EQ(saved[0].hotkey.modifiers, std::vector<std::string>{"win"});
}

TEST_F(SettingsTest, AutostartShowsTheEntryNotTheConfiguration) {
  cfg.system.autostart = false;
  // The configuration says off while the machine reports an autostart entry.
  machine.autostart = true;
  open();
  // The checkbox follows the machine, and saving writes that state both to the machine and into
  // the record.
  EXPECT_TRUE(window->check_box("system.autostart")->isChecked());
  save();
  EXPECT_EQ(machine.autostart_set, std::vector<bool>{true});
  EXPECT_TRUE(saved.at(0).system.autostart);
}

// Without an address the update switch cannot do anything: it is greyed out with the reason and
// leaves the stored value alone; with one it works as any switch.
TEST_F(SettingsTest, TheUpdateSwitchNeedsAnAddress) {
  // Each case gives an address, the stored switch value, and whether the switch should be usable
  // and checked.
  const struct {
    const char* url;
    bool stored;
    bool usable;
    bool shown;
  } cases[] = {
      {"", true, false, false},
      {"  ", false, false, false},
      {"https://example.org/aktuell.json", true, true, true},
      {"https://example.org/aktuell.json", false, true, false},
  };
  for (const auto& c : cases) {
    cfg.update.url = c.url;
    cfg.update.enabled = c.stored;
    // Cleared each round, since every round expects exactly one saved record.
    saved.clear();
    open();
    QCheckBox* box = window->check_box("update.enabled");
    EXPECT_EQ(box->isEnabled(), c.usable) << c.url;
    EXPECT_EQ(box->isChecked(), c.shown) << c.url;
    EXPECT_EQ(box->toolTip().toStdString(), c.usable ? "" : UPDATE_WITHOUT_ADDRESS) << c.url;
    // Only a usable switch is flipped; a disabled one must keep the stored value, even when that
    // value is on but shown unchecked.
    if (c.usable) box->setChecked(!c.stored);
    save();
    ASSERT_EQ(saved.size(), 1u) << c.url;
    EXPECT_EQ(saved[0].update.enabled, c.usable ? !c.stored : c.stored) << c.url;
  }
}

TEST_F(SettingsTest, TheAboutWindowOpensFromTheStartGroup) {
  open();
  QPushButton* button = test::find_button(window->window(), "Über Wortfang …");
  ASSERT_NE(button, nullptr);
  QString shown;
  QWidget* parent = nullptr;
  // The About dialog blocks inside click(), so the check is queued beforehand; it runs in the
  // dialog's own event loop, reads title and parent, and rejects the dialog to end it.
  QTimer::singleShot(0, [&] {
    if (auto* about = dynamic_cast<AboutDialog*>(QApplication::activeModalWidget())) {
      shown = about->windowTitle();
      parent = about->parentWidget();
      about->reject();
    }
  });
  button->click();
  EXPECT_EQ(shown.toStdString(), "Über Wortfang");
  // The dialog must be parented to the settings window.
  EXPECT_EQ(parent, window->window());
}

TEST_F(SettingsTest, ChoicesOutsideTheirListsAreSavedBackUnchanged) {
  // All three values lie outside the lists the window offers; they are shown as stored and saved
  // back without change.
  cfg.model.compute_type = "bfloat16";
  cfg.model.cpu_threads = 16;
  cfg.logging.level = "CRITICAL";
  open();
  EXPECT_EQ(window->choice_box("model.compute_type")->currentText().toStdString(), "bfloat16");
  EXPECT_EQ(window->choice_box("model.cpu_threads")->currentText().toStdString(), "16");
  // The thread list is built from the four processors the fake reports; position 4 reads "4".
  EXPECT_EQ(window->choice_box("model.cpu_threads")->itemText(4).toStdString(), "4");
  save();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].model.compute_type, "bfloat16");
  EXPECT_EQ(saved[0].model.cpu_threads, 16);
  EXPECT_EQ(saved[0].logging.level, "CRITICAL");
}

TEST_F(SettingsTest, OtherControlsReachTheRecord) {
  open();
  window->check_box("output.auto_paste")->setChecked(false);
  // The radio buttons are found by their visible text, since they are not reached by field key.
  for (auto* b : window->window()->findChildren<QRadioButton*>()) {
    if (plain(b->text()) == "als getippten Text") b->setChecked(true);
  }
  window->choice_box("model.device")->setCurrentText("Prozessor (CPU)");
  window->choice_box("logging.level")->setCurrentText("Fehlersuche (DEBUG)");
  window->check_box("model.vad_filter")->setChecked(false);
  window->dictionary_tab()->enabled_box()->setChecked(false);
  save();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_FALSE(saved[0].output.auto_paste);
  // Each German label maps to the spelling stored in the record, such as "typing" and "cpu".
  EXPECT_EQ(saved[0].output.paste_mode, "typing");
  EXPECT_EQ(saved[0].model.device, "cpu");
  EXPECT_EQ(saved[0].logging.level, "DEBUG");
  EXPECT_FALSE(saved[0].model.vad_filter);
  EXPECT_FALSE(saved[0].dictionary.enabled);
}

// The system's label for the default device, whose stored value is empty.
const std::string DEFAULT_DEVICE(platform::OS_TEXTS.default_device);

TEST(DeviceRule, ChoicesLabelsAndValues) {
  const std::vector<InputDevice> devices{{0, "Mikrofon A", 2, "ALSA"}, {3, "USB Mikrofon", 1, ""}};
  // One extra choice comes first for the default device, so two devices give three choices.
  const auto choices = device_choices(devices);
  ASSERT_EQ(choices.size(), 3u);
  EXPECT_EQ(choices[0], (DeviceChoice{"", DEFAULT_DEVICE}));
  // A choice stores "name | host API" and shows "[index] name – host API".
  EXPECT_EQ(choices[1], (DeviceChoice{"Mikrofon A | ALSA", "[0] Mikrofon A \u2013 ALSA"}));
  // An empty host API is shown as "unbekannt".
  EXPECT_EQ(choices[2].label, "[3] USB Mikrofon \u2013 unbekannt");
  // Each case gives a stored device value and the text the box should show for it.
  struct Case {
    const char* stored;
    std::string shown;
  } cases[] = {
      {"", DEFAULT_DEVICE},
      {"   ", DEFAULT_DEVICE},
      {"Mikrofon A | ALSA", "[0] Mikrofon A \u2013 ALSA"},
      {" 3 ", "[3] USB Mikrofon \u2013 unbekannt"},
      {"7", "7"},
      {"-1", "-1"},
      {"Verschwunden | ALSA", "Verschwunden | ALSA"},
  };
  // Blank means the default device; a number is matched against device indices, so " 3 " finds the
  // device at list position 1; a number or spec that matches no device is shown as stored.
  for (const auto& c : cases) EXPECT_EQ(device_shown(c.stored, choices, devices), c.shown) << c.stored;
  // From a label back to its spec; text that matches no label passes through unchanged.
  EXPECT_EQ(device_value("[3] USB Mikrofon \u2013 unbekannt", choices), device_spec(devices[1]));
  EXPECT_EQ(device_value(DEFAULT_DEVICE, choices), "");
  EXPECT_EQ(device_value("Verschwunden | ALSA", choices), "Verschwunden | ALSA");
}

TEST_F(SettingsTest, ADeviceStoredByIndexIsSavedAsItsSpec) {
  // The device is stored by index, not by spec.
  cfg.audio.device = "3";
  open();
  EXPECT_EQ(window->device_box()->currentText().toStdString(), "[3] USB Mikrofon \u2013 unbekannt");
  // The box offers the default plus the three devices of the fixture.
  EXPECT_EQ(window->device_box()->count(), 4);
  save();
  ASSERT_EQ(saved.size(), 1u);
  // Saving replaces the index with the spec; the empty host API leaves nothing after the
  // separator.
  EXPECT_EQ(saved[0].audio.device, "USB Mikrofon | ");
}

TEST_F(SettingsTest, AMissingDeviceIsShownAndSavedAsStored) {
  cfg.audio.device = "Verschwunden | ALSA";
  open();
  // A device no longer present keeps its stored text in the box and in the record.
  EXPECT_EQ(window->device_box()->currentText().toStdString(), "Verschwunden | ALSA");
  save();
  EXPECT_EQ(saved.at(0).audio.device, "Verschwunden | ALSA");
}

TEST_F(SettingsTest, PickingADeviceStoresItsSpec) {
  open();
  EXPECT_EQ(window->device_box()->currentText().toStdString(), DEFAULT_DEVICE);
  // Picking by label stores the device's spec, not its index or label.
  window->device_box()->setCurrentText(QString::fromUtf8("[5] Headset \u2013 PulseAudio"));
  save();
  EXPECT_EQ(saved.at(0).audio.device, "Headset | PulseAudio");
}

TEST_F(SettingsTest, OneEngineShowsNoChoiceButItsStatus) {
  // With one engine there is nothing to choose: no radio buttons, a status card for that engine,
  // and no Whisper group.
  machine.engines = {"parakeet"};
  open();
  EXPECT_TRUE(window->engine_buttons().empty());
  EXPECT_EQ(window->status_text()->text().toStdString(),
            "Parakeet TDT 0.6B v3\n"
            "Erkennt 25 europäische Sprachen von allein - auch gemischt, ohne Umschalten.\n"
            "Das Sprachmodell wird beim nächsten Start einmalig geladen (465 MB).");
  EXPECT_TRUE(window->whisper_group()->isHidden());
  save();
  EXPECT_EQ(saved.at(0).model.engine, "parakeet");
}

TEST_F(SettingsTest, NoEngineInstalledOffersTheStoredOne) {
  // No installed engine: the stored engine is kept, and its group and status follow it.
  machine.engines = {};
  cfg.model.engine = "whisper";
  machine.models_present = {"whisper"};
  open();
  EXPECT_TRUE(window->engine_buttons().empty());
  EXPECT_EQ(window->status_text()->text().toStdString(),
            "Whisper small ist eingerichtet und bereit.\nEingestellte Sprache: Deutsch.");
  EXPECT_FALSE(window->whisper_group()->isHidden());
  save();
  EXPECT_EQ(saved.at(0).model.engine, "whisper");
}

TEST_F(SettingsTest, ChoosingAnEngineSwitchesStatusAndWhisperGroup) {
  // Two engines give two radio buttons; the stored whisper engine starts checked.
  machine.engines = {"parakeet", "whisper"};
  machine.models_present = {"whisper"};
  cfg.model.engine = "whisper";
  cfg.model.language = "auto";
  open();
  const auto& buttons = window->engine_buttons();
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(plain(buttons[0]->text()), "Parakeet TDT (schnell)");
  EXPECT_EQ(plain(buttons[1]->text()), "Whisper (saubere Schreibung)");
  EXPECT_TRUE(buttons[1]->isChecked());
  EXPECT_FALSE(window->whisper_group()->isHidden());
  EXPECT_EQ(window->status_text()->text().toStdString(),
            "Whisper small ist eingerichtet und bereit.\nDie Sprache wird automatisch erkannt.");

  // The Whisper group's position in its parent layout, to show that hiding and showing it keeps
  // its place.
  auto* layout = window->whisper_group()->parentWidget()->layout();
  const int place = layout->indexOf(window->whisper_group());
  buttons[0]->setChecked(true);
  EXPECT_TRUE(window->whisper_group()->isHidden());
  // The status card switches to the Parakeet text as soon as its button is checked.
  EXPECT_EQ(window->status_text()->text().toStdString().rfind("Parakeet TDT 0.6B v3\n", 0), 0u);
  buttons[1]->setChecked(true);
  EXPECT_FALSE(window->whisper_group()->isHidden());
  EXPECT_EQ(layout->indexOf(window->whisper_group()), place);

  // The last choice made before saving decides the engine in the record.
  buttons[0]->setChecked(true);
  save();
  EXPECT_EQ(saved.at(0).model.engine, "parakeet");
}

TEST_F(SettingsTest, AFailingModelCheckCountsAsMissing) {
  // A throwing model check reads as a missing model; with downloads off, the status says so.
  machine.model_check_fails = true;
  cfg.model.auto_download = false;
  open();
  EXPECT_NE(window->status_text()->text().toStdString().find(
                "Das Sprachmodell fehlt, und der automatische Download ist abgeschaltet."),
            std::string::npos);
}

// The card tells what really happened: a failed download is named with its reason, and the download
// switch sits on the same page instead of under "Erweitert".
TEST_F(SettingsTest, TheSpeechPageShowsTheFailureAndTheDownloadSwitch) {
  // The failure text is appended after the sentence saying the model is missing.
  machine.failure =
      "Das Modell konnte nicht heruntergeladen werden: keine Verbindung zu github.com. Bitte die "
      "Internetverbindung prüfen oder das Modell aus einer Datei einspielen (Einstellungen → "
      "Spracherkennung).";
  open();
  EXPECT_EQ(window->status_text()->text().toStdString(),
            "Parakeet TDT 0.6B v3\n"
            "Erkennt 25 europäische Sprachen von allein - auch gemischt, ohne Umschalten.\n"
            "Das Sprachmodell fehlt. " +
                machine.failure);
  auto* download = window->check_box("model.auto_download");
  ASSERT_NE(download, nullptr);
  // Tab 1 is the speech page; the download switch sits there and not in the advanced group of the
  // same name.
  EXPECT_TRUE(window->tabs()->widget(1)->isAncestorOf(download));
  EXPECT_FALSE(window->group_inner("Spracherkennung")->isAncestorOf(download));
  EXPECT_TRUE(window->tabs()->widget(1)->isAncestorOf(window->import_button()));
  EXPECT_EQ(test::without_mnemonic(window->import_button()->text()).toStdString(),
            "Modell aus Datei einspielen …");

  // The status is rebuilt when the switch changes, and with no failure text it now names the
  // switched-off download.
  machine.failure.clear();
  download->setChecked(false);
  EXPECT_NE(window->status_text()->text().toStdString().find(
                "Das Sprachmodell fehlt, und der automatische Download ist abgeschaltet."),
            std::string::npos);
  save();
  EXPECT_FALSE(saved.at(0).model.auto_download);
}

// An import unpacks a whole model archive: on a loaded machine that takes its time.
constexpr std::chrono::seconds IMPORT_WAIT{30};

// The generated archives come from the speech fixtures folder set at build time.
const std::filesystem::path ARCHIVES = std::filesystem::path(WORTFANG_SPEECH_FIXTURES) / "archives";

// Models go to a temporary folder; both engines are offered and the good archive is the file
// chosen. The importer runs a real archive import that pauses at its first progress report until
// the gate opens.
class ImportTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    cfg.model.cache_dir = (dir / "models").string();
    machine.engines = {"parakeet", "whisper"};
    machine.chosen_file = ARCHIVES / "good.tar.bz2";
    // The real import of a generated archive, described like a model of the chosen engine.
    machine.importer = [this](const Config& c, const std::filesystem::path& file,
                              const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
      {
        // The import runs on another thread, so the records it adds are guarded by the mutex.
        std::lock_guard lock(seen_mutex);
        seen.push_back(c);
        threads.push_back(std::this_thread::get_id());
      }
      // Starts from the Parakeet archive description and sets a test id, the expected digest and a
      // completeness check on tokens.txt.
      model_download::ArchiveModel m = parakeet::archive();
      m.id = "testmodell";
      // digest is read when the import runs, so a test can change it before each import.
      m.sha256 = {digest};
      m.missing = [](const std::filesystem::path& d) {
        return std::filesystem::exists(d / "tokens.txt") ? std::vector<std::string>{}
                                                         : std::vector<std::string>{"tokens.txt"};
      };
      bool first = true;
      return model_download::import_archive(file, c.model_cache(), m, [&](std::uint64_t l, std::uint64_t t) {
        // std::exchange returns the old value and clears the flag, so only the first progress call
        // waits at the gate.
        if (std::exchange(first, false)) gate.wait();
        progress(l, t);
      });
    };
  }
  // Hash of the good archive, computed when the fixture is built; ARefusedArchive replaces it per
  // case.
  std::string digest = model_download::sha256_file(ARCHIVES / "good.tar.bz2");
  test::Gate gate;  // holds the import in its first progress call
  std::mutex seen_mutex;
  std::vector<Config> seen;
  std::vector<std::thread::id> threads;
};

TEST_F(ImportTest, AGoodArchiveIsBroughtInOffTheUiThreadAndASecondIsRefused) {
  open();
  // The engine and size are chosen but not saved; the import must still receive them.
  window->engine_buttons()[1]->setChecked(true);  // Whisper "tiny", chosen but not saved
  window->choice_box("model.name")->setCurrentText("tiny");
  window->import_model_from_file();
  // The import is now held inside its first progress call.
  ASSERT_TRUE(test::pump_until([&] { return gate.was_reached(); }, IMPORT_WAIT));
  EXPECT_TRUE(window->import_running());
  EXPECT_FALSE(window->import_button()->isEnabled());
  EXPECT_FALSE(window->import_progress()->isHidden());
  // The window stays responsive and refuses a second import meanwhile.
  window->import_model_from_file();
  EXPECT_EQ(window->import_text()->text().toStdString(),
            "Es wird bereits ein Modell eingespielt. Bitte warten, bis das abgeschlossen ist.");
  // Set before the gate opens, so the status rebuilt after the import reads "ready".
  machine.models_present = {"whisper"};
  gate.open();
  ASSERT_TRUE(test::pump_until([&] { return !window->import_running(); }, IMPORT_WAIT));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].model.engine, "whisper");
  EXPECT_EQ(seen[0].model.name, "tiny");
  // The importer ran on another thread than the test's, which runs the UI.
  EXPECT_NE(threads[0], std::this_thread::get_id());
  const auto models = dir / "models";
  EXPECT_EQ(window->import_text()->text().toStdString(),
            "Modell eingespielt: " + (models / "testmodell").string());
  EXPECT_TRUE(std::filesystem::is_regular_file(models / "testmodell" / "tokens.txt"));
  EXPECT_TRUE(window->import_button()->isEnabled());
  EXPECT_TRUE(window->import_progress()->isHidden());
  // After the import, the status card reflects the new model of the chosen size.
  EXPECT_EQ(window->status_text()->text().toStdString().rfind("Whisper tiny ist eingerichtet und bereit.", 0),
            0u);
  save();
  EXPECT_EQ(saved.at(0).model.name, "tiny");
}

TEST_F(ImportTest, ARefusedArchiveIsNamedInGermanAndLeavesNothing) {
  // Each case gives a file, the digest to expect for it, and how the message must begin.
  const struct {
    const char* file;
    std::string digest;
    const char* start;
  } cases[] = {
      {"good.tar.bz2", std::string(64, 'a'),
       "Modell nicht eingespielt: Die Datei ist nicht das Modellarchiv testmodell.tar.bz2 (Prüfsumme "
       "stimmt nicht)."},
      {"dotdot.tar.bz2", "",
       "Modell nicht eingespielt: Archiv enthält unzulässigen Pfad: testmodell/../escaped.txt"},
      {"truncated.tar.bz2", "", "Modell nicht eingespielt: Archiv ist beschädigt"},
  };
  // The gate opens first, so none of these imports pauses.
  gate.open();
  open();
  for (const auto& c : cases) {
    machine.chosen_file = ARCHIVES / c.file;
    // An empty digest means the file's own hash, so the check passes and the archive's content is
    // what gets refused.
    digest = c.digest.empty() ? model_download::sha256_file(ARCHIVES / c.file) : c.digest;
    window->import_model_from_file();
    ASSERT_TRUE(test::pump_until([&] { return !window->import_running(); }, IMPORT_WAIT)) << c.file;
    EXPECT_EQ(window->import_text()->text().toStdString().rfind(c.start, 0), 0u)
        << window->import_text()->text().toStdString();
    EXPECT_TRUE(window->import_button()->isEnabled());
    // A refused archive leaves no models folder, or an empty one.
    EXPECT_TRUE(!std::filesystem::exists(dir / "models") || std::filesystem::is_empty(dir / "models"))
        << c.file;
  }
}

TEST_F(ImportTest, ClosingTheWindowDuringAnImportIsSafe) {
  open();
  window->import_model_from_file();
  ASSERT_TRUE(test::pump_until([&] { return gate.was_reached(); }, IMPORT_WAIT));
  // The window is closed and destroyed while the import is held at its first progress call.
  window->close();
  window.reset();
  gate.open();
  // The import still finishes its work; nothing is posted to the window that is gone.
  ASSERT_TRUE(test::pump_until(
      [&] { return std::filesystem::exists(dir / "models" / "testmodell" / "tokens.txt"); }, IMPORT_WAIT));
  // No unpacking folder is left behind once the import is done.
  EXPECT_FALSE(std::filesystem::exists(dir / "models" / "testmodell.entpacken"));
}

TEST_F(SettingsTest, TheWhisperNoteNamesEverySize) {
  machine.engines = {"parakeet", "whisper"};
  open();
  bool found = false;
  for (auto* label : window->whisper_group()->findChildren<QLabel*>()) {
    const std::string text = label->text().toStdString();
    // Finds the note by its opening and checks that the sizes it lists carry their megabytes.
    if (text.find("(ungefähr: tiny ") != std::string::npos) {
      found = true;
      EXPECT_NE(text.find("small 480 MB"), std::string::npos) << text;
      EXPECT_NE(text.find("large-v3 3100 MB"), std::string::npos) << text;
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(SettingsTest, TheAdvancedGroupsStartClosedAndToggle) {
  open();
  // Each advanced group starts closed, with its inner widget absent from the parent layout, and
  // toggling adds and removes it again.
  for (const char* title : {"Aufnahme", "Einfügen", "Verlauf", "Spracherkennung", "Protokoll und Pfade"}) {
    QWidget* inner = window->group_inner(title);
    ASSERT_NE(inner, nullptr) << title;
    QLayout* layout = inner->parentWidget()->layout();
    EXPECT_LT(layout->indexOf(inner), 0) << title;
    window->gruppe_umschalten(title);
    EXPECT_GE(layout->indexOf(inner), 0) << title;
    window->gruppe_umschalten(title);
    EXPECT_LT(layout->indexOf(inner), 0) << title;
  }
  // An unknown title has no inner widget, and toggling it does nothing.
  EXPECT_EQ(window->group_inner("Unbekannt"), nullptr);
  window->gruppe_umschalten("Unbekannt");  // nothing to toggle
}

TEST(NumberField, ParsesOnlyWholeNumbers) {
  // Accepts surrounding spaces, a sign, an exponent, and a comma or a point as the decimal mark.
  EXPECT_EQ(parse_number(" 1.5 "), 1.5);
  EXPECT_EQ(parse_number("+2"), 2.0);
  EXPECT_EQ(parse_number("-0.25"), -0.25);
  EXPECT_EQ(parse_number("1e2"), 100.0);
  EXPECT_EQ(parse_number(" 1,5 "), 1.5);
  EXPECT_EQ(parse_number("-0,25"), -0.25);
  EXPECT_EQ(parse_number(",5"), 0.5);
  for (const char* bad :
       {"", "  ", "1,5,0", "1.000,5", "1,000.5", ",", "abc", "1.5x", "inf", "nan", "+-1", "--1"}) {
    EXPECT_EQ(parse_number(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(parse_integer(" 42 "), 42);
  EXPECT_EQ(parse_integer("-7"), -7);
  EXPECT_EQ(parse_integer("+3"), 3);
  // Whole numbers only: a decimal point, an exponent or a value too large for the integer type
  // gives no result.
  for (const char* bad : {"", "1.0", "1.5", "x", "1e3", "99999999999999999999"}) {
    EXPECT_EQ(parse_integer(bad), std::nullopt) << bad;
  }
}

TEST(NumberField, StepsStayInRangeAndKeepTypedText) {
  // As the steps show, the range runs from 0 to 0.5 with a step of 0.002.
  NumberField field(0.0, 0.5, 0.002, 3);
  field.setText("0,002");
  field.stepBy(1);
  EXPECT_EQ(field.text().toStdString(), "0,004");
  // Ten steps down from 0.004 would reach -0.016; the result stops at the minimum, 0.
  field.stepBy(-10);
  EXPECT_EQ(field.text().toStdString(), "0");
  field.setText("0.499");
  // 0.499 plus five steps would be 0.509; it stops at the maximum, shown as "0,5".
  field.stepBy(5);
  EXPECT_EQ(field.text().toStdString(), "0,5");
  field.setText("quatsch");
  field.stepBy(1);
  // Text that is not a number steps from the minimum: 0 + 0.002.
  EXPECT_EQ(field.text().toStdString(), "0,002");  // from the minimum
  field.setText("");
  // Typed text that is not a number stays as typed.
  test::type_text(&field, "kein Wert");
  EXPECT_EQ(field.text().toStdString(), "kein Wert");  // typed text is kept for the save to judge
}

TEST(NumberField, ShowsTheGermanFormWithoutRounding) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1.0, "1"},       {900.0, "900"},     {0.002, "0,002"},           {2.5, "2,5"},
      {7200.0, "7200"}, {0.0015, "0,0015"}, {1e-05, "0,00001"},         {-0.25, "-0,25"},
      {0.0, "0"},       {-0.0, "0"},        {123456789.0, "123456789"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(number_text(c.value).toStdString(), c.text) << c.value;
    // Both zeros expect plain 0.0 back, since "0" cannot carry a sign.
    EXPECT_EQ(parse_number(c.text), c.value == 0.0 ? 0.0 : c.value) << c.text;  // reads back as shown
  }
}

TEST_F(SettingsTest, NumbersShowADecimalCommaAndTakeCommaOrPoint) {
  // A peak with four decimal places and 900 seconds, shown below as 15 minutes.
  cfg.audio.silence_peak = 0.0015;
  cfg.model.unload_after_seconds = 900;
  cfg.output.paste_delay_ms = -5;  // outside the field's range: shown and kept as stored
  open();
  const struct {
    const char* key;
    const char* shown;
  } shown[] = {{"audio.min_seconds", "1"},          {"audio.max_seconds", "900"},
               {"audio.silence_peak", "0,0015"},    {"output.paste_delay_ms", "-5"},
               {"history.max_entries", "0"},        {"model.beam_size", "1"},
               {"model.unload_after_seconds", "15"}};
  // Each field shows its stored value in the German form; the paste delay keeps -5 although it
  // lies outside the field's range.
  for (const auto& c : shown) EXPECT_EQ(window->number_field(c.key)->text().toStdString(), c.shown) << c.key;
  // A comma and a point, with spaces around, are both read as decimal marks.
  set_text("audio.min_seconds", "1,5");
  set_text("audio.max_seconds", " 120.25 ");
  {
    const auto boxes = save();
    EXPECT_TRUE(boxes.empty()) << test::describe(boxes);
  }
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_DOUBLE_EQ(saved[0].audio.min_seconds, 1.5);
  EXPECT_DOUBLE_EQ(saved[0].audio.max_seconds, 120.25);
  EXPECT_DOUBLE_EQ(saved[0].audio.silence_peak, 0.0015);  // showing it did not round it
  // Untouched fields save their stored values, so 15 minutes return as 900 seconds and -5 stays.
  EXPECT_EQ(saved[0].model.unload_after_seconds, 900);
  EXPECT_EQ(saved[0].output.paste_delay_ms, -5);
}

// The choices under "Erweitert" and the language show German names; the file keeps its spellings.
TEST_F(SettingsTest, ChoicesShowGermanNamesAndStoreTheirSpellings) {
  machine.engines = {"parakeet", "whisper"};
  cfg.model.engine = "whisper";
  cfg.logging.level = "CRITICAL";  // valid in the file, not offered in the window
  open();
  // A level stored in the file but not offered still shows with a German name.
  EXPECT_EQ(window->choice_box("logging.level")->currentText().toStdString(),
            "Nur schwere Fehler (CRITICAL)");
  auto items = [&](const char* key) {
    std::vector<std::string> out;
    for (int i = 0; i < window->choice_box(key)->count(); ++i)
      out.push_back(window->choice_box(key)->itemText(i).toStdString());
    return out;
  };
  EXPECT_EQ(items("model.device"),
            (std::vector<std::string>{"Automatisch", "Prozessor (CPU)", "Grafikkarte (CUDA)"}));
  EXPECT_EQ(items("logging.level"),
            (std::vector<std::string>{"Fehlersuche (DEBUG)", "Normal (INFO)", "Nur Warnungen (WARNING)",
                                      "Nur Fehler (ERROR)", "Nur schwere Fehler (CRITICAL)"}));
  // Six compute types, with the stored default shown as "Automatisch".
  EXPECT_EQ(items("model.compute_type").size(), 6u);
  EXPECT_EQ(window->choice_box("model.compute_type")->currentText().toStdString(), "Automatisch");
  EXPECT_EQ(window->language_box()->currentText().toStdString(), "Deutsch");
  const struct {
    const char* key;
    const char* shown;
  } picks[] = {
      {"model.device", "Grafikkarte (CUDA)"},
      {"model.compute_type", "8/32 Bit (int8_float32)"},
      {"logging.level", "Nur Warnungen (WARNING)"},
      {"model.language", "Englisch"},
  };
  for (const auto& p : picks) {
    // Each pick is made by its German name and must show that name.
    window->choice_box(p.key)->setCurrentText(QString::fromUtf8(p.shown));
    EXPECT_EQ(window->choice_box(p.key)->currentText().toStdString(), p.shown) << p.key;
  }
  save();
  ASSERT_EQ(saved.size(), 1u);
  const Config written = Config::load(cfg.path);
  // The record and the file written for it both hold the stored spellings.
  for (const Config* c : {static_cast<const Config*>(&saved[0]), &written}) {
    EXPECT_EQ(c->model.device, "cuda");
    EXPECT_EQ(c->model.compute_type, "int8_float32");
    EXPECT_EQ(c->logging.level, "WARNING");
    EXPECT_EQ(c->model.language, "en");
  }
}

// The letter after a single "&", lower-cased; null when there is none.
QChar alt_letter(const QString& text) {
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '&') continue;
    if (text[i + 1] != '&') return text[i + 1].toLower();
    ++i;
  }
  return {};
}

// Every field is named by its label and reached with Alt and a letter; no letter stands twice on a
// page, counting the tabs and buttons that all pages share.
TEST_F(SettingsTest, EveryFieldHasALabelWithALetterOfItsOwn) {
  machine.engines = {"parakeet", "whisper"};
  open();
  QWidget* w = window->window();
  // A hidden page's letters do not answer, so the dictionary page counts as a page of its own too.
  const std::vector<QWidget*> pages{window->tabs()->widget(0), window->tabs()->widget(1),
                                    window->tabs()->widget(2), window->tabs()->widget(3)};
  // Collects the Alt letter of each label with a buddy and each button under root that keep
  // accepts.
  auto letters_in = [](QWidget* root, const std::function<bool(QWidget*)>& keep) {
    std::vector<std::pair<QChar, std::string>> out;
    auto add = [&](QWidget* widget, const QString& text) {
      if (!keep(widget)) return;
      if (QChar c = alt_letter(text); !c.isNull()) out.emplace_back(c, text.toStdString());
    };
    for (auto* label : root->findChildren<QLabel*>())
      if (label->buddy()) add(label, label->text());
    for (auto* button : root->findChildren<QAbstractButton*>()) add(button, button->text());
    return out;
  };
  // Shared letters are those of widgets outside every page, such as the bottom buttons, plus the
  // tab titles added next.
  auto shared = letters_in(w, [&](QWidget* x) {
    return std::none_of(pages.begin(), pages.end(), [&](QWidget* p) { return p->isAncestorOf(x); });
  });
  for (int i = 0; i < window->tabs()->count(); ++i)
    if (QChar c = alt_letter(window->tabs()->tabText(i)); !c.isNull())
      shared.emplace_back(c, window->tabs()->tabText(i).toStdString());
  for (QWidget* page : pages) {
    auto letters = letters_in(page, [](QWidget*) { return true; });
    letters.insert(letters.end(), shared.begin(), shared.end());
    std::map<QChar, std::string> seen;
    for (const auto& [letter, text] : letters) {
      EXPECT_TRUE(letter >= QLatin1Char('a') && letter <= QLatin1Char('z')) << text;  // on every keyboard
      // A letter already seen on this page, counting shared ones, reports both texts.
      auto [it, fresh] = seen.emplace(letter, text);
      EXPECT_TRUE(fresh) << "'" << QString(letter).toStdString() << "' in " << it->second << " and " << text;
    }
  }

  for (const auto& f : settings::fields()) {
    const std::string name = f.name();
    SCOPED_TRACE(name);
    QWidget* control = nullptr;
    // Check boxes carry their own text and letter, with no separate label to look for.
    if (f.control == settings::Control::check) {
      ASSERT_NE(window->check_box(name), nullptr);
      EXPECT_FALSE(alt_letter(window->check_box(name)->text()).isNull());
      continue;
    }
    if (f.control == settings::Control::number) control = window->number_field(name);
    if (f.control == settings::Control::list || f.control == settings::Control::editable)
      control = window->choice_box(name);
    // The key and device boxes are not reached by control kind, so they are looked up by name.
    if (name == "hotkey.key") control = window->key_box();
    if (name == "audio.device") control = window->device_box();
    // Fields of other kinds have no control to check here.
    if (!control) continue;
    EXPECT_EQ(control->accessibleName().toStdString(), f.label);
    QLabel* label = nullptr;
    // The label for a control is the one whose buddy it is; its text must match the field's label
    // and have a letter.
    for (auto* l : w->findChildren<QLabel*>())
      if (l->buddy() == control) label = l;
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(plain(label->text()), f.label);
    EXPECT_FALSE(alt_letter(label->text()).isNull()) << label->text().toStdString();
  }
  // The radio buttons have no field of their own, so they are checked separately.
  for (auto* b : w->findChildren<QRadioButton*>()) EXPECT_FALSE(alt_letter(b->text()).isNull());
}

// Tab goes through a group's fields row by row, left to right, whatever the order of their rows.
TEST_F(SettingsTest, TabFollowsTheGridOfAGroup) {
  open();
  const std::vector<QWidget*> expected{window->choice_box("model.device"),
                                       window->choice_box("model.cpu_threads"),
                                       window->choice_box("model.compute_type"),
                                       window->number_field("model.beam_size"),
                                       window->check_box("model.vad_filter"),
                                       window->check_box("model.preload"),
                                       window->number_field("model.unload_after_seconds")};
  std::vector<QWidget*> chain;
  QWidget* w = window->window();
  // Walks the whole focus chain once around the window and keeps only the advanced model fields in
  // their visiting order.
  for (QWidget* next = w->nextInFocusChain(); next != w; next = next->nextInFocusChain())
    if (std::find(expected.begin(), expected.end(), next) != expected.end()) chain.push_back(next);
  EXPECT_EQ(chain, expected);
}

// One more row of the schema brings a field into the window, in its group, and into the saved record.
TEST_F(SettingsTest, ADeclaredRowAppearsInTheWindowAndIsSaved) {
  // A schema with one extra row, the log size limit.
  machine.schema = test::schema_with_extra_setting();
  open();
  NumberField* field = window->number_field("logging.size_limit");
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(window->group_inner("Protokoll und Pfade")->isAncestorOf(field));
  EXPECT_EQ(field->text().toStdString(), "1024");  // the default 1 MiB, shown in kilobytes
  EXPECT_EQ(field->accessibleName().toStdString(), "Protokollgröße (KB):");
  set_text("logging.size_limit", "2048");
  save();
  ASSERT_EQ(saved.size(), 1u);
  // 2048 typed in kilobytes is saved as 2048 × 1024 = 2097152 bytes.
  EXPECT_EQ(saved[0].logging.max_bytes, 2048 * 1024);
}

}  // namespace
}  // namespace wortfang::ui

namespace wortfang::ui {
namespace {

// Keys only: the window opens with the keyboard inside it, every button has its own letter on each
// page, Return on a focused "Abbrechen" cancels, Return in a field saves, Escape cancels.
TEST_F(SettingsTest, WorksByKeysAlone) {
  open();
  QWidget* w = window->window();
  // Focus starts on a widget inside the window, not on the window itself.
  QWidget* start = test::focused(w);
  ASSERT_NE(start, nullptr) << "nothing focused";
  EXPECT_NE(start, w);
  std::vector<QWidget*> pages;
  for (int i = 0; i < window->tabs()->count(); ++i) pages.push_back(window->tabs()->widget(i));
  // An empty string means no mnemonic faults were found on any page.
  EXPECT_EQ(test::mnemonic_faults(w, pages), "");

  // Escape cancels: one close and nothing written.
  test::key(w, Qt::Key_Escape);
  EXPECT_EQ(closed, 1);
  EXPECT_TRUE(nothing_written());

  open();
  w = window->window();
  // Return on a focused "Abbrechen" presses that button rather than saving.
  test::find_button(w, "Abbrechen")->setFocus();
  test::key(w, Qt::Key_Return);
  EXPECT_EQ(closed, 2);
  EXPECT_TRUE(nothing_written());

  open();
  w = window->window();
  // The advanced tab, with the "Aufnahme" group opened so its field can take focus.
  window->tabs()->setCurrentIndex(3);
  window->gruppe_umschalten("Aufnahme");
  window->number_field("audio.min_seconds")->setFocus();
  set_text("audio.min_seconds", "2");
  {
    // Answers any question with yes while Return triggers the save.
    ScopedAnswerer answers(true);
    test::key(w, Qt::Key_Return);
  }
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_DOUBLE_EQ(saved[0].audio.min_seconds, 2.0);
  // The third close of this test: Escape, Abbrechen and now the save.
  EXPECT_EQ(closed, 3);
}

TEST_F(SettingsTest, TheDownloadAddressCanBeSelectedAndCopied) {
  open();
  window->tabs()->setCurrentIndex(1);
  QLabel* address = window->address_text();
  ASSERT_NE(address, nullptr);
  // The address can be selected by keyboard and by mouse.
  EXPECT_TRUE(address->textInteractionFlags() & Qt::TextSelectableByKeyboard);
  EXPECT_TRUE(address->textInteractionFlags() & Qt::TextSelectableByMouse);
  QGuiApplication::clipboard()->clear();
  ASSERT_NE(window->copy_address_button(), nullptr);
  EXPECT_TRUE(window->copy_address_button()->isEnabled());
  // The button puts the address on the clipboard, and the label's text ends with it.
  window->copy_address_button()->click();
  const QString copied = QGuiApplication::clipboard()->text();
  EXPECT_TRUE(copied.startsWith(QStringLiteral("https://"))) << copied.toStdString();
  EXPECT_TRUE(address->text().endsWith(copied)) << address->text().toStdString();
  // The card's text reaches a screen reader through the controls it speaks about.
  EXPECT_EQ(window->import_button()->accessibleDescription(), window->status_text()->text());
}

TEST(ImportDialog, StartsInTheDownloadFolderElseTheHome) {
  test::TempDir dir;
  const auto home = dir / "heim";
  std::filesystem::create_directories(home / ".config");
  // HOME points into the temporary folder, and XDG_CONFIG_HOME is removed so the user-dirs file is
  // looked for under HOME/.config.
  test::EnvGuard env_home("HOME", home.string());
  test::EnvGuard env_config("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(import_start_folder(), home) << "no download folder yet";
  std::filesystem::create_directories(home / "Downloads");
  // Without a user-dirs file, an existing Downloads folder is used.
  EXPECT_EQ(import_start_folder(), home / "Downloads");
  test::write_file(home / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Herunterladen\"\n");
  // Once the user-dirs file names a download folder, that folder is used in place of Downloads;
  // while it does not exist, the home folder is used even though Downloads exists.
  EXPECT_EQ(import_start_folder(), home) << "the named folder does not exist";
  std::filesystem::create_directories(home / "Herunterladen");
  // $HOME in the file is expanded to the home folder set above.
  EXPECT_EQ(import_start_folder(), home / "Herunterladen");
}

}  // namespace
}  // namespace wortfang::ui
