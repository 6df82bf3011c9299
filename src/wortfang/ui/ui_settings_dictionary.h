// The "Wörterbuch" tab of the settings window and its rule dialog. UI thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QDialog>
#include <QObject>

#include "wortfang/text/dictionary.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QTreeWidget;
class QString;
class QWidget;

namespace wortfang {
struct Config;
}

namespace wortfang::ui {

// An explanatory note under controls: style Subtle, wrapped.
QLabel* note(QWidget* parent, const QString& text);

// "ganzes Wort, Groß/klein beachten, RegEx, ausgeschaltet" and its shorter forms.
std::string options_text(const Rule& rule);

// The starting working list: copies of the running dictionary's rules when the dictionary is on,
// otherwise the rules of the configured file (a missing or unreadable file gives none).
std::vector<Rule> starting_rules(const Config& config, const Dictionary* running);

// The short name of the configured engine, as the texts name it.
std::string recogniser_name(const Config& config);

// Edits one rule. exec() returns QDialog::Accepted with the checked rule in result().
class RuleDialog : public QDialog {
 public:
  // `recogniser` names the engine whose spelling the pattern matches.
  RuleDialog(QWidget* owner, const Rule& rule, const std::string& title,
             const std::string& recogniser = "die Spracherkennung");

  // "Übernehmen": checks the fields; on success the dialog closes with result().
  void accept_rule();
  const std::optional<Rule>& result_rule() const { return result_; }

  QLineEdit* pattern_field() const { return pattern_; }
  QLineEdit* replacement_field() const { return replacement_; }
  QCheckBox* whole_word_box() const { return whole_word_; }
  QCheckBox* match_case_box() const { return match_case_; }
  QCheckBox* regex_box() const { return regex_; }
  QCheckBox* enabled_box() const { return enabled_; }

 private:
  QLineEdit* pattern_ = nullptr;
  QLineEdit* replacement_ = nullptr;
  QCheckBox* whole_word_ = nullptr;
  QCheckBox* match_case_ = nullptr;
  QCheckBox* regex_ = nullptr;
  QCheckBox* enabled_ = nullptr;
  std::optional<Rule> result_;
};

// Opens the modal rule dialog and waits for it; the accepted rule or nothing.
std::optional<Rule> rule_dialog(QWidget* owner, const Rule& rule, const std::string& title,
                                const std::string& recogniser = "die Spracherkennung");

// Builds the tab into `frame` and keeps the working list of rules; the frame owns the tab.
class DictionaryTab : public QObject {
 public:
  DictionaryTab(QWidget* frame, const Config& config, const Dictionary* running);

  // The check box "Wörterbuch anwenden".
  bool enabled() const;
  // The working list, in table order.
  const std::vector<Rule>& rules() const { return rules_; }
  // Whether the working list differs from the one the tab started with.
  bool edited() const { return rules_ != starting_; }

  void add_rule();
  void edit_rule();
  void remove_rule();
  void run_probe();

  QCheckBox* enabled_box() const { return enabled_; }
  QTreeWidget* table() const { return table_; }
  QLineEdit* probe_field() const { return probe_; }
  QLabel* probe_result() const { return probe_result_; }

 protected:
  // Enter and F2 in the table edit the chosen rule, Delete removes it, as the buttons do.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh_rules_();
  std::optional<std::size_t> selected_() const;
  void select_(std::size_t row);

  std::vector<Rule> rules_;
  const std::vector<Rule> starting_;
  const std::string recogniser_;
  QWidget* frame_ = nullptr;
  QCheckBox* enabled_ = nullptr;
  QTreeWidget* table_ = nullptr;
  QLineEdit* probe_ = nullptr;
  QLabel* probe_result_ = nullptr;
};

}  // namespace wortfang::ui
