// The declared settings: one row per key of the configuration file. Loading, repair, the file's
// template values, the settings window and the decision what a new record rebuilds all walk these
// rows; a new setting is a member of its section record plus one row here. Constants: any thread.
#pragma once

#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "wortfang/config/config.h"
#include "wortfang/platform/os_texts.h"

namespace wortfang::settings {

enum class Kind { boolean, integer, real, text, list, choice };

// What a changed value makes the running program build anew; flags, so that a set of changes can
// be gathered in one value. The recorder and the dictionary are rebuilt on every apply anyway.
enum Rebuild : unsigned { nothing = 0, recorder = 1u << 0, engine = 1u << 1, hotkey = 1u << 2 };
constexpr Rebuild operator|(Rebuild a, Rebuild b) {
  return static_cast<Rebuild>(unsigned(a) | unsigned(b));
}

// How a text value is brought into its stored form before it is checked against the choices.
enum class Spelling { exact, lower, trimmed_lower, upper };

// Where and how the settings window shows a field.
enum class Page { none, general, speech, advanced };
enum class Control {
  none,      // not in the window
  custom,    // built by the window itself (a key list, the device list, the engine choice …)
  check,     // check box with the label as its text
  number,    // number field, the label beside it
  list,      // read-only drop-down of the choices (or of values the window supplies)
  editable,  // drop-down of the choices that also takes free text
  radio,     // one radio button per choice, in a row
};

// One value a choice may hold: its spelling in the file and its German name in the window.
struct Choice {
  std::string_view stored;
  std::string_view shown;
  // false: accepted in the file but not offered in the window.
  bool offered = true;
};

// A pointer to the record's member that a field fills.
using Slot = std::variant<bool*, long long*, double*, std::string*, std::vector<std::string>*>;
using Member = Slot (*)(Config&);

template <auto Section, auto Field>
Slot member(Config& c) {
  return &(c.*Section.*Field);
}

// A hand-written repair rule that runs before the field's own bounds (cross-field rules and the
// like); it appends its notes.
using Rule = void (*)(Config&, std::vector<std::string>& notes);

inline constexpr double NONE_BELOW = -std::numeric_limits<double>::infinity();
inline constexpr double NONE_ABOVE = std::numeric_limits<double>::infinity();

struct Field {
  std::string_view section;
  std::string_view key;
  Member member;
  Kind kind;

  // Repair. The default is the member's initial value in a default record.
  double floor = NONE_BELOW;  // smaller values (and not-a-number) are raised to it silently
  double cap = NONE_ABOVE;    // larger values are lowered to it with "{key} zu groß, {cap} gesetzt."
  std::span<const Choice> choices = {};
  Spelling spelling = Spelling::exact;
  // Choices: whether a value outside them is repaired; an empty value is kept when allowed.
  bool checked = false;
  bool empty_allowed = false;
  // Note for a repaired choice, with {key}, {default} and {values} (the stored spellings joined
  // by ", "); empty: repaired silently. Lists: the note for dropped entries.
  std::string_view unknown_note = {};
  Rule rule = nullptr;

  // Settings window. The label carries no mnemonic; the window assigns one per page.
  Page page = Page::none;
  Control control = Control::none;
  std::string_view label = {};
  std::string_view group = {};  // the fold-out group on the "Erweitert" page
  int row = 0, column = 0;      // place in that group's grid (columns count label-control pairs)
  std::string_view unit = {};   // text after the field
  long long per_shown = 1;      // stored units per shown unit (60: seconds stored, minutes shown)
  double minimum = 0, maximum = 0, step = 1;
  int decimals = 0;
  bool blank_is_zero = false;  // an empty number field saves 0

  // File: the placeholder of a comment that names the operating system, above the key.
  std::string_view os_comment = {};
  std::string_view platform::OsTexts::*os_text = nullptr;

  Rebuild rebuilds = nothing;

  // "section.key", the field's name in notes and in the file template.
  std::string name() const { return std::string(section) + "." + std::string(key); }
  Slot slot(Config& c) const { return member(c); }
  Slot slot(const Config& c) const { return member(const_cast<Config&>(c)); }
};

// Every setting of the file, in the order of the repair rules (the notes come in this order).
std::span<const Field> fields();
// The row for "section.key"; null when there is none.
const Field* find(std::string_view name, std::span<const Field> schema = fields());

// Config::load with another set of rows (what the file fills is what the rows name).
Config load(const std::filesystem::path& path, std::span<const Field> schema);
// Repairs the record field by field and returns the notes in the order of the rows.
std::vector<std::string> repair(Config& c, std::span<const Field> schema = fields());
// The template's placeholder names with the TOML form of their values, OS comments included.
std::vector<std::pair<std::string, std::string>> template_values(const Config& c,
                                                                 std::span<const Field> schema = fields());
// What the change from `before` to `after` rebuilds.
Rebuild rebuilds(const Config& before, const Config& after, std::span<const Field> schema = fields());

// The value of a field as the file writes it, and whether two records hold the same value.
std::string toml_value(const Field& f, const Config& c);
bool same_value(const Field& f, const Config& a, const Config& b);

// The German name of a stored choice, the stored text itself when it is none of the choices.
std::string_view shown_name(const Field& f, std::string_view stored);
// The stored spelling for a German name or a stored spelling; nothing for other text.
std::optional<std::string_view> stored_value(const Field& f, std::string_view text);

}  // namespace wortfang::settings
