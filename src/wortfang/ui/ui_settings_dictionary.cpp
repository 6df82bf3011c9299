// The logger header goes first: Qt defines "emit" as a macro, which the logger uses as a name.
#include "wortfang/base/logging_setup.h"
#include "wortfang/ui/ui_settings_dictionary.h"

#include <algorithm>

#include <QCheckBox>
#include <QDialog>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "wortfang/config/config.h"
#include "wortfang/ui/ask.h"
#include "wortfang/ui/theme.h"
#include "wortfang/ui/ui_host.h"

namespace wortfang::ui {
namespace {

// Converts between std::string and QString as UTF-8; every text the tab and the dialog show or
// read passes through these two helpers.
QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& q) { return q.toStdString(); }

}  // namespace

// Builds the small explanatory text used under the dialog's check boxes and on the dictionary
// page, parented to the given widget so Qt deletes it with that widget.
QLabel* note(QWidget* parent, const QString& text) {
  auto* label = new QLabel(text, parent);
  // Wrapped at the width the layout gives: a fixed wrap width would make the layout reserve the
  // height of the wider line breaks and cut the text off.
  label->setWordWrap(true);
  theme::apply_style(label, "Subtle");
  return label;
}

// Builds the "Optionen" column text, always led by the word-matching mode; e.g. whole_word,
// match_case and a switched-off rule give "ganzes Wort, Groß/klein beachten, ausgeschaltet".
std::string options_text(const Rule& rule) {
  std::string text = rule.whole_word ? "ganzes Wort" : "auch im Wort";
  if (rule.match_case) text += ", Groß/klein beachten";
  if (rule.regex) text += ", RegEx";
  if (!rule.enabled) text += ", ausgeschaltet";
  return text;
}

// Gives the rules the editor starts with.
std::vector<Rule> starting_rules(const Config& config, const Dictionary* running) {
  // A switched-off dictionary runs without rules, so the file is the only place that has them; taking
  // them from there keeps a save from emptying the file.
  if (!config.dictionary.enabled) return Dictionary::load(config.dictionary_file()).rules();
  // With the dictionary switched on and no running dictionary handed in, the editor starts empty.
  return running ? running->rules() : std::vector<Rule>{};
}

std::string recogniser_name(const Config& config) {
  // Every engine name other than "whisper" is shown as Parakeet.
  return config.model.engine == "whisper" ? "Whisper" : "Parakeet";
}

// The dialog starts with the given rule's values in its fields; result_ is only filled once
// accept_rule accepts the input, so result_rule reflects the accepted rule only.
RuleDialog::RuleDialog(QWidget* owner, const Rule& rule, const std::string& title,
                       const std::string& recogniser)
    : QDialog(owner) {
  setWindowTitle(q(title));
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 12);

  // The ampersand marks the Alt letter; setBuddy below makes Alt+E move the focus into the pattern
  // field.
  auto* pattern_label = new QLabel(q("&Erkannt (so schreibt es " + recogniser + "):"), this);
  layout->addWidget(pattern_label);
  pattern_ = new QLineEdit(q(rule.pattern), this);
  pattern_label->setBuddy(pattern_);
  layout->addWidget(pattern_);
  auto* replacement_label = new QLabel(QStringLiteral("Ersetzen &durch:"), this);
  layout->addWidget(replacement_label);
  replacement_ = new QLineEdit(q(rule.replacement), this);
  replacement_label->setBuddy(replacement_);
  layout->addWidget(replacement_);
  // Both fields are 46 characters wide.
  const int width = pattern_->fontMetrics().averageCharWidth() * 46;
  pattern_->setMinimumWidth(width);
  replacement_->setMinimumWidth(width);

  // Adds each check box to the layout in call order, so the four boxes appear in the order they
  // are created below.
  auto check = [&](const char* text, bool value) {
    auto* box = new QCheckBox(QString::fromUtf8(text), this);
    box->setChecked(value);
    layout->addWidget(box);
    return box;
  };
  whole_word_ = check("Nur &ganze Wörter", rule.whole_word);
  match_case_ = check("Groß-/&Kleinschreibung beachten", rule.match_case);
  regex_ = check("Suchmuster ist ein &regulärer Ausdruck", rule.regex);
  enabled_ = check("Regel akt&iv", rule.enabled);
  layout->addWidget(note(
      this, QStringLiteral("Ohne Beachtung der Groß-/Kleinschreibung wird ein Treffer am Satzanfang groß "
                           "geschrieben; eine bewusst groß geschriebene Ersetzung bleibt, wie sie hier "
                           "steht.")));
  layout->addStretch(1);

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(6);
  buttons->addStretch(1);
  auto* cancel = new QPushButton(QStringLiteral("&Abbrechen"), this);
  auto* accept = new QPushButton(QStringLiteral("&Übernehmen"), this);
  // Return in a field runs the acceptance; on a focused button it presses that button.
  accept->setDefault(true);
  buttons->addWidget(cancel);
  buttons->addWidget(accept);
  layout->addLayout(buttons);
  // The accept button goes through accept_rule rather than QDialog::accept, so a failed check
  // leaves the dialog open with the input intact.
  connect(accept, &QPushButton::clicked, this, [this] { accept_rule(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);  // Escape rejects as well

  // 480 x 300, taller only where the fonts in use need more room for the wrapped note.
  center(this, 480, std::max(300, layout->totalHeightForWidth(480)));
  // Focus starts in the pattern field so typing can begin at once.
  pattern_->setFocus();
}

void RuleDialog::accept_rule() {
  // Only the pattern is trimmed; the replacement keeps its leading and trailing spaces as typed.
  const std::string pattern = s(pattern_->text().trimmed());
  if (pattern.empty()) {
    show_error(this, "Suchmuster fehlt", "Bitte ein Suchmuster angeben.");
    return;
  }
  Rule candidate{pattern,
                 s(replacement_->text()),
                 whole_word_->isChecked(),
                 match_case_->isChecked(),
                 regex_->isChecked(),
                 enabled_->isChecked()};
  // A switched-off rule is never compiled, so it cannot be refused either.
  if (candidate.enabled) {
    // A throwaway dictionary holding just this rule reports whether it compiles, e.g. an invalid
    // regular expression; only the first error is shown.
    Dictionary probe({candidate});
    if (!probe.errors().empty()) {
      show_error(this, "Regel unbrauchbar", probe.errors().front().message);
      return;
    }
  }
  // Stored only after both checks pass, so an accepted dialog always carries a non-empty,
  // compilable (or switched-off) rule.
  result_ = std::move(candidate);
  accept();
}

// Runs the dialog modally; cancel, Escape or closing the window yields nothing, otherwise the
// checked rule.
std::optional<Rule> rule_dialog(QWidget* owner, const Rule& rule, const std::string& title,
                                const std::string& recogniser) {
  RuleDialog dialog(owner, rule, title, recogniser);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.result_rule();
}

// The tab is a child of its frame, so it is deleted with the page; rules_ is the working copy that
// the buttons edit and starting_ keeps the rules as they were when the tab was built.
DictionaryTab::DictionaryTab(QWidget* frame, const Config& config, const Dictionary* running)
    : QObject(frame),
      rules_(starting_rules(config, running)),
      starting_(rules_),
      recogniser_(recogniser_name(config)),
      frame_(frame) {
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(16, 16, 16, 16);

  enabled_ = new QCheckBox(QStringLiteral("&Wörterbuch anwenden"), frame);
  enabled_->setChecked(config.dictionary.enabled);
  layout->addWidget(enabled_);
  layout->addWidget(note(frame, q("Die Ersetzungen laufen nach der Transkription, bevor der Text in die "
                                  "Zwischenablage, ins Zielfenster und in den Verlauf geht. Gedacht für "
                                  "Eigennamen, Firmen- und Produktbezeichnungen und Abkürzungen - genau die "
                                  "Wörter, an denen " +
                                  recogniser_ + " am häufigsten danebenliegt.")));

  table_ = new QTreeWidget(frame);
  table_->setAccessibleName(QStringLiteral("Regeln"));
  table_->setAccessibleDescription(
      QStringLiteral("Eingabe oder F2 bearbeitet die gewählte Regel, Entf entfernt sie."));
  // The filter lets Return, Enter, F2 and Delete on the table reach eventFilter before the tree
  // view handles them.
  table_->installEventFilter(this);
  table_->setColumnCount(3);
  table_->setHeaderLabels({QStringLiteral("Erkannt"), QStringLiteral("Ersetzen durch"), QStringLiteral("Optionen")});
  table_->setRootIsDecorated(false);
  table_->setUniformRowHeights(true);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  table_->setColumnWidth(0, 170);
  table_->setColumnWidth(1, 170);
  table_->setColumnWidth(2, 190);
  table_->header()->setStretchLastSection(true);
  // Seven rows high at least; the table takes what room is left.
  const int row = table_->fontMetrics().height() + 6;
  // E.g. a font height of 14 gives rows of 20, so the table reserves the header plus 140 pixels
  // plus both frame edges.
  table_->setMinimumHeight(table_->header()->sizeHint().height() + 7 * row + 2 * table_->frameWidth());
  layout->addWidget(table_, 1);
  // A double-click on a row edits it, relying on the click having selected that row first.
  connect(table_, &QTreeWidget::itemDoubleClicked, this, [this] { edit_rule(); });

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(6);
  auto* add = new QPushButton(QStringLiteral("&Hinzufügen"), frame);
  auto* edit = new QPushButton(QStringLiteral("&Bearbeiten"), frame);
  auto* remove = new QPushButton(QStringLiteral("E&ntfernen"), frame);
  for (auto* b : {add, edit, remove}) buttons->addWidget(b);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  connect(add, &QPushButton::clicked, this, [this] { add_rule(); });
  connect(edit, &QPushButton::clicked, this, [this] { edit_rule(); });
  connect(remove, &QPushButton::clicked, this, [this] { remove_rule(); });

  auto* probe = new QGroupBox(QStringLiteral("&Probe"), frame);
  auto* probe_layout = new QVBoxLayout(probe);
  probe_layout->setContentsMargins(8, 8, 8, 8);
  probe_ = new QLineEdit(probe);
  probe_->setAccessibleName(QStringLiteral("Probetext"));
  probe_->setAccessibleDescription(
      QStringLiteral("Ein Satz, auf den die Regeln zur Probe angewandt werden."));
  probe_result_ = new QLabel(probe);
  probe_result_->setWordWrap(true);
  probe_result_->setStyleSheet(QStringLiteral("color: #060;"));
  probe_result_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  probe_layout->addWidget(probe_);
  probe_layout->addWidget(probe_result_);
  layout->addWidget(probe);
  // The probe reruns on every keystroke, so the result always matches the current text.
  connect(probe_, &QLineEdit::textChanged, this, [this] { run_probe(); });

  layout->addWidget(note(frame, q("Regeldatei: " + config.dictionary_file().string())));

  // Fills the table from the starting rules and runs the probe once so the page starts consistent.
  refresh_rules_();
}

bool DictionaryTab::enabled() const { return enabled_->isChecked(); }

// Rebuilds the whole table from rules_ after every change, which also drops the selection; each
// row stores its index into rules_ under UserRole so selected_ can map back.
void DictionaryTab::refresh_rules_() {
  table_->clear();
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    const Rule& rule = rules_[i];
    auto* item = new QTreeWidgetItem({q(rule.pattern), q(rule.replacement), q(options_text(rule))});
    // The columns keep their widths; a long entry shows in full when pointed at.
    for (int c = 0; c < 3; ++c) item->setToolTip(c, item->text(c));
    item->setData(0, Qt::UserRole, static_cast<qulonglong>(i));
    table_->addTopLevelItem(item);
  }
  // The probe follows each rule change, so added, edited or removed rules show their effect at
  // once.
  run_probe();
}

// With single selection the first selected item is the only one; its stored index is the position
// in rules_.
std::optional<std::size_t> DictionaryTab::selected_() const {
  const auto items = table_->selectedItems();
  if (items.isEmpty()) return std::nullopt;
  return static_cast<std::size_t>(items.front()->data(0, Qt::UserRole).toULongLong());
}

void DictionaryTab::select_(std::size_t row) {
  // A row past the end yields a null item and nothing is selected.
  if (auto* item = table_->topLevelItem(static_cast<int>(row))) {
    table_->setCurrentItem(item);
    table_->scrollToItem(item);
  }
}

void DictionaryTab::add_rule() {
  // The dialog is owned by the settings window and opens with default rule values.
  auto rule = rule_dialog(frame_->window(), Rule{}, "Regel hinzufügen", recogniser_);
  if (!rule) return;
  // New rules go to the end, and the new last row is selected after the table is rebuilt.
  rules_.push_back(std::move(*rule));
  refresh_rules_();
  select_(rules_.size() - 1);
}

// Without a selection nothing happens; a cancelled dialog leaves the rule untouched, and an
// accepted one replaces it in place and keeps it selected.
void DictionaryTab::edit_rule() {
  const auto row = selected_();
  if (!row) return;
  auto rule = rule_dialog(frame_->window(), rules_[*row], "Regel bearbeiten", recogniser_);
  if (!rule) return;
  rules_[*row] = std::move(*rule);
  refresh_rules_();
  select_(*row);
}

void DictionaryTab::remove_rule() {
  const auto row = selected_();
  if (!row) return;
  // Erasing shifts the later rules up one place; the rebuilt table renumbers them, and no row
  // stays selected.
  rules_.erase(rules_.begin() + static_cast<std::ptrdiff_t>(*row));
  refresh_rules_();
}

// Returning true consumes the key so the tree does not also act on it; every other key and every
// other object go to the default handling.
bool DictionaryTab::eventFilter(QObject* watched, QEvent* event) {
  if (watched == table_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_F2) {
      edit_rule();
      return true;
    }
    if (key == Qt::Key_Delete) {
      remove_rule();
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

// Applies the current, possibly unsaved, rules to the probe text and shows the result with its
// count of replacements; an empty text just clears the result.
void DictionaryTab::run_probe() {
  const std::string text = s(probe_->text());
  if (text.empty()) {
    probe_result_->clear();
    return;
  }
  try {
    // Switched-off and faulty rules take no part; the check box does not matter for the probe.
    const Applied result = Dictionary(rules_).apply_counted(text);
    probe_result_->setText(q(result.text + "    (" + std::to_string(result.count) + " Ersetzung(en))"));
  } catch (const std::exception& error) {
    // A replacement template that cannot be built only shows when a match is replaced; the probe is
    // where the user should see it rather than in a dictation.
    probe_result_->setText(q(error.what()));
  }
}

}  // namespace wortfang::ui
