// The dictionary tab and its rule dialog, driven offscreen.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "ui/test_ui_windows_support.h"
#include "wortfang/config/config.h"
#include "wortfang/text/dictionary.h"
#include "wortfang/ui/ask.h"
#include "wortfang/ui/ui_settings_dictionary.h"

namespace wortfang::ui {
namespace {

using test::click_button;
using test::press_key;

// Builds a Rule in the aggregate's field order (pattern, replacement, whole_word, match_case,
// regex, enabled). The defaults make the common case short, so rule("a", "b") is an enabled,
// whole-word, case-ignoring, literal rule.
Rule rule(std::string pattern, std::string replacement, bool whole_word = true, bool match_case = false,
          bool regex = false, bool enabled = true) {
  return Rule{std::move(pattern), std::move(replacement), whole_word, match_case, regex, enabled};
}

// Runs `drive` on the rule dialog once it is open and waiting; records whether one opened.
class DialogDriver {
 public:
  // The first poll is queued for the next turn of the event loop. It therefore runs inside the
  // modal loop that the test's click or key starts, not before it. The timer is bound to context_,
  // so it is dropped if the driver goes away first.
  explicit DialogDriver(std::function<void(RuleDialog&)> drive) : drive_(std::move(drive)) {
    QTimer::singleShot(0, &context_, [this] { poll(); });
  }
  bool opened() const { return opened_; }
  std::string title() const { return title_; }

 private:
  // Looks for the modal RuleDialog. If none is up yet, it tries again every 10 ms, giving up after
  // 300 attempts (about three seconds) with opened_ still false.
  void poll() {
    auto* dialog = dynamic_cast<RuleDialog*>(QApplication::activeModalWidget());
    if (!dialog) {
      // Timers die with the driver, so a driver that saw no dialog leaves nothing behind.
      if (++tries_ < 300) QTimer::singleShot(10, &context_, [this] { poll(); });
      return;
    }
    opened_ = true;
    // The title is read before the drive runs, because the drive may close the dialog.
    title_ = dialog->windowTitle().toStdString();
    drive_(*dialog);
    // Whatever the drive left open is cancelled, so that a failing test never hangs.
    if (dialog->isVisible()) dialog->reject();
  }
  // Context object of every poll timer; its destruction cancels any poll still pending.
  QObject context_;
  std::function<void(RuleDialog&)> drive_;
  bool opened_ = false;
  std::string title_;
  // Number of polls that found no dialog, bounded by the limit in poll().
  int tries_ = 0;
};

// options_text names the word mode first ("ganzes Wort" or "auch im Wort"), then adds ",
// Groß/klein beachten", ", RegEx" and ", ausgeschaltet" only for the flags that apply, in that
// order.
TEST(OptionsText, NamesTheFlags) {
  struct Case {
    Rule rule;
    const char* text;
  } cases[] = {
      {rule("a", "b"), "ganzes Wort"},
      {rule("a", "b", false), "auch im Wort"},
      {rule("a", "b", true, true), "ganzes Wort, Groß/klein beachten"},
      {rule("a", "b", false, false, true), "auch im Wort, RegEx"},
      {rule("a", "b", true, true, true, false), "ganzes Wort, Groß/klein beachten, RegEx, ausgeschaltet"},
  };
  // The rule's label is printed only when a case fails, to tell the cases apart.
  for (const auto& c : cases) EXPECT_EQ(options_text(c.rule), c.text) << c.rule.label();
}

// Each test gets its own temporary directory, and the dictionary file is pointed into it, so saves
// and loads never touch a real rule file.
class DictionaryTabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg.dictionary.file = (dir / "woerterbuch.json").string();
    frame = std::make_unique<QWidget>();
  }
  // The tab is a child of the frame, so the frame owns and deletes it; replacing frame also
  // destroys the previous tab.
  void open(const Dictionary* running) {
    tab = new DictionaryTab(frame.get(), cfg, running);
    frame->show();
  }
  // Precondition: the row must exist, which is why tests assert rows() before reading cells.
  std::string cell(int row, int column) const {
    return tab->table()->topLevelItem(row)->text(column).toStdString();
  }
  int rows() const { return tab->table()->topLevelItemCount(); }
  std::string probe() const { return tab->probe_result()->text().toStdString(); }
  // Makes the item current; Edit, Remove and the keys act on that item.
  void select_row(int row) { tab->table()->setCurrentItem(tab->table()->topLevelItem(row)); }

  test::TempDir dir;
  Config cfg;
  std::unique_ptr<QWidget> frame;
  DictionaryTab* tab = nullptr;  // owned by the frame
};

// The tab lists the running dictionary's rules as they are, including a switched-off rule with a
// broken regex. Its rules() compare equal to the running ones.
TEST_F(DictionaryTabTest, StartsWithCopiesOfTheRunningRules) {
  Dictionary running({rule("chatgpt", "ChatGPT"), rule("(", "x", true, false, true, false)});
  open(&running);
  EXPECT_TRUE(tab->enabled());
  ASSERT_EQ(rows(), 2);
  EXPECT_EQ(cell(0, 0), "chatgpt");
  EXPECT_EQ(cell(0, 1), "ChatGPT");
  EXPECT_EQ(cell(0, 2), "ganzes Wort");
  EXPECT_EQ(cell(1, 2), "ganzes Wort, RegEx, ausgeschaltet");
  EXPECT_EQ(tab->table()->headerItem()->text(0).toStdString(), "Erkannt");
  EXPECT_EQ(tab->table()->headerItem()->text(1).toStdString(), "Ersetzen durch");
  EXPECT_EQ(tab->table()->headerItem()->text(2).toStdString(), "Optionen");
  EXPECT_EQ(tab->table()->columnWidth(0), 170);
  EXPECT_EQ(tab->table()->columnWidth(2), 190);
  EXPECT_EQ(tab->rules(), running.rules());
  // The rule file's path must appear in a label of its own, exactly as "Regeldatei: " followed by
  // the path.
  bool path_shown = false;
  for (auto* label : frame->findChildren<QLabel*>()) {
    path_shown |= label->text().toStdString() == "Regeldatei: " + cfg.dictionary_file().string();
  }
  EXPECT_TRUE(path_shown);
}

// A rule file exists on disk, but with no running dictionary the tab does not read it.
TEST_F(DictionaryTabTest, WithoutARunningDictionaryTheListIsEmpty) {
  Dictionary({rule("datei", "Datei")}, cfg.dictionary_file()).save();
  open(nullptr);
  EXPECT_EQ(rows(), 0);
}

// With the dictionary switched off in the config, the running dictionary holds no rules. The tab
// then falls back to the rules saved in the file.
TEST_F(DictionaryTabTest, ASwitchedOffDictionaryListsTheRulesOfTheFile) {
  Dictionary({rule("datei", "Datei"), rule("gmbh", "GmbH")}, cfg.dictionary_file()).save();
  cfg.dictionary.enabled = false;
  Dictionary running({}, cfg.dictionary_file());  // switched off: the application runs without rules
  open(&running);
  EXPECT_FALSE(tab->enabled());
  ASSERT_EQ(rows(), 2);
  EXPECT_EQ(cell(1, 0), "gmbh");
}

// Switched off and with no file present, the list simply starts empty, without an error.
TEST_F(DictionaryTabTest, ASwitchedOffDictionaryWithoutFileStartsEmpty) {
  cfg.dictionary.enabled = false;
  open(nullptr);
  EXPECT_EQ(rows(), 0);
}

// The probe rewrites the typed text at once, with the count after four spaces. "Ki" matches
// case-insensitively and takes on its capital, giving "Künstliche Intelligenz", while "Kiel" stays
// because the rule needs a whole word. The switched-off broken regex does not disturb the probe.
TEST_F(DictionaryTabTest, ProbeShowsTheRewrittenTextAndTheCount) {
  Dictionary running({rule("ki", "künstliche Intelligenz"), rule("(", "x", true, false, true, false)});
  open(&running);
  EXPECT_EQ(probe(), "");
  test::type_text(tab->probe_field(), QString::fromUtf8("Ki ist nicht Kiel"));
  EXPECT_EQ(probe(), "Künstliche Intelligenz ist nicht Kiel    (1 Ersetzung(en))");
  // After clear(), a Backspace on the empty field is sent as a user edit. The result must then be
  // empty rather than showing the last text.
  tab->probe_field()->clear();
  press_key(tab->probe_field(), Qt::Key_Backspace);
  EXPECT_EQ(probe(), "");
  test::type_text(tab->probe_field(), "nichts");
  EXPECT_EQ(probe(), "nichts    (0 Ersetzung(en))");
}

// The probe always works on the listed rules; clearing the enable box does not switch it off.
TEST_F(DictionaryTabTest, ProbeUsesTheListEvenWhenTheBoxIsCleared) {
  Dictionary running({rule("gmbh", "GmbH")});
  open(&running);
  tab->enabled_box()->setChecked(false);
  test::type_text(tab->probe_field(), "die gmbh");
  EXPECT_EQ(probe(), "die GmbH    (1 Ersetzung(en))");
}

// ScopedAnswerer answers any box with yes and records it, so a question would not block the test.
// The empty record proves that none was asked.
TEST_F(DictionaryTabTest, RemoveTakesTheSelectedRuleAtOnceWithoutAQuestion) {
  Dictionary running({rule("a", "b"), rule("gmbh", "GmbH")});
  open(&running);
  test::type_text(tab->probe_field(), "gmbh");
  ASSERT_EQ(probe(), "GmbH    (1 Ersetzung(en))");
  ScopedAnswerer answers(true);
  select_row(1);
  click_button(frame.get(), "Entfernen");
  EXPECT_TRUE(answers.boxes().empty());
  ASSERT_EQ(rows(), 1);
  EXPECT_EQ(cell(0, 0), "a");
  EXPECT_EQ(probe(), "gmbh    (0 Ersetzung(en))");  // recomputed after the change
}

// With no row selected, neither button may open the dialog or change the list. processEvents lets
// the driver's first poll run, so opened() means something.
TEST_F(DictionaryTabTest, EditAndRemoveWithoutSelectionDoNothing) {
  Dictionary running({rule("a", "b")});
  open(&running);
  DialogDriver driver([](RuleDialog&) {});
  click_button(frame.get(), "Bearbeiten");
  click_button(frame.get(), "Entfernen");
  QApplication::processEvents();
  EXPECT_FALSE(driver.opened());
  EXPECT_EQ(tab->rules().size(), 1u);
}

// A new rule starts with the dialog's defaults. Its pattern is trimmed, but its replacement keeps
// its blanks. It is appended at the end and becomes the single selection.
TEST_F(DictionaryTabTest, AddAppendsTheAcceptedRuleAndSelectsIt) {
  Dictionary running({rule("a", "b")});
  open(&running);
  test::type_text(tab->probe_field(), "die firma");
  DialogDriver driver([](RuleDialog& d) {
    EXPECT_EQ(d.pattern_field()->text().toStdString(), "");
    EXPECT_TRUE(d.whole_word_box()->isChecked());
    EXPECT_FALSE(d.match_case_box()->isChecked());
    EXPECT_FALSE(d.regex_box()->isChecked());
    EXPECT_TRUE(d.enabled_box()->isChecked());
    d.pattern_field()->setText("  firma  ");
    d.replacement_field()->setText(" Firma GmbH ");
    click_button(&d, "Übernehmen");
  });
  click_button(frame.get(), "Hinzufügen");
  EXPECT_TRUE(driver.opened());
  EXPECT_EQ(driver.title(), "Regel hinzufügen");
  ASSERT_EQ(tab->rules().size(), 2u);
  EXPECT_EQ(tab->rules()[1], rule("firma", " Firma GmbH "));
  ASSERT_EQ(tab->table()->selectedItems().size(), 1);
  EXPECT_EQ(tab->table()->indexOfTopLevelItem(tab->table()->selectedItems()[0]), 1);
  // Worked number: "die firma" becomes "die " + " Firma GmbH ", that is "die  Firma GmbH " with
  // two inner blanks and one trailing blank, followed by the four spaces before the count.
  EXPECT_EQ(probe(), "die  Firma GmbH     (1 Ersetzung(en))");
}

// Return in the replacement field triggers the dialog's default button and accepts. The rule is
// replaced at the same index, its options cell is redrawn, and row 1 stays current.
TEST_F(DictionaryTabTest, EditReplacesTheRuleInPlaceAndKeepsItSelected) {
  Dictionary running({rule("a", "b"), rule("c", "d"), rule("e", "f")});
  open(&running);
  select_row(1);
  DialogDriver driver([](RuleDialog& d) {
    EXPECT_EQ(d.pattern_field()->text().toStdString(), "c");
    d.match_case_box()->setChecked(true);
    d.replacement_field()->setText("D");
    press_key(d.replacement_field(), Qt::Key_Return);
  });
  // The signal is emitted directly, which stands in for a mouse double-click on row 1.
  Q_EMIT tab->table()->itemDoubleClicked(tab->table()->topLevelItem(1), 0);
  EXPECT_EQ(driver.title(), "Regel bearbeiten");
  ASSERT_EQ(tab->rules().size(), 3u);
  EXPECT_EQ(tab->rules()[1], rule("c", "D", true, true));
  EXPECT_EQ(cell(1, 2), "ganzes Wort, Groß/klein beachten");
  EXPECT_EQ(tab->table()->indexOfTopLevelItem(tab->table()->currentItem()), 1);
}

// Cancelling works both by the button and by Escape. Each round uses a fresh driver, and the
// changed pattern must never reach the list.
TEST_F(DictionaryTabTest, CancellingTheDialogLeavesTheListUnchanged) {
  Dictionary running({rule("a", "b")});
  open(&running);
  select_row(0);
  for (bool escape : {false, true}) {
    DialogDriver driver([escape](RuleDialog& d) {
      d.pattern_field()->setText("anders");
      if (escape) {
        press_key(d.pattern_field(), Qt::Key_Escape);
      } else {
        click_button(&d, "Abbrechen");
      }
    });
    click_button(frame.get(), "Bearbeiten");
    EXPECT_TRUE(driver.opened());
    EXPECT_EQ(tab->rules(), running.rules());
  }
}

// The owner is the parent every dialog in these tests must keep.
class RuleDialogTest : public ::testing::Test {
 protected:
  QWidget owner;
};

// Every flag of the given rule is inverted from the defaults, so each box shows that it was filled
// from the rule. The width is fixed; the height has only a lower bound. Focus starts in the
// pattern field.
TEST_F(RuleDialogTest, IsLaidOutAsAModalDialogOwnedByTheWindow) {
  RuleDialog dialog(&owner, rule("x", "y", false, true, true, false), "Regel bearbeiten");
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Regel bearbeiten");
  EXPECT_EQ(dialog.width(), 480);
  EXPECT_GE(dialog.height(), 300);  // more only where the fonts need it
  EXPECT_TRUE(dialog.isModal());
  EXPECT_EQ(dialog.parentWidget(), &owner);
  EXPECT_EQ(dialog.pattern_field()->text().toStdString(), "x");
  EXPECT_FALSE(dialog.whole_word_box()->isChecked());
  EXPECT_TRUE(dialog.match_case_box()->isChecked());
  EXPECT_TRUE(dialog.regex_box()->isChecked());
  EXPECT_FALSE(dialog.enabled_box()->isChecked());
  EXPECT_EQ(dialog.focusWidget(), dialog.pattern_field());
}

// One attempt to accept: the values typed in, and the error box expected, if any.
struct AcceptCase {
  const char* name;
  Rule typed;
  const char* box_title;  // nullptr: accepted
  const char* box_text_start;
};

class RuleAcceptanceTest : public RuleDialogTest, public ::testing::WithParamInterface<AcceptCase> {};

// Fills the fields from the case and calls accept_rule directly, without the button. A refused
// rule yields exactly one error box parented to the dialog, no result and no Accepted. An accepted
// rule comes back with only its pattern trimmed.
TEST_P(RuleAcceptanceTest, ChecksTheRule) {
  const AcceptCase& c = GetParam();
  RuleDialog dialog(&owner, Rule{}, "Regel hinzufügen");
  dialog.pattern_field()->setText(QString::fromStdString(c.typed.pattern));
  dialog.replacement_field()->setText(QString::fromStdString(c.typed.replacement));
  dialog.whole_word_box()->setChecked(c.typed.whole_word);
  dialog.match_case_box()->setChecked(c.typed.match_case);
  dialog.regex_box()->setChecked(c.typed.regex);
  dialog.enabled_box()->setChecked(c.typed.enabled);
  ScopedAnswerer answers(true);
  dialog.accept_rule();
  if (c.box_title) {
    ASSERT_EQ(answers.boxes().size(), 1u);
    EXPECT_EQ(answers.boxes()[0].kind, BoxKind::Error);
    EXPECT_EQ(answers.boxes()[0].title, c.box_title);
    // rfind with position 0 returns 0 only when the text begins with the expected start.
    EXPECT_EQ(answers.boxes()[0].text.rfind(c.box_text_start, 0), 0u) << answers.boxes()[0].text;
    EXPECT_EQ(answers.boxes()[0].parent, &dialog);
    EXPECT_FALSE(dialog.result_rule().has_value());
    EXPECT_NE(dialog.result(), QDialog::Accepted);
  } else {
    EXPECT_TRUE(answers.boxes().empty());
    ASSERT_TRUE(dialog.result_rule().has_value());
    Rule expected = c.typed;
    expected.pattern = QString::fromStdString(expected.pattern).trimmed().toStdString();
    EXPECT_EQ(*dialog.result_rule(), expected);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
  }
}

// Empty and blank patterns are refused. A broken regex is refused only while its rule is enabled,
// so the switched-off variant passes. Blanks in a replacement survive, and a regex with groups and
// a backreference is accepted. The lambda turns each case name into the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Cases, RuleAcceptanceTest,
    ::testing::Values(
        AcceptCase{"Empty", rule("", "x"), "Suchmuster fehlt", "Bitte ein Suchmuster angeben."},
        AcceptCase{"Blanks", rule("   ", "x"), "Suchmuster fehlt", "Bitte ein Suchmuster angeben."},
        AcceptCase{"BrokenRegex", rule("(", "x", true, false, true, true), "Regel unbrauchbar",
                   "Ungültiger regulärer Ausdruck: "},
        AcceptCase{"BrokenRegexSwitchedOff", rule("(", "x", true, false, true, false), nullptr, nullptr},
        AcceptCase{"BlanksInReplacementKept", rule(" z.B. ", "  zum Beispiel ", false), nullptr, nullptr},
        AcceptCase{"RegexWithGroups", rule("(\\d+) Euro", "\\1 €", false, true, true), nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused rule leaves the dialog open with its fields intact. Switching the rule off and
// pressing again then accepts it. Only the first press may raise a box.
TEST_F(RuleDialogTest, ARefusedRuleKeepsTheDialogOpenWithTheFields) {
  std::optional<Rule> result;
  int boxes = 0;
  ScopedAnswerer answers([&](const Box&) {
    ++boxes;
    return true;
  });
  DialogDriver driver([&](RuleDialog& d) {
    d.regex_box()->setChecked(true);
    d.pattern_field()->setText("(");
    click_button(&d, "Übernehmen");
    EXPECT_TRUE(d.isVisible());  // refused: still open
    d.enabled_box()->setChecked(false);
    click_button(&d, "Übernehmen");
  });
  // rule_dialog blocks in the modal loop, and the driver's timer fires inside it; the returned
  // optional carries the accepted rule.
  result = rule_dialog(&owner, Rule{}, "Regel hinzufügen");
  EXPECT_EQ(boxes, 1);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, rule("(", "", true, false, true, false));
}

// Keys only: Enter and F2 open the chosen rule, Delete removes it as the button does (no question);
// in the dialog, fields by their mnemonics, a focused "Abbrechen" pressed by Return, Escape cancels.
TEST_F(DictionaryTabTest, TableAndDialogWorkByKeysAlone) {
  Dictionary running({rule("a", "b"), rule("c", "d"), rule("e", "f")});
  // The tab's texts name the engine in use (see TextsNameTheEngineInUse), so it is fixed here and
  // the mnemonic check runs on one known set of labels.
  cfg.model.engine = "parakeet";
  open(&running);
  // An empty string means no visible control lacks a mnemonic and no letter is used twice.
  EXPECT_EQ(test::mnemonic_faults(frame.get()), "");
  tab->table()->setFocus();
  select_row(1);
  int round = 0;
  // Return, Enter and F2 each open row 1 for editing. The round number makes each replacement
  // distinct (D1, D2, D3), so a key that failed to open the dialog shows up as a stale value.
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_F2}) {
    const QString replacement = QStringLiteral("D%1").arg(++round);
    // Captured by reference; this is sound because the drive runs during the keyClick below, while
    // replacement is still alive.
    DialogDriver driver([&](RuleDialog& d) {
      EXPECT_EQ(test::mnemonic_faults(&d), "");
      EXPECT_EQ(test::focused(&d), d.pattern_field());
      test::key(&d, Qt::Key_D, Qt::AltModifier);  // "Ersetzen durch"
      ASSERT_EQ(test::focused(&d), d.replacement_field());
      d.replacement_field()->setText(replacement);
      test::key(&d, Qt::Key_Return);  // the default button from a field
    });
    QTest::keyClick(tab->table(), key);
    EXPECT_TRUE(driver.opened()) << key;
    EXPECT_EQ(tab->rules()[1], rule("c", replacement.toStdString())) << key;
  }
  {
    // Return on a focused push button presses that button, not the default one, so "Abbrechen"
    // discards the typed replacement.
    DialogDriver driver([](RuleDialog& d) {
      d.replacement_field()->setText("verworfen");
      // From the pattern through the replacement and the four options to the buttons.
      for (int i = 0; i < 6; ++i) test::key(&d, Qt::Key_Tab);
      ASSERT_EQ(test::without_mnemonic(static_cast<QPushButton*>(test::focused(&d))->text()), "Abbrechen");
      test::key(&d, Qt::Key_Return);
      EXPECT_FALSE(d.isVisible());
    });
    QTest::keyClick(tab->table(), Qt::Key_F2);
    EXPECT_TRUE(driver.opened());
  }
  {
    // Escape from a field discards the edit in the same way.
    DialogDriver driver([](RuleDialog& d) {
      d.pattern_field()->setText("verworfen");
      test::key(&d, Qt::Key_Escape);
      EXPECT_FALSE(d.isVisible());
    });
    QTest::keyClick(tab->table(), Qt::Key_Return);
    EXPECT_TRUE(driver.opened());
  }
  // Both discarded rounds left the value from the F2 round, D3.
  EXPECT_EQ(tab->rules()[1], rule("c", "D3"));
  ScopedAnswerer answers(true);
  // Delete removes the current row 1 at once, so the rule formerly at row 2 ("e") moves up to
  // index 1.
  QTest::keyClick(tab->table(), Qt::Key_Delete);
  EXPECT_TRUE(answers.boxes().empty()) << "the button asks nothing either";
  ASSERT_EQ(tab->rules().size(), 2u);
  EXPECT_EQ(tab->rules()[1], rule("e", "f"));
}

// For each engine the frame is rebuilt, which destroys the previous tab. No label may name the
// other engine, at least one must name this one, and the rule dialog's hint must read "so schreibt
// es" plus the name.
TEST_F(DictionaryTabTest, TextsNameTheEngineInUse) {
  for (const char* engine : {"parakeet", "whisper"}) {
    cfg.model.engine = engine;
    frame = std::make_unique<QWidget>();
    open(nullptr);
    const std::string name = recogniser_name(cfg);
    // recogniser_name gives "Whisper" for "whisper" and "Parakeet" for "parakeet".
    EXPECT_EQ(name, std::string(engine) == "whisper" ? "Whisper" : "Parakeet");
    bool named = false;
    for (auto* label : frame->findChildren<QLabel*>()) {
      const std::string text = label->text().toStdString();
      EXPECT_EQ(text.find(std::string(engine) == "whisper" ? "Parakeet" : "Whisper"), std::string::npos)
          << text;
      named = named || text.find(name) != std::string::npos;
    }
    EXPECT_TRUE(named) << engine;
    DialogDriver driver([&](RuleDialog& d) {
      bool in_dialog = false;
      for (auto* label : d.findChildren<QLabel*>())
        in_dialog =
            in_dialog || label->text().toStdString().find("so schreibt es " + name) != std::string::npos;
      EXPECT_TRUE(in_dialog) << engine;
    });
    // add_rule is called directly instead of clicking the button; it opens the same modal dialog.
    tab->add_rule();
    EXPECT_TRUE(driver.opened());
  }
}

}  // namespace
}  // namespace wortfang::ui
