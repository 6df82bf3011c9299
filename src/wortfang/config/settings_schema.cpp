/*
 * Describes every configuration setting in one table, FIELDS, whose rows give the TOML section and
 * key, a pointer to the Config member, the value kind, the allowed choices, the limits, the repair
 * rule, how the settings dialog shows it and which components must be rebuilt when it changes.
 * repair walks the rows in table order and, for each row, runs the row's rule first and then its
 * floor, cap or choice check, collecting German notes in that order. toml_value, template_values,
 * same_value and rebuilds read the same rows to write values out and to compare two Config
 * records. shown_name and stored_value translate between stored values and the labels the dialog
 * displays. The enum accessors at the end turn a stored string into an enum by its position in the
 * row's choice table, so each table's order must match its enum.
 */
#include "wortfang/config/settings_schema.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "wortfang/base/text_helpers.h"
#include "wortfang/base/unicode_data.h"

namespace wortfang::settings {
namespace {

using platform::OsTexts;

// ---------------------------------------------------------------------------------------------
// Choices. The order of each table is the order of its enum in choices.h.

constexpr std::array<Choice, 4> MODIFIERS{{
    {"ctrl", "Strg"},
    {"alt", "Alt"},
    {"shift", "Umschalt"},
    {"win", platform::OS_TEXTS.win_modifier},
}};

// choice_or_default turns a match's index in this table into an EngineKind, so "parakeet" gives
// the enum's first value and "whisper" its second.
constexpr std::array<Choice, 2> ENGINES{{
    {"parakeet", "Parakeet TDT (schnell)"},
    {"whisper", "Whisper (saubere Schreibung)"},
}};

constexpr std::array<Choice, 3> PREFERENCES{{
    {"schnell", "Schnell"},
    {"ausgewogen", "Ausgewogen"},
    {"genau", "Genau"},
}};

constexpr std::array<Choice, 3> DEVICES{{
    {"auto", "Automatisch"},
    {"cpu", "Prozessor (CPU)"},
    {"cuda", "Grafikkarte (CUDA)"},
}};

constexpr std::array<Choice, 6> COMPUTE_TYPES{{
    {"auto", "Automatisch"},
    {"int8", "8 Bit (int8)"},
    {"int8_float32", "8/32 Bit (int8_float32)"},
    {"int8_float16", "8/16 Bit (int8_float16)"},
    {"float16", "16 Bit (float16)"},
    {"float32", "32 Bit (float32)"},
}};

// The model.language row is not checked, so repair keeps a code missing from this table;
// shown_name then shows the raw code, and stored_value accepts either a label or a code typed into
// the editable control.
constexpr std::array<Choice, 11> LANGUAGES{{
    {"de", "Deutsch"},
    {"en", "Englisch"},
    {"fr", "Französisch"},
    {"es", "Spanisch"},
    {"it", "Italienisch"},
    {"nl", "Niederländisch"},
    {"pl", "Polnisch"},
    {"pt", "Portugiesisch"},
    {"ru", "Russisch"},
    {"tr", "Türkisch"},
    {"auto", "Automatisch erkennen"},
}};

// Index 0 and 1 become PasteMode values in OutputCfg::mode, so inserting a row here shifts every
// mode.
constexpr std::array<Choice, 2> PASTE_MODES{{
    {"shortcut", "über Strg+V"},
    {"typing", "als getippten Text"},
}};

// The logging.level row has upper-case spelling and no unknown_note, so "info" is kept as "INFO",
// while an unknown level is reset to the default without a note.
constexpr std::array<Choice, 5> LEVELS{{
    {"DEBUG", "Fehlersuche (DEBUG)"},
    {"INFO", "Normal (INFO)"},
    {"WARNING", "Nur Warnungen (WARNING)"},
    {"ERROR", "Nur Fehler (ERROR)"},
    {"CRITICAL", "Nur schwere Fehler (CRITICAL)", false},
}};

// ---------------------------------------------------------------------------------------------
// Hand-written rules

void sample_rate(Config& c, std::vector<std::string>& notes) {
  // Only an exact match is kept: 44100 stays, while 44000 or 0 becomes 16000 with a note.
  static constexpr std::array<long long, 5> RATES{8000, 16000, 22050, 44100, 48000};
  if (std::find(RATES.begin(), RATES.end(), c.audio.samplerate) == RATES.end()) {
    notes.emplace_back("Ungültige Abtastrate, 16000 Hz gesetzt.");
    c.audio.samplerate = 16000;
  }
}

// NaN counts as out of range, or every later comparison would fail.
void maximum_above_minimum(Config& c, std::vector<std::string>& notes) {
  // The min_seconds row precedes max_seconds in FIELDS, so min_seconds is already floored and
  // capped here. Example: min 5.0 and max 3.0 gives max = max(60.0, 65.0) = 65.0; min 0.0 and max
  // 0.0 gives 60.0. The cap of max_seconds is applied after this rule.
  if (!(c.audio.max_seconds > c.audio.min_seconds)) {
    notes.emplace_back("max_seconds muss größer als min_seconds sein.");
    c.audio.max_seconds = std::max(60.0, c.audio.min_seconds + 60.0);
  }
}

// A runtime format string with named fields: repair_field fills {key} with the field name,
// {default} with the value after the reset and {values} with the stored choices joined by commas.
constexpr std::string_view UNKNOWN_SET = "{key} unbekannt, {default} gesetzt (möglich: {values}).";

// clang-format off
const Field FIELDS[] = {
    // Rows with repairs, in the order of their notes.
    {.section = "hotkey", .key = "modifiers", .member = member<&Config::hotkey, &HotkeyCfg::modifiers>,
     .kind = Kind::list, .choices = MODIFIERS, .checked = true, .empty_allowed = true,
     .unknown_note = "Unbekannte Hotkey-Modifikatoren entfernt.",
     .page = Page::general, .control = Control::custom, .rebuilds = hotkey},
    {.section = "audio", .key = "samplerate", .member = member<&Config::audio, &AudioCfg::samplerate>,
     .kind = Kind::integer, .rule = sample_rate, .rebuilds = recorder},
    {.section = "audio", .key = "min_seconds", .member = member<&Config::audio, &AudioCfg::min_seconds>,
     .kind = Kind::real, .floor = 0.0, .cap = config_limits::MIN_SECONDS,
     .page = Page::advanced, .control = Control::number, .label = "Mindestdauer (s):", .group = "Aufnahme",
     .row = 0, .minimum = 0.0, .maximum = 10.0, .step = 0.1, .decimals = 1},
    {.section = "audio", .key = "max_seconds", .member = member<&Config::audio, &AudioCfg::max_seconds>,
     .kind = Kind::real, .cap = config_limits::MAX_SECONDS, .rule = maximum_above_minimum,
     .page = Page::advanced, .control = Control::number, .label = "Höchstdauer (s):", .group = "Aufnahme",
     .row = 1, .minimum = 10.0, .maximum = 7200.0, .step = 30.0, .decimals = 1, .rebuilds = recorder},
    {.section = "audio", .key = "silence_peak", .member = member<&Config::audio, &AudioCfg::silence_peak>,
     .kind = Kind::real, .cap = config_limits::SILENCE_PEAK,
     .page = Page::advanced, .control = Control::number, .label = "Stilleschwelle (0-1):", .group = "Aufnahme",
     .row = 2, .minimum = 0.0, .maximum = 0.5, .step = 0.002, .decimals = 3,
     .os_comment = "os.audio.silence_peak", .os_text = &OsTexts::comment_silence_peak},
    {.section = "model", .key = "engine", .member = member<&Config::model, &ModelCfg::engine>,
     .kind = Kind::choice, .choices = ENGINES, .spelling = Spelling::lower, .checked = true,
     .unknown_note = UNKNOWN_SET, .page = Page::speech, .control = Control::custom, .rebuilds = engine},
    {.section = "model", .key = "preference", .member = member<&Config::model, &ModelCfg::preference>,
     .kind = Kind::choice, .choices = PREFERENCES, .spelling = Spelling::trimmed_lower, .checked = true,
     .empty_allowed = true, .unknown_note = "{key} unbekannt, entfernt (möglich: {values})."},
    {.section = "output", .key = "paste_mode", .member = member<&Config::output, &OutputCfg::paste_mode>,
     .kind = Kind::choice, .choices = PASTE_MODES, .spelling = Spelling::trimmed_lower, .checked = true,
     .unknown_note = UNKNOWN_SET, .page = Page::general, .control = Control::radio},
    {.section = "output", .key = "paste_delay_ms", .member = member<&Config::output, &OutputCfg::paste_delay_ms>,
     .kind = Kind::integer, .cap = config_limits::PASTE_DELAY_MS,
     .page = Page::advanced, .control = Control::number, .label = "Verzögerung vor dem Einfügen (ms):",
     .group = "Einfügen", .minimum = 0, .maximum = 2000, .step = 50},
    {.section = "model", .key = "beam_size", .member = member<&Config::model, &ModelCfg::beam_size>,
     .kind = Kind::integer, .floor = 1, .cap = config_limits::BEAM_SIZE,
     .page = Page::advanced, .control = Control::number, .label = "Beam-Größe:", .group = "Spracherkennung",
     .row = 1, .column = 1, .minimum = 1, .maximum = 10, .step = 1, .rebuilds = engine},
    {.section = "model", .key = "cpu_threads", .member = member<&Config::model, &ModelCfg::cpu_threads>,
     .kind = Kind::integer, .floor = 0, .cap = config_limits::CPU_THREADS,
     .page = Page::advanced, .control = Control::list, .label = "Rechenthreads:", .group = "Spracherkennung",
     .row = 0, .column = 1, .rebuilds = engine},
    {.section = "model", .key = "unload_after_seconds",
     .member = member<&Config::model, &ModelCfg::unload_after_seconds>, .kind = Kind::integer, .floor = 0,
     .cap = config_limits::UNLOAD_AFTER_SECONDS,
     .page = Page::advanced, .control = Control::number, .label = "Modell im Leerlauf freigeben nach:",
     .group = "Spracherkennung", .row = 4, .unit = "Minuten (0 = nie)", .per_shown = 60, .minimum = 0,
     .maximum = 240, .step = 1, .blank_is_zero = true,
     .os_comment = "os.model.unload_after_seconds", .os_text = &OsTexts::comment_unload},
    {.section = "model", .key = "device", .member = member<&Config::model, &ModelCfg::device>,
     .kind = Kind::choice, .choices = DEVICES, .checked = true, .unknown_note = "{key} unbekannt, {default} gesetzt.",
     .page = Page::advanced, .control = Control::list, .label = "Rechenwerk:", .group = "Spracherkennung",
     .row = 0, .rebuilds = engine},
    {.section = "logging", .key = "level", .member = member<&Config::logging, &LoggingCfg::level>,
     .kind = Kind::choice, .choices = LEVELS, .spelling = Spelling::upper, .checked = true,
     .page = Page::advanced, .control = Control::list, .label = "Protokollstufe:",
     .group = "Protokoll und Pfade"},
    {.section = "logging", .key = "max_bytes", .member = member<&Config::logging, &LoggingCfg::max_bytes>,
     .kind = Kind::integer, .floor = 16384, .cap = config_limits::LOG_MAX_BYTES},
    {.section = "logging", .key = "backup_count", .member = member<&Config::logging, &LoggingCfg::backup_count>,
     .kind = Kind::integer, .floor = 1, .cap = config_limits::LOG_BACKUP_COUNT},
    {.section = "history", .key = "max_entries", .member = member<&Config::history, &HistoryCfg::max_entries>,
     .kind = Kind::integer, .floor = 0, .cap = config_limits::MAX_ENTRIES,
     .page = Page::advanced, .control = Control::number, .label = "Höchstzahl der Einträge (0 = alle):",
     .group = "Verlauf", .minimum = 0, .maximum = 100000, .step = 100},

    // Rows taken as they are read.
    {.section = "hotkey", .key = "key", .member = member<&Config::hotkey, &HotkeyCfg::key>, .kind = Kind::text,
     .page = Page::general, .control = Control::custom, .label = "Taste:", .rebuilds = hotkey},
    {.section = "hotkey", .key = "no_repeat", .member = member<&Config::hotkey, &HotkeyCfg::no_repeat>,
     .kind = Kind::boolean, .rebuilds = hotkey},
    {.section = "hotkey", .key = "push_to_talk", .member = member<&Config::hotkey, &HotkeyCfg::push_to_talk>,
     .kind = Kind::boolean, .page = Page::general, .control = Control::check,
     .label = "Taste gedrückt halten statt zweimal tippen"},
    {.section = "hotkey", .key = "cancel_with_escape",
     .member = member<&Config::hotkey, &HotkeyCfg::cancel_with_escape>, .kind = Kind::boolean,
     .page = Page::general, .control = Control::check, .label = "Esc verwirft eine laufende Aufnahme"},
    {.section = "audio", .key = "device", .member = member<&Config::audio, &AudioCfg::device>, .kind = Kind::text,
     .page = Page::general, .control = Control::custom, .label = "Mikrofon",
     .os_comment = "os.audio.device", .os_text = &OsTexts::comment_audio_device, .rebuilds = recorder},
    {.section = "audio", .key = "keep_audio", .member = member<&Config::audio, &AudioCfg::keep_audio>,
     .kind = Kind::boolean, .page = Page::advanced, .control = Control::check,
     .label = "Audiodateien nach der Transkription behalten", .group = "Aufnahme", .row = 3},
    {.section = "audio", .key = "audio_dir", .member = member<&Config::audio, &AudioCfg::audio_dir>,
     .kind = Kind::text},
    {.section = "model", .key = "name", .member = member<&Config::model, &ModelCfg::name>, .kind = Kind::text,
     .page = Page::speech, .control = Control::list, .label = "Modellgröße:", .rebuilds = engine},
    {.section = "model", .key = "language", .member = member<&Config::model, &ModelCfg::language>,
     .kind = Kind::choice, .choices = LANGUAGES, .page = Page::speech, .control = Control::editable,
     .label = "Sprache:", .rebuilds = engine},
    {.section = "model", .key = "compute_type", .member = member<&Config::model, &ModelCfg::compute_type>,
     .kind = Kind::choice, .choices = COMPUTE_TYPES,
     .page = Page::advanced, .control = Control::list, .label = "Genauigkeit:", .group = "Spracherkennung",
     .row = 1, .rebuilds = engine},
    {.section = "model", .key = "vad_filter", .member = member<&Config::model, &ModelCfg::vad_filter>,
     .kind = Kind::boolean, .page = Page::advanced, .control = Control::check,
     .label = "Stillepassagen vorab entfernen (VAD)", .group = "Spracherkennung", .row = 2, .rebuilds = engine},
    {.section = "model", .key = "preload", .member = member<&Config::model, &ModelCfg::preload>,
     .kind = Kind::boolean, .page = Page::advanced, .control = Control::check,
     .label = "Sprachmodell beim Programmstart laden (erstes Diktat wartet sonst)", .group = "Spracherkennung",
     .row = 3},
    {.section = "model", .key = "auto_download", .member = member<&Config::model, &ModelCfg::auto_download>,
     .kind = Kind::boolean, .page = Page::speech, .control = Control::check,
     .label = "Fehlendes Sprachmodell einmalig herunterladen"},
    {.section = "model", .key = "cache_dir", .member = member<&Config::model, &ModelCfg::cache_dir>,
     .kind = Kind::text, .rebuilds = engine},
    {.section = "output", .key = "auto_paste", .member = member<&Config::output, &OutputCfg::auto_paste>,
     .kind = Kind::boolean, .page = Page::general, .control = Control::check,
     .label = "Text nach dem Kopieren automatisch einfügen"},
    {.section = "output", .key = "trim_text", .member = member<&Config::output, &OutputCfg::trim_text>,
     .kind = Kind::boolean},
    {.section = "history", .key = "database", .member = member<&Config::history, &HistoryCfg::database>,
     .kind = Kind::text},
    {.section = "ui", .key = "sounds", .member = member<&Config::ui, &UiCfg::sounds>, .kind = Kind::boolean,
     .page = Page::general, .control = Control::check, .label = "Signaltöne"},
    {.section = "ui", .key = "notifications", .member = member<&Config::ui, &UiCfg::notifications>,
     .kind = Kind::boolean, .page = Page::general, .control = Control::check,
     .label = platform::OS_TEXTS.notifications,
     .os_comment = "os.ui.notifications", .os_text = &OsTexts::comment_notifications},
    {.section = "logging", .key = "file", .member = member<&Config::logging, &LoggingCfg::file>, .kind = Kind::text},
    {.section = "system", .key = "autostart", .member = member<&Config::system, &SystemCfg::autostart>,
     .kind = Kind::boolean, .page = Page::general, .control = Control::check,
     .label = platform::OS_TEXTS.autostart,
     .os_comment = "os.system.autostart", .os_text = &OsTexts::comment_autostart},
    {.section = "dictionary", .key = "enabled", .member = member<&Config::dictionary, &DictionaryCfg::enabled>,
     .kind = Kind::boolean, .control = Control::custom},
    {.section = "dictionary", .key = "file", .member = member<&Config::dictionary, &DictionaryCfg::file>,
     .kind = Kind::text},
    {.section = "update", .key = "enabled", .member = member<&Config::update, &UpdateCfg::enabled>,
     .kind = Kind::boolean, .page = Page::general, .control = Control::check,
     .label = "Beim Start nach einer neuen Fassung sehen"},
    {.section = "update", .key = "url", .member = member<&Config::update, &UpdateCfg::url>, .kind = Kind::text},
    {.section = "update", .key = "last_check", .member = member<&Config::update, &UpdateCfg::last_check>,
     .kind = Kind::text},
};
// clang-format on

std::string spelled(std::string_view value, Spelling spelling) {
  // Example: " Genau " becomes "genau" under trimmed_lower, but stays " genau " under lower, which
  // does not trim.
  switch (spelling) {
    case Spelling::exact:
      return std::string(value);
    case Spelling::lower:
      return unicode::lower(value);
    case Spelling::trimmed_lower:
      return unicode::lower(unicode::trim(value));
    case Spelling::upper:
      return unicode::upper(value);
  }
  // Reached only for a value outside the enum; the text then passes unchanged.
  return std::string(value);
}

bool is_choice(const Field& f, std::string_view value) {
  // Compares bytes against the stored spelling only, so callers apply spelled() first; labels
  // never count as a match here.
  return std::any_of(f.choices.begin(), f.choices.end(), [&](const Choice& c) { return c.stored == value; });
}

std::string stored_values(const Field& f) {
  std::string out;
  // Joins the stored spellings with ", ", for PREFERENCES giving "schnell, ausgewogen, genau".
  for (const auto& c : f.choices) out += (out.empty() ? "" : ", ") + std::string(c.stored);
  return out;
}

template <class T>
void cap(const Field& f, T& value, std::vector<std::string>& notes) {
  // NONE_ABOVE marks a row without an upper limit; such values are never capped.
  if (f.cap == NONE_ABOVE) return;
  const T limit = static_cast<T>(f.cap);
  // A value above the limit is lowered to it, and the note names the field as section.key together
  // with the limit.
  if (!(value <= limit)) {
    notes.push_back(fmt::format("{} zu groß, {} gesetzt.", f.name(), limit));
    value = limit;
  }
}

const Config& default_record() {
  // Built once, on the first call, as a default-constructed Config; repairs take their reset
  // values from it through the same slot.
  static const Config record;
  return record;
}

void repair_field(const Field& f, Config& c, std::vector<std::string>& notes) {
  // The rule runs before floor and cap, so a value the rule sets is still clamped afterwards.
  if (f.rule) f.rule(c, notes);
  // A row's slot yields the same pointer type for any Config, so the std::get calls below on the
  // defaults always name the alternative held.
  const Slot defaults = f.slot(default_record());
  std::visit(
      [&](auto* value) {
        using T = std::remove_pointer_t<decltype(value)>;
        if constexpr (std::is_same_v<T, long long>) {
          // Raising to the floor adds no note; only the cap below reports.
          if (f.floor != NONE_BELOW) *value = std::max(*value, static_cast<long long>(f.floor));
          cap(f, *value, notes);
        } else if constexpr (std::is_same_v<T, double>) {
          if (f.floor != NONE_BELOW) {
            // Written as a negation so that NaN also fails and is set to the floor, e.g. a NaN
            // min_seconds becomes 0.0 without a note.
            if (!(*value >= f.floor)) *value = f.floor;
          } else if (std::isnan(*value)) {
            *value = *std::get<double*>(defaults);
            notes.push_back(fmt::format("{} ungültig, {} gesetzt.", f.name(), *value));
          }
          cap(f, *value, notes);
        } else if constexpr (std::is_same_v<T, std::string>) {
          // Text rows without a choice table, such as paths and URLs, are left exactly as read.
          if (f.choices.empty()) return;
          *value = spelled(*value, f.spelling);
          // Respelling happens even for unchecked rows. For model.preference, " Genau " is kept as
          // "genau", "" is kept because empty is allowed, and "turbo" is reset to the default and
          // noted.
          if (!f.checked || is_choice(f, *value) || (f.empty_allowed && value->empty())) return;
          *value = *std::get<std::string*>(defaults);
          if (!f.unknown_note.empty())
            notes.push_back(fmt::format(fmt::runtime(f.unknown_note), fmt::arg("key", f.name()),
                                        fmt::arg("default", *value), fmt::arg("values", stored_values(f))));
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          // Only checked lists are filtered; an unchecked list is kept whole.
          if (!f.checked) return;
          std::vector<std::string> kept;
          for (const auto& item : *value)
            if (is_choice(f, item)) kept.push_back(item);
          // An empty list passes here because nothing was dropped. If items were dropped, the note
          // is added, and the list becomes the survivors, or the default list when none survive:
          // ["ctrl","hyper"] becomes ["ctrl"], while ["hyper"] becomes the default.
          if (kept.size() == value->size()) return;
          if (!f.unknown_note.empty()) notes.emplace_back(f.unknown_note);
          *value = kept.empty() ? *std::get<std::vector<std::string>*>(defaults) : kept;
        }
      },
      f.slot(c));
}

}  // namespace

// Rows stay in FIELDS' order, which is also the order of repair's notes and of template_values.
std::span<const Field> fields() {
  return FIELDS;
}

const Field* find(std::string_view name, std::span<const Field> schema) {
  // Matches the full "section.key" name only. "model.engine" has length 5 + 1 + 6 = 12, so
  // "model.engine2" or "models.engine" do not match; the first matching row wins, and nullptr
  // means no row matched.
  for (const auto& f : schema)
    if (name.size() == f.section.size() + 1 + f.key.size() && name.starts_with(f.section) &&
        name[f.section.size()] == '.' && name.ends_with(f.key))
      return &f;
  return nullptr;
}

std::vector<std::string> repair(Config& c, std::span<const Field> schema) {
  std::vector<std::string> notes;
  // Each row sees the rows before it already repaired, and the notes follow row order.
  for (const auto& f : schema) repair_field(f, c, notes);
  return notes;
}

std::string toml_value(const Field& f, const Config& c) {
  // The overload of detail::toml_ is chosen by the member's type: integer, real, text, boolean or
  // list.
  return std::visit([](auto* value) { return detail::toml_(*value); }, f.slot(c));
}

bool same_value(const Field& f, const Config& a, const Config& b) {
  return std::visit(
      [&](auto* left) {
        using P = decltype(left);
        // The same row gives both Config records a pointer of the same type, so std::get<P> on b's
        // slot holds.
        return *left == *std::get<P>(f.slot(b));
      },
      f.slot(a));
}

std::vector<std::pair<std::string, std::string>> template_values(const Config& c,
                                                                 std::span<const Field> schema) {
  std::vector<std::pair<std::string, std::string>> values;
  for (const auto& f : schema) {
    // A row with an OS-specific text contributes two pairs, its comment text under os_comment
    // first and then its own name with its TOML value.
    if (f.os_text) values.emplace_back(f.os_comment, platform::OS_TEXTS.*f.os_text);
    values.emplace_back(f.name(), toml_value(f, c));
  }
  return values;
}

Rebuild rebuilds(const Config& before, const Config& after, std::span<const Field> schema) {
  Rebuild out = nothing;
  for (const auto& f : schema)
    if (f.rebuilds != nothing && !same_value(f, before, after)) out = out | f.rebuilds;
  return out;
}

std::string_view shown_name(const Field& f, std::string_view stored) {
  for (const auto& c : f.choices)
    if (c.stored == stored) return c.shown;
  // A value missing from the choices is shown as it is stored.
  return stored;
}

std::optional<std::string_view> stored_value(const Field& f, std::string_view text) {
  for (const auto& c : f.choices)
    if (c.shown == text || c.stored == text) return c.stored;
  return std::nullopt;
}

}  // namespace wortfang::settings

namespace wortfang {
namespace {
template <class E>
E choice_or_default(std::string_view name, const std::string& stored, const std::string& fallback) {
  const settings::Field* f = settings::find(name);
  // The stored text is tried first, then the fallback, which is the member's default taken from a
  // freshly constructed struct.
  for (const std::string* text : {&stored, &fallback})
    for (std::size_t i = 0; f && i < f->choices.size(); ++i)
      if (f->choices[i].stored == *text) return static_cast<E>(i);
  // Reached when the name has no row or neither text matches; the enum's zero value is returned.
  return E{};
}
}  // namespace

EngineKind ModelCfg::engine_kind() const {
  // Example: engine "whisper" gives index 1; an unknown engine falls back to the default engine's
  // index.
  return choice_or_default<EngineKind>("model.engine", engine, ModelCfg().engine);
}
ComputeDevice ModelCfg::compute_device() const {
  return choice_or_default<ComputeDevice>("model.device", device, ModelCfg().device);
}
PasteMode OutputCfg::mode() const {
  return choice_or_default<PasteMode>("output.paste_mode", paste_mode, OutputCfg().paste_mode);
}
LogLevel LoggingCfg::log_level() const {
  return choice_or_default<LogLevel>("logging.level", level, LoggingCfg().level);
}

}  // namespace wortfang
