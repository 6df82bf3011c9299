/*
 * A modeless settings dialog in four tabs whose controls mirror fields of a Config, plus the
 * helpers that convert hotkey keys and input devices between their stored spellings and the German
 * labels shown. build_ creates the pages; field_ builds a control for each schema field and files
 * it by setting name in checks_, numbers_, choices_ or radios_, and read_field_ later finds it
 * there again. save runs collect_, which validates the hotkey, copies config_ and reads every
 * field back; it then writes the config, autostart and dictionary, calls on_save and closes. A
 * model import runs on a detached thread and reaches the window only through a shared Lifeline
 * whose owner the destructor clears.
 */
#include "wortfang/ui/ui_settings.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

#include <QAbstractItemView>
#include <QAccessible>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "wortfang/audio/devices.h"
#include "wortfang/base/logging_setup.h"
#include "wortfang/base/text_helpers.h"
#include "wortfang/base/threads.h"
#include "wortfang/base/utf8.h"
#include "wortfang/base/version.h"
#include "wortfang/hotkey/hotkey.h"
#include "wortfang/platform/folders.h"
#include "wortfang/speech/engines.h"
#include "wortfang/speech/whisper_engine.h"
#include "wortfang/text/dictionary.h"
#include "wortfang/ui/ask.h"
#include "wortfang/ui/icons.h"
#include "wortfang/ui/theme.h"
#include "wortfang/ui/ui_about.h"
#include "wortfang/ui/ui_host.h"
#include "wortfang/ui/ui_settings_dictionary.h"
#include "wortfang/ui/ui_settings_number_field.h"
#include "wortfang/update/update.h"

namespace wortfang::ui {
namespace {

const auto log = logging::get_logger("ui_settings");

// The length is passed explicitly, so the view need not be null-terminated and may point into the
// middle of a larger string.
QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string s(const QString& q) { return q.toStdString(); }

std::string trim(std::string_view text) {
  return std::string(ascii::trim(text));
}

// An optional leading minus, then at least one ASCII digit and nothing else: "-12" and "7" pass,
// while "", "-", "+3" and " 5" fail. There is no range check, so parse_integer must still decide
// whether the value fits.
bool is_whole_number(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// This uses the one-argument settings::find, not env_.schema as field_(name, parent) does. A
// missing name is a programming error, so it throws logic_error and does not report a user
// mistake.
const settings::Field& declared(std::string_view name) {
  const settings::Field* f = settings::find(name);
  if (!f) throw std::logic_error("setting not declared: " + std::string(name));
  return *f;
}

// The modifier check boxes: the choices of hotkey.modifiers, in their order.
std::span<const settings::Choice> modifier_choices() {
  // build_general_ and collect_ both index positions 0 to 3 of this span, so the declared field
  // needs at least four choices. The same index ties each check box to the stored spelling it
  // contributes.
  return declared("hotkey.modifiers").choices;
}

// These are the named keys with German labels. key_label returns upper-case for every other key,
// and key_from_label reverses both forms. The array size of 7 must match the number of entries.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> KEY_LABELS_UI{{
    {"space", "Leertaste"},
    {"enter", "Eingabe"},
    {"insert", "Einfg"},
    {"delete", "Entf"},
    {"pause", "Pause"},
    {"period", "Punkt ."},
    {"comma", "Komma ,"},
}};

QLabel* heading(QWidget* parent, const QString& text) {
  auto* label = new QLabel(text, parent);
  theme::apply_style(label, "Heading");
  return label;
}

// A read-only drop-down that also shows a stored value outside its choices, so that it is saved
// back unchanged unless the user picks another.
QComboBox* choice(QWidget* parent, const std::vector<std::string>& choices, const std::string& current) {
  // Matching is by text. Example: with choices {"a","b"} and current "x", the box lists a, b, x
  // and shows x. With current "b", no extra item is added and setCurrentText selects the existing
  // one.
  auto* box = new QComboBox(parent);
  for (const auto& c : choices) box->addItem(q(c));
  if (std::find(choices.begin(), choices.end(), current) == choices.end()) box->addItem(q(current));
  box->setCurrentText(q(current));
  return box;
}

// The same with German names shown and the stored spellings kept as the items' data.
QComboBox* named_choice(QWidget* parent, const std::vector<std::pair<std::string, std::string>>& shown_stored,
                        const std::string& current, std::string_view current_shown) {
  auto* box = new QComboBox(parent);
  for (const auto& [shown, stored] : shown_stored) box->addItem(q(shown), q(stored));
  // Unlike choice, this matches the stored spelling in the item data, so a shown name that differs
  // from its stored value is still found. An unknown current value gets a last item that shows
  // current_shown and carries current as its data.
  int index = box->findData(q(current));
  if (index < 0) {
    box->addItem(q(current_shown), q(current));
    index = box->count() - 1;
  }
  box->setCurrentIndex(index);
  return box;
}

// The stored value of a drop-down's text: the data of the item showing it, else the text itself.
std::string stored_text(const QComboBox* box) {
  const QString text = box->currentText();
  // findText returns the first exact match. Two items that show the same text therefore both read
  // back as the first one's data. Items added without data give an invalid QVariant, so their text
  // is used.
  const int index = box->findText(text, Qt::MatchExactly);
  const QVariant data = index >= 0 ? box->itemData(index) : QVariant();
  return s(data.isValid() ? data.toString() : text);
}

// The letter after a single "&", lower-cased; null when the text has none.
QChar mnemonic_of(const QString& text) {
  // The loop stops one short of the end, so a trailing "&" yields null. A doubled "&&" is a
  // literal ampersand and is skipped. Examples: "Abbre&chen" gives 'c', and "A&&B" gives null.
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '&') continue;
    if (text[i + 1] == '&') {
      ++i;
      continue;
    }
    return text[i + 1].toLower();
  }
  return {};
}

// Puts "&" before the first free letter, preferring the starts of words; unchanged when none is free.
QString with_mnemonic(const QString& text, std::set<QChar>& taken) {
  // There are two passes. The first accepts only letters at the start of a word (index 0, or after
  // a character that is neither letter nor digit). The second accepts any letter. Example:
  // "Sprache" with 's' taken finds no free word start, so pass two marks 'p' as "S&prache". The
  // chosen letter is added to taken, so the next call avoids it.
  for (const bool word_start : {true, false}) {
    for (qsizetype i = 0; i < text.size(); ++i) {
      const QChar c = text[i].toLower();
      // Letters a to z only: Alt with an umlaut is not on every keyboard.
      if (c < QLatin1Char('a') || c > QLatin1Char('z') || taken.contains(c)) continue;
      if (word_start && i > 0 && text[i - 1].isLetterOrNumber()) continue;
      taken.insert(c);
      QString out = text;
      out.insert(i, QLatin1Char('&'));
      return out;
    }
  }
  return text;
}

// The grid of a page or group: a widget of its own in the parent's vertical layout.
QGridLayout* grid_in(QWidget* parent) {
  // parent must already have a layout, because it is dereferenced here. build_advanced_ gets the
  // holder back later through grid->parentWidget() and parents its fields there.
  auto* holder = new QWidget(parent);
  auto* grid = new QGridLayout(holder);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(6);
  parent->layout()->addWidget(holder);
  return grid;
}

// Each widget is re-parented into the holder. The trailing stretch keeps the row left-aligned, and
// indent becomes the left margin.
QWidget* row_of(QWidget* parent, std::initializer_list<QWidget*> widgets, int indent = 0) {
  auto* holder = new QWidget(parent);
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(indent, 0, 0, 0);
  row->setSpacing(12);
  for (auto* w : widgets) {
    w->setParent(holder);
    row->addWidget(w);
  }
  row->addStretch(1);
  return holder;
}

// A note indented under the control it explains, over the rest of the width.
QWidget* indented_note(QWidget* parent, const QString& text, int indent) {
  auto* holder = new QWidget(parent);
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(indent, 0, 0, 0);
  row->addWidget(note(holder, text), 1);
  return holder;
}

// Reads a field as the number it stands for; the German conversion error otherwise.
struct Unreadable {
  // This type is not derived from std::exception. Only collect_ catches it; it shows the message
  // in an error dialog and the save is abandoned.
  std::string message;
};

double read_number(const NumberField* field, const std::string& name) {
  // The message contains the field's label and its raw text, so the user sees which entry failed
  // and what was typed.
  if (auto v = parse_number(s(field->text()))) return *v;
  throw Unreadable{name + " '" + s(field->text()) + "' ist keine Zahl."};
}

long long read_integer(const QString& text, const std::string& name) {
  // This takes plain text rather than a field, because read_field_ uses it for number fields and
  // for the text of drop-downs that hold integers.
  if (auto v = parse_integer(s(text))) return *v;
  throw Unreadable{name + " '" + s(text) + "' ist keine ganze Zahl."};
}

}  // namespace

const std::vector<std::string>& key_choices() {
  // The list is built once on first use, with thread-safe static initialisation. The order is the
  // seven named keys, then f1 to f12, a to z and 0 to 9, which makes 55 entries in the drop-down.
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k{"space", "enter", "insert", "delete", "pause", "period", "comma"};
    for (int i = 1; i <= 12; ++i) k.push_back("f" + std::to_string(i));
    for (char c = 'a'; c <= 'z'; ++c) k.emplace_back(1, c);
    for (char c = '0'; c <= '9'; ++c) k.emplace_back(1, c);
    return k;
  }();
  return keys;
}

std::string key_label(std::string_view key) {
  for (const auto& [name, label] : KEY_LABELS_UI) {
    // A named key returns its German label.
    if (name == key) return std::string(label);
  }
  // Any other key shows upper-cased: "f5" becomes "F5" and "q" becomes "Q".
  return s(q(key).toUpper());
}

std::optional<std::string> key_from_label(std::string_view label) {
  // This is a linear search that compares exact labels and returns the first match. "F5" gives
  // "f5", while a typed lower-case "f5" gives nullopt; collect_ then falls back to lower-casing
  // the text.
  for (const auto& key : key_choices()) {
    if (key_label(key) == label) return key;
  }
  return std::nullopt;
}

std::vector<DeviceChoice> device_choices(const std::vector<InputDevice>& devices) {
  // The first entry has an empty value and stands for the default device; device_value maps its
  // label back to an empty string. Each real device is shown as "[index] name – host API", with
  // "unbekannt" when the API is empty, and is stored as device_spec(d).
  std::vector<DeviceChoice> choices{{"", std::string(DEFAULT_DEVICE_LABEL)}};
  for (const auto& d : devices) {
    const std::string api = d.hostapi.empty() ? "unbekannt" : d.hostapi;
    choices.push_back({device_spec(d), "[" + std::to_string(d.index) + "] " + d.name + " \u2013 " + api});
  }
  return choices;
}

std::string device_shown(const std::string& stored, const std::vector<DeviceChoice>& choices,
                         const std::vector<InputDevice>& devices) {
  std::string value = trim(stored);
  // A device stored by its index (older files) is shown as that device and saved as its spec.
  if (is_whole_number(value)) {
    // Example: a stored "3" with a present device of index 3 becomes that device's spec, and so
    // its label. When no device has index 3, the value stays "3" and is shown as plain text.
    if (auto index = parse_integer(value)) {
      for (const auto& d : devices) {
        if (d.index == *index) {
          value = device_spec(d);
          break;
        }
      }
    }
  }
  for (const auto& c : choices) {
    if (c.value == value) return c.label;
  }
  // A non-empty value that matches no choice is shown as it stands. choice() then adds it as an
  // extra item, so it is saved back unchanged.
  return value.empty() ? std::string(DEFAULT_DEVICE_LABEL) : value;
}

std::string device_value(const std::string& text, const std::vector<DeviceChoice>& choices) {
  // This is the inverse of device_shown. A known label gives its value. Unknown text, such as a
  // spec of a device that is not connected now, is returned as it is.
  for (const auto& c : choices) {
    if (c.label == text) return c.value;
  }
  return text == DEFAULT_DEVICE_LABEL ? std::string() : text;
}

std::filesystem::path import_start_folder() {
  // The error_code overload of is_directory does not throw. A missing or unreadable downloads
  // folder falls back to the home folder.
  std::error_code error;
  const std::filesystem::path downloads = platform::downloads_folder();
  if (!downloads.empty() && std::filesystem::is_directory(downloads, error)) return downloads;
  return path_from_utf8(s(QDir::homePath()));
}

// The window and every import thread share this object. owner is cleared under mutex in the
// destructor, and import posts check it under the same mutex, so work queued for a window that is
// gone is dropped.
struct SettingsWindow::Lifeline {
  std::mutex mutex;
  SettingsWindow* owner = nullptr;
};

SettingsWindow::SettingsWindow(QWidget* parent, const Config& config, SaveAction on_save, CloseAction on_close,
                               const Dictionary* dictionary, SettingsEnvironment env)
    : config_(config),
      on_save_(std::move(on_save)),
      on_close_(std::move(on_close)),
      env_(std::move(env)),
      lifeline_(std::make_shared<Lifeline>()) {
  // owner is set before anything else in the body, so an import can never find a window that was
  // built but is not yet registered.
  lifeline_->owner = this;
  build_(parent, dictionary);
  bring_to_front(window_);
  // bring_to_front gives the focus to the window itself; the keyboard starts at the tabs.
  tabs_->setFocus(Qt::ActiveWindowFocusReason);
  // A drop-down's list and an editable one's text field are controls of their own to a screen
  // reader: they carry the drop-down's name (from its label).
  // An editable drop-down is otherwise named by its text: it takes its label's words.
  for (auto* label : window_->findChildren<QLabel*>()) {
    QWidget* buddy = label->buddy();
    auto* box = qobject_cast<QComboBox*>(buddy);
    // A label's buddy can be the inner line edit of an editable drop-down, so the buddy's parent
    // is checked as well.
    if (!box && buddy) box = qobject_cast<QComboBox*>(buddy->parentWidget());
    if (box && box->isEditable() && box->accessibleName().isEmpty())
      box->setAccessibleName(label->text().remove(u'&').remove(u':').trimmed());
  }
  // This runs after the label loop, so names just taken from labels take precedence over the box's
  // own reported text.
  for (auto* box : window_->findChildren<QComboBox*>()) {
    // An editable drop-down reports its text as its name; the name given to it comes first.
    QAccessibleInterface* named = QAccessible::queryAccessibleInterface(box);
    const QString name = !box->accessibleName().isEmpty() ? box->accessibleName()
                         : named                          ? named->text(QAccessible::Name)
                                                          : QString();
    if (name.isEmpty()) continue;
    box->view()->setAccessibleName(name);
    if (box->lineEdit()) box->lineEdit()->setAccessibleName(name);
  }
}

// owner is cleared first, under the lock. Any import post made after this point, or still waiting
// in the queue, finds null and does nothing; only then is the window destroyed.
SettingsWindow::~SettingsWindow() {
  {
    std::lock_guard lock(lifeline_->mutex);
    lifeline_->owner = nullptr;
  }
  destroy_window(window_, this);
}

void SettingsWindow::build_(QWidget* parent, const Dictionary* dictionary) {
  // A dialog for its role, Escape ("Abbrechen") and Return on a focused button; modeless.
  auto* dialog = new QDialog(parent, Qt::Window);
  window_ = dialog;
  connect(dialog, &QDialog::rejected, this, [this] { close(); });
  window_->setWindowTitle(q(std::string(APP_TITLE) + " " + VERSION + " - Einstellungen"));
  theme::set_window_icon(window_);
  window_->setMinimumSize(620, 560);
  // The filter lets eventFilter intercept the title-bar close and send it through close() as well.
  window_->installEventFilter(this);

  auto* outer = new QVBoxLayout(window_);
  outer->setContentsMargins(16, 16, 16, 16);
  outer->setSpacing(0);
  build_header_(window_);
  outer->addSpacing(14);

  tabs_ = new QTabWidget(window_);
  outer->addWidget(tabs_, 1);
  auto* general = theme::scrollbereich(nullptr, 16);
  auto* woerterbuch = new QWidget();
  auto* speech = theme::scrollbereich(nullptr, 16);
  auto* advanced = theme::scrollbereich(nullptr, 16);
  // The tab order is Allgemein, Spracherkennung, Wörterbuch, Erweitert. add_mnemonics_ later reads
  // these four pages by index.
  tabs_->addTab(general, QStringLiteral("Allgemein"));
  tabs_->addTab(speech, QStringLiteral("Spracherkennung"));
  tabs_->addTab(woerterbuch, QStringLiteral("Wörterbuch"));
  tabs_->addTab(advanced, QStringLiteral("Erweitert"));
  // The dictionary tab first: the other tabs are filled after it, as the save flow expects it there.
  dictionary_ = new DictionaryTab(woerterbuch, config_, dictionary);
  build_general_(general->inner());
  build_speech_(speech->inner());
  build_advanced_(advanced->inner());
  // The stretch goes last and pushes each page's content to the top. The cast assumes every scroll
  // area's inner widget has a vertical layout.
  for (auto* area : {general, speech, advanced}) {
    static_cast<QVBoxLayout*>(area->inner()->layout())->addStretch(1);
  }

  outer->addSpacing(14);
  auto* line = new QFrame(window_);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  outer->addWidget(line);
  outer->addSpacing(14);
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  buttons->addStretch(1);
  // The letters c and p on these two buttons become window letters in add_mnemonics_, and no page
  // field receives them.
  auto* cancel_button = new QPushButton(QStringLiteral("Abbre&chen"), window_);
  auto* save_button = new QPushButton(QStringLiteral("S&peichern"), window_);
  theme::apply_style(save_button, "Accent");
  // As the default button, Save is triggered by Return whenever no other button has the focus.
  save_button->setDefault(true);
  buttons->addWidget(cancel_button);
  buttons->addWidget(save_button);
  outer->addLayout(buttons);
  connect(cancel_button, &QPushButton::clicked, this, [this] { close(); });
  connect(save_button, &QPushButton::clicked, this, [this] { save(); });
  // This must run after every page is built, because it scans all existing texts to know which
  // letters are already taken.
  add_mnemonics_();
  center(window_, 680, 700);
}

void SettingsWindow::build_header_(QWidget* outer) {
  auto* header = new QWidget(outer);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  // Any failure while rendering the icon, including a null picture, which is turned into an
  // exception, is logged at Debug level. The header then shows the texts without a picture.
  try {
    const theme::Bild icon = theme::bild(*icons::app_icon(44));
    if (!icon) throw std::runtime_error("kein Bild");
    auto* picture = new QLabel(header);
    picture->setPixmap(*icon.pixmap());
    row->addWidget(picture, 0, Qt::AlignTop);
  } catch (...) {
    log.exception(logging::Level::Debug, "Kopfsymbol nicht darstellbar");
  }
  auto* texts = new QVBoxLayout();
  texts->setSpacing(0);
  auto* title = new QLabel(q(APP_TITLE), header);
  theme::apply_style(title, "Title");
  auto* claim = new QLabel(q(APP_CLAIM), header);
  theme::apply_style(claim, "Claim");
  texts->addWidget(title);
  texts->addWidget(claim);
  row->addLayout(texts);
  row->addStretch(1);
  // outer->layout() is the vertical layout created in build_, so this method must run after that
  // layout exists.
  outer->layout()->addWidget(header);
}

void SettingsWindow::build_general_(QWidget* page) {
  auto* grid = grid_in(page);
  int r = 0;
  // span places a widget across all four columns at row r and advances r. A non-zero top sets that
  // row's minimum height, which build_general_ uses (28) as space before the headings.
  auto span = [&](QWidget* w, int top = 0) {
    if (top) grid->setRowMinimumHeight(r, top);
    grid->addWidget(w, r++, 0, 1, 4);
  };
  const auto& hk = config_.hotkey;

  span(heading(page, QStringLiteral("Tastenkombination")));
  auto* mods = new QWidget(page);
  auto* mods_row = new QHBoxLayout(mods);
  mods_row->setContentsMargins(0, 0, 0, 0);
  mods_row->setSpacing(12);
  // Each box is ticked when the stored modifier list contains that choice's stored spelling,
  // whatever the order of the list.
  for (std::size_t i = 0; i < 4; ++i) {
    const settings::Choice& modifier = modifier_choices()[i];
    modifiers_[i] = new QCheckBox(q(modifier.shown), mods);
    modifiers_[i]->setChecked(std::find(hk.modifiers.begin(), hk.modifiers.end(), modifier.stored) !=
                              hk.modifiers.end());
    mods_row->addWidget(modifiers_[i]);
  }
  mods_row->addStretch(1);
  span(mods);

  std::vector<std::string> labels;
  for (const auto& k : key_choices()) labels.push_back(key_label(k));
  // A known key shows its label. An unknown stored key shows upper-cased, and choice() appends it
  // as an extra item, so it can be saved back.
  const bool known = std::find(key_choices().begin(), key_choices().end(), hk.key) != key_choices().end();
  key_ = choice(page, labels, known ? key_label(hk.key) : s(q(hk.key).toUpper()));
  auto* key_text = new QLabel(q(declared("hotkey.key").label), page);
  key_text->setBuddy(key_);
  key_->setAccessibleName(key_text->text());
  grid->addWidget(key_text, r, 0);
  grid->addWidget(key_, r++, 1);
  span(note(page, QStringLiteral("Hinweis: Alt+Leertaste öffnet normalerweise das Fenster-Systemmenü. Wird die "
                                 "Kombination hier registriert, fängt Wortfang sie ab und das Systemmenü ist per "
                                 "Tastatur nicht mehr erreichbar.")));
  if (env_.wayland_session) span(note(page, QString::fromUtf8(WAYLAND_BINDING_NOTE)));
  // check builds the control through field_, which also files it in checks_. save reads it back
  // from there.
  auto check = [&](std::string_view name) { return field_(name, page).control; };
  span(check("hotkey.push_to_talk"));
  span(check("hotkey.cancel_with_escape"));
  span(note(page,
            QStringLiteral("Kurzes Tippen schaltet in jedem Fall um. Für beides wird während einer laufenden "
                           "Aufnahme der Zustand von genau zwei Tasten abgefragt - kein Tastatur-Hook, keine "
                           "erhöhten Rechte.")));

  auto* microphone = heading(page, q(declared("audio.device").label));
  span(microphone, 28);
  // Without a device callback the list holds only the default entry.
  input_devices_ = env_.input_devices ? env_.input_devices() : std::vector<InputDevice>{};
  device_choices_ = device_choices(input_devices_);
  std::vector<std::string> device_labels;
  for (const auto& c : device_choices_) device_labels.push_back(c.label);
  device_ = choice(page, device_labels, device_shown(config_.audio.device, device_choices_, input_devices_));
  // A minimum of 40 characters, together with this size policy, keeps long device names from
  // setting the dialog's width.
  device_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  device_->setMinimumContentsLength(40);
  microphone->setBuddy(device_);
  device_->setAccessibleName(microphone->text());
  span(device_);

  span(heading(page, QStringLiteral("Ausgabe")), 28);
  span(check("output.auto_paste"));
  span(check("output.paste_mode"));
  const QString typing_note(
      QStringLiteral("Tippen hilft bei Fenstern, die Strg+V nicht auswerten - manche "
                     "Terminals, Spiele, Fernwartungssitzungen. Es ist langsamer, und "
                     "Editoren mit automatischer Einrückung können den Text verformen."));
  span(indented_note(page, typing_note, 20));
  span(row_of(page, {check("ui.sounds"), check("ui.notifications")}, 0));

  span(heading(page, QStringLiteral("Start")), 28);
  bool autostart_on = false;
  try {
    // The tick shows the system's actual autostart state, not the stored value. A failing query is
    // logged and counts as off.
    autostart_on = env_.autostart_enabled && env_.autostart_enabled();
  } catch (...) {
    log.exception(logging::Level::Error, "Autostart-Status konnte nicht gelesen werden");
  }
  span(check("system.autostart"));
  // This overrides the value field_ just set from config_.
  checks_.at("system.autostart")->setChecked(autostart_on);
  span(check("update.enabled"));
  if (config_.update_url().empty()) {
    // Nothing to ask: a ticked switch would promise a check that never happens. The stored value stays.
    QCheckBox* update_box = checks_.at("update.enabled");
    // collect_ puts config_.update.enabled back for a disabled box, so this forced untick is never
    // saved.
    update_box->setChecked(false);
    update_box->setEnabled(false);
    update_box->setToolTip(q(UPDATE_WITHOUT_ADDRESS));
  }
  span(note(
      page,
      q("Die Prüfung läuft höchstens einmal am Tag und schickt nichts über diesen Computer mit. Eine neue "
        "Fassung wird nur im Menü des Symbols genannt; heruntergeladen wird nichts. Wie bei jeder Anfrage "
        "im Netz sieht der Server dabei die IP-Adresse.")));
  span(note(page, q(update::zustand_text(config_))));
  auto* privacy = new QPushButton(QStringLiteral("Datenschut&zhinweis …"), page);
  connect(privacy, &QPushButton::clicked, this, [this] { show_info(window_, PRIVACY_TITLE, PRIVACY_NOTE); });
  auto* about = new QPushButton(QStringLiteral("Über Wort&fang …"), page);
  connect(about, &QPushButton::clicked, this, [this] { show_about(window_); });
  span(row_of(page, {privacy, about}, 0));
  // Only column 3 stretches, so columns 0 to 2 keep the width of their content.
  grid->setColumnStretch(3, 1);
}

void SettingsWindow::build_speech_(QWidget* page) {
  auto* grid = grid_in(page);
  grid->setColumnStretch(2, 1);
  int r = 0;
  grid->addWidget(heading(page, QStringLiteral("Spracherkennung")), r++, 0, 1, 3);

  auto* card = theme::card(page);
  auto* card_row = new QHBoxLayout();
  card_row->setSpacing(10);
  dot_ = new QLabel(QStringLiteral("●"), card);
  theme::apply_style(dot_, "Dot");
  status_ = new QLabel(card);
  theme::apply_style(status_, "Card");
  status_->setWordWrap(true);
  status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  card_row->addWidget(dot_, 0, Qt::AlignTop);
  card_row->addWidget(status_, 1);
  static_cast<QVBoxLayout*>(card->layout())->addLayout(card_row);
  grid->addWidget(card, r++, 0, 1, 3);

  // The download switch and the import sit under the card that tells whether the model is there.
  auto* download = field_("model.auto_download", page).control;
  // chosen_model_ reads this box, so a toggle must refresh the status card and the address.
  connect(checks_.at("model.auto_download"), &QCheckBox::toggled, this, [this] { engine_changed_(); });
  grid->addWidget(download, r++, 0, 1, 3);
  auto* import_row = new QHBoxLayout();
  import_button_ = new QPushButton(QStringLiteral("Modell aus Datei &einspielen …"), page);
  connect(import_button_, &QPushButton::clicked, this, [this] { import_model_from_file(); });
  import_progress_ = new QProgressBar(page);
  import_progress_->setRange(0, 100);
  // The bar stays hidden until import_model_from_file starts an import, and import_finished_ hides
  // it again.
  import_progress_->setVisible(false);
  import_row->addWidget(import_button_);
  import_row->addWidget(import_progress_, 1);
  grid->addLayout(import_row, r++, 0, 1, 3);
  import_text_ = note(page, QString());
  import_text_->setVisible(false);
  grid->addWidget(import_text_, r++, 0, 1, 3);
  source_ = note(page, QString());
  // The address is read, selected and copied by hand or with the button beside it.
  source_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  source_->setFocusPolicy(Qt::StrongFocus);
  source_->setAccessibleName(QStringLiteral("Download-Adresse"));
  grid->addWidget(source_, r++, 0, 1, 3);
  copy_address_ = new QPushButton(QStringLiteral("Adresse &kopieren"), page);
  connect(copy_address_, &QPushButton::clicked, this,
          [this] { QGuiApplication::clipboard()->setText(q(download_address_)); });
  auto* copy_row = new QHBoxLayout();
  copy_row->addWidget(copy_address_);
  copy_row->addStretch(1);
  grid->addLayout(copy_row, r++, 0, 1, 3);

  std::vector<std::string> offered;
  try {
    // A failing or missing callback gives an empty list. The stored engine then stays the only one
    // offered.
    offered = env_.available_engines ? env_.available_engines() : std::vector<std::string>{};
  } catch (...) {
    log.exception(logging::Level::Debug, "Verfügbare Erkennungen nicht ermittelbar");
  }
  if (offered.empty()) offered = {config_.model.engine};
  engines_ = offered;
  // Radio buttons appear only when a choice is needed. Otherwise engine_buttons_ stays empty and
  // selected_engine_ returns the stored engine.
  if (engines::selection_needed(engines_)) {
    auto* line = new QFrame(page);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    grid->addWidget(line, r++, 0, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Welche Erkennung soll rechnen?"), page), r++, 0, 1, 3);
    auto* group = new QButtonGroup(this);
    for (const auto& engine : engines_) {
      auto* button = new QRadioButton(q(engines::label(engine)), page);
      // The stored spelling travels as a property, and selected_engine_ reads it back instead of
      // the shown label.
      button->setProperty("stored", q(engine));
      button->setChecked(engine == config_.model.engine);
      group->addButton(button);
      engine_buttons_.push_back(button);
      grid->addWidget(button, r++, 0, 1, 3);
      grid->addWidget(indented_note(page, q(engines::description(engine)), 22), r++, 0, 1, 3);
      // toggled fires for the button losing the check and for the one gaining it. Reacting only to
      // "on" refreshes the card once per change.
      connect(button, &QRadioButton::toggled, this, [this](bool on) {
        if (on) engine_changed_();
      });
    }
  }

  auto* whisper = new QGroupBox(QStringLiteral(" Feineinstellung für Whisper "), page);
  auto* wgrid = new QGridLayout(whisper);
  wgrid->setContentsMargins(10, 10, 10, 10);
  wgrid->setColumnStretch(2, 1);
  // field_ files the box under "model.name", so choices_.at below finds it.
  const Built model = field_("model.name", whisper);
  // Each Whisper size is a model of its own: the card and the import follow the choice.
  connect(choices_.at("model.name"), &QComboBox::currentTextChanged, this, [this] {
    // engine_changed_ dereferences whisper_group_, so this guard ignores any text change until the
    // group is stored further down.
    if (whisper_group_) engine_changed_();
  });
  wgrid->addWidget(model.label, 0, 0);
  wgrid->addWidget(model.control, 0, 1);
  const Built language = field_("model.language", whisper);
  language_ = choices_.at("model.language");
  wgrid->addWidget(language.label, 1, 0);
  wgrid->addWidget(language.control, 1, 1);
  std::string sizes;
  // The note lists each model as "name N MB", joined by ", ", in the order of MODEL_SIZES_MB.
  for (const auto& [name, mb] : whisper::MODEL_SIZES_MB) {
    if (!sizes.empty()) sizes += ", ";
    sizes += std::string(name) + " " + std::to_string(mb) + " MB";
  }
  wgrid->addWidget(note(whisper, q("Größer heißt genauer und deutlich langsamer; 'small' ist für Diktate der "
                                   "brauchbare Mittelweg. Ein Wechsel lädt das Modell neu (ungefähr: " +
                                   sizes +
                                   "). Genauigkeit, Beam-Größe und die Stilleerkennung stehen unter 'Erweitert'.")),
                   2, 0, 1, 3);
  whisper_group_ = whisper;
  grid->addWidget(whisper, r++, 0, 1, 3);

  // The first call fills the status card, the address, the dot colour and the Whisper group's
  // visibility for the stored selection.
  engine_changed_();
}

void SettingsWindow::build_advanced_(QWidget* page) {
  page->layout()->addWidget(note(
      page, QStringLiteral("Was man im Alltag braucht, steht in den anderen Reitern. Hier liegt der Rest - zum "
                           "Aufklappen.")));

  // The groups in their order, each with the note under its fields (and the row it takes).
  struct Group {
    // The title names the fold-out and is also the key in groups_ and group_toggles_. It must
    // equal the schema's group name of its fields.
    const char* title;
    // This grid row must come after the rows the group's fields use, or the note would share a
    // cell with a field.
    int note_row;
    QString note;
  };
  const Group groups[] = {
      {"Aufnahme", 4,
       QStringLiteral(
           "Kürzere Aufnahmen gelten als Fehlbedienung und werden verworfen. Die Stilleschwelle hängt "
           "stark vom Mikrofon ab; der Selbsttest mit --record nennt den tatsächlichen Pegel.")},
      {"Einfügen", 1,
       QStringLiteral(
           "Gibt dem Zielfenster Zeit, den Eingabefokus zu bekommen. Ob Strg+V geschickt oder getippt "
           "wird, steht unter 'Allgemein'.")},
      {"Verlauf", 1, {}},
      {"Spracherkennung", 6,
       QStringLiteral(
           "Beim ersten Gebrauch kommt das Sprachmodell (Parakeet wie Whisper) aus den "
           "Release-Downloads des sherpa-onnx-Projekts auf GitHub. GitHub sitzt in den USA und sieht "
           "dabei die IP-Adresse. Danach bleibt das Modell auf der Festplatte und "
           "wird nicht erneut geholt. 0 Rechenthreads heißt automatisch; auf Prozessoren mit zwei "
           "logischen Prozessoren je Kern ist die Zahl der echten Kerne meist schneller. Genauigkeit, "
           "Beam-Größe und VAD wirken nur bei Whisper. Das Freigeben im Leerlauf gibt etwa ein "
           "Gigabyte zurück; das nächste Diktat lädt das Modell dann in wenigen Sekunden neu.")},
      {"Protokoll und Pfade", 1,
       q("Konfigurationsdatei: " + config_.path.string() + "\nProtokoll: " + config_.log_file().string())},
  };
  for (const auto& group : groups) {
    // Every group starts folded. gruppe_umschalten can open it later through the toggle stored
    // here.
    auto folding = theme::klappgruppe(page, QString::fromUtf8(group.title), false);
    groups_[group.title] = folding.inner;
    group_toggles_[group.title] = folding.toggle;
    QGridLayout* grid = grid_in(folding.inner);
    QWidget* inner = grid->parentWidget();
    // Built row by row, so that Tab follows the grid.
    std::vector<const settings::Field*> placed;
    // Only fields of the advanced page whose group matches this title are placed in this group.
    for (const auto& f : env_.schema)
      if (f.page == settings::Page::advanced && f.group == group.title) placed.push_back(&f);
    // The stable sort keeps schema order for equal positions. Widgets are created in (row, column)
    // order, so Tab moves through the grid row by row.
    std::stable_sort(placed.begin(), placed.end(), [](const auto* a, const auto* b) {
      return std::pair(a->row, a->column) < std::pair(b->row, b->column);
    });
    for (const settings::Field* row : placed) {
      const settings::Field& f = *row;
      const Built built = field_(f, inner);
      // Each schema column takes two grid columns, one for the label and one for the control:
      // column 1 puts its label in grid column 2 and its control in 3.
      const int column = f.column * 2;
      if (!built.label) {
        // A check box has no separate label, so it spans all four columns from column 0, whatever
        // its schema column.
        grid->addWidget(built.control, f.row, 0, 1, 4);
      } else {
        grid->addWidget(built.label, f.row, column);
        // A control with a unit is a row that holds the unit label too, so it spans three columns.
        grid->addWidget(built.control, f.row, column + 1, 1, f.unit.empty() ? 1 : 3);
      }
    }
    if (!group.note.isEmpty()) grid->addWidget(note(inner, group.note), group.note_row, 0, 1, 4);
    grid->setColumnStretch(3, 1);
  }
}

SettingsWindow::Built SettingsWindow::field_(std::string_view name, QWidget* parent) {
  // The lookup is in env_.schema, the same schema that collect_ reads back.
  const settings::Field* f = settings::find(name, env_.schema);
  if (!f) throw std::logic_error("setting not declared: " + std::string(name));
  return field_(*f, parent);
}

std::vector<std::string> SettingsWindow::offered_values_(const settings::Field& f) const {
  std::vector<std::string> values;
  // Only these two fields get computed items. Any other field without declared choices gets an
  // empty list.
  if (f.name() == "model.name") {
    values.assign(whisper::AVAILABLE_MODELS.begin(), whisper::AVAILABLE_MODELS.end());
  } else if (f.name() == "model.cpu_threads") {
    unsigned cpus = env_.logical_processors ? env_.logical_processors() : 0;
    if (cpus == 0) cpus = 4;
    // The values run from 0 to cpus inclusive: 8 logical processors give "0" to "8", nine items.
    // An unknown count of 0 is treated as 4 and gives "0" to "4".
    for (unsigned i = 0; i <= cpus; ++i) values.push_back(std::to_string(i));
  }
  return values;
}

SettingsWindow::Built SettingsWindow::field_(const settings::Field& f, QWidget* parent) {
  using settings::Control;
  const std::string name = f.name();
  const settings::Slot value = f.slot(config_);
  const QString label = q(f.label);
  Built built;
  // labelled creates the label, links it as buddy and gives the control the same accessible name.
  // A check box skips it and carries its own text.
  auto labelled = [&](QWidget* control) {
    built.label = new QLabel(label, parent);
    built.label->setBuddy(control);
    control->setAccessibleName(label);
  };
  switch (f.control) {
    case Control::check: {
      auto* box = new QCheckBox(label, parent);
      // Only a check box leaves built.label null, and build_advanced_ relies on that to span it
      // across the row.
      box->setChecked(*std::get<bool*>(value));
      checks_[name] = box;
      built.control = box;
      break;
    }
    case Control::number: {
      double number = 0;
      // A larger unit shows whole units of what is stored, as "2" for 150 seconds in minutes.
      if (auto* whole = std::get_if<long long*>(&value))
        number =
            static_cast<double>(f.per_shown == 1 ? **whole : std::max<long long>(0, **whole) / f.per_shown);
      else
        number = *std::get<double*>(value);
      auto* field = new NumberField(f.minimum, f.maximum, f.step, f.decimals, parent);
      field->setText(number_text(number));
      // numbers_ keeps the field itself, even when built.control becomes the row with the unit
      // below.
      numbers_[name] = field;
      labelled(field);
      built.control = field;
      // With a unit, the field moves into a row after its unit label, and the row is what the
      // caller places.
      if (!f.unit.empty()) {
        auto* row = new QWidget(parent);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        field->setParent(row);
        layout->addWidget(field);
        layout->addWidget(new QLabel(q(f.unit), row));
        layout->addStretch(1);
        built.control = row;
      }
      break;
    }
    case Control::list:
    case Control::editable: {
      // The current value as text: a string slot as is, an integer slot as its decimal form, and
      // any other slot as empty.
      const std::string current = std::visit(
          [](auto* v) {
            if constexpr (std::is_same_v<decltype(v), std::string*>)
              return *v;
            else if constexpr (std::is_same_v<decltype(v), long long*>)
              return std::to_string(*v);
            else
              return std::string();
          },
          value);
      std::vector<std::pair<std::string, std::string>> items;
      // Only offered choices are listed. named_choice appends the current value when it is not
      // among them, so a stored value that is no longer offered survives an unchanged save.
      for (const auto& c : f.choices)
        if (c.offered) items.emplace_back(c.shown, c.stored);
      // A field without declared choices takes its items from offered_values_.
      if (f.choices.empty())
        for (const auto& v : offered_values_(f)) items.emplace_back(v, v);
      QComboBox* box = nullptr;
      if (f.control == Control::editable) {
        box = new QComboBox(parent);
        box->setEditable(true);
        for (const auto& [shown, stored] : items) box->addItem(q(shown), q(stored));
        // An editable box adds no extra item for an unknown value. Its text field simply shows it,
        // and read_field_ reads the text.
        box->setCurrentText(q(settings::shown_name(f, current)));
      } else {
        box = named_choice(parent, items, current, settings::shown_name(f, current));
      }
      choices_[name] = box;
      labelled(box);
      built.control = box;
      break;
    }
    case Control::radio: {
      auto* group = new QButtonGroup(this);
      auto* row = new QWidget(parent);
      auto* layout = new QHBoxLayout(row);
      layout->setContentsMargins(20, 0, 0, 0);
      layout->setSpacing(12);
      for (const auto& c : f.choices) {
        auto* button = new QRadioButton(q(c.shown), row);
        button->setProperty("stored", q(c.stored));
        // When no choice matches the stored value, no button is checked. read_field_ then leaves
        // the slot unchanged.
        button->setChecked(*std::get<std::string*>(value) == c.stored);
        group->addButton(button);
        layout->addWidget(button);
      }
      layout->addStretch(1);
      radios_[name] = group;
      built.control = row;
      break;
    }
    case Control::custom:
    case Control::none:
      // Fields of these kinds need their own controls. Passing one here is a programming error,
      // not a user error.
      throw std::logic_error("no generic control for " + name);
  }
  return built;
}

void SettingsWindow::read_field_(const settings::Field& f, Config& cfg) const {
  const std::string name = f.name();
  const settings::Slot slot = f.slot(cfg);
  const std::string label(f.label);
  // The maps are tried in this order. A field in none of them, such as the hotkey key or the
  // device built directly in build_general_, keeps the value already in cfg.
  if (auto it = checks_.find(name); it != checks_.end()) {
    *std::get<bool*>(slot) = it->second->isChecked();
  } else if (auto it = numbers_.find(name); it != numbers_.end()) {
    const QString text = it->second->text();
    if (auto* whole = std::get_if<long long*>(&slot))
      **whole = f.blank_is_zero && text.trimmed().isEmpty() ? 0 : read_integer(text, label) * f.per_shown;
    else
      *std::get<double*>(slot) = read_number(it->second, label);
  } else if (auto it = choices_.find(name); it != choices_.end()) {
    std::string text = trim(stored_text(it->second));
    // A shown name is mapped back to its stored spelling when the field knows one. Any other text
    // is kept as trimmed.
    if (auto stored = settings::stored_value(f, text)) text = std::string(*stored);
    if (auto* whole = std::get_if<long long*>(&slot)) {
      **whole = read_integer(q(text), label);
    } else {
      // An emptied free-text field means the default, as in a new file.
      static const Config defaults;
      *std::get<std::string*>(slot) = text.empty() ? *std::get<std::string*>(f.slot(defaults)) : text;
    }
  } else if (auto it = radios_.find(name); it != radios_.end()) {
    // With no button checked, the slot keeps its value.
    if (auto* button = it->second->checkedButton())
      *std::get<std::string*>(slot) = s(button->property("stored").toString());
  }
}

void SettingsWindow::add_mnemonics_() {
  // Every page, the dictionary's too: its letters (set by the tab itself) are its own, not the window's.
  const std::vector<QWidget*> pages = {tabs_->widget(0), tabs_->widget(1), tabs_->widget(2), tabs_->widget(3)};
  auto on_a_page = [&](QWidget* w) {
    return std::any_of(pages.begin(), pages.end(), [&](QWidget* page) { return page->isAncestorOf(w); });
  };
  auto texts_of = [](QWidget* root) {
    std::vector<std::pair<QWidget*, QString>> out;
    for (auto* label : root->findChildren<QLabel*>())
      if (label->buddy()) out.emplace_back(label, label->text());
    for (auto* button : root->findChildren<QAbstractButton*>())
      if (!button->text().isEmpty()) out.emplace_back(button, button->text());
    return out;
  };
  // Fields only: check boxes, radio buttons and labels with a buddy. Other buttons keep their text
  // (the fold-out headers rewrite theirs); their letters, when they have one, are kept clear of.
  auto is_field = [](QWidget* w) {
    return qobject_cast<QLabel*>(w) || qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w);
  };
  // Letters of the window itself (tabs, the buttons under the pages) are reachable from every page.
  std::set<QChar> window_letters;
  // Tab letters work from every page, so no field may take them.
  for (int i = 0; i < tabs_->count(); ++i)
    if (QChar c = mnemonic_of(tabs_->tabText(i)); !c.isNull()) window_letters.insert(c);
  for (const auto& [widget, text] : texts_of(window_))
    if (QChar c = mnemonic_of(text); !c.isNull() && !on_a_page(widget)) window_letters.insert(c);
  for (QWidget* page : pages) {
    // Each page starts from a fresh copy of the window letters, so the same letter may serve
    // fields on different pages.
    std::set<QChar> taken = window_letters;
    const auto texts = texts_of(page);
    // All letters already on the page are reserved first, including those of non-field buttons and
    // the dictionary tab, before any field is given one.
    for (const auto& [widget, text] : texts)
      if (QChar c = mnemonic_of(text); !c.isNull()) taken.insert(c);
    for (const auto& [widget, text] : texts) {
      // Fields that already carry a letter keep it, and other widgets are never changed.
      if (!is_field(widget) || !mnemonic_of(text).isNull()) continue;
      const QString marked = with_mnemonic(text, taken);
      if (auto* label = qobject_cast<QLabel*>(widget))
        label->setText(marked);
      else
        static_cast<QAbstractButton*>(widget)->setText(marked);
    }
  }
}

bool SettingsWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::Close) {
    // The event is ignored so that Qt does not close the window on its own. close() then runs the
    // shared clean-up and on_close.
    event->ignore();
    close();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

std::string SettingsWindow::selected_engine_() const {
  // Without a choice on screen the stored engine stays selected.
  if (engine_buttons_.empty()) return config_.model.engine;
  for (auto* button : engine_buttons_) {
    if (button->isChecked()) return s(button->property("stored").toString());
  }
  // Buttons exist but none is checked. Callers replace the empty result with the default engine
  // (engine_changed_, chosen_model_) or the stored one (collect_).
  return {};
}

namespace {
template <class Map>
typename Map::mapped_type find_or_null(const Map& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : it->second;
}
}  // namespace

std::pair<std::string, bool> SettingsWindow::status_text_for_(const std::string& engine) const {
  // The check uses the on-screen model name and download switch together with the given engine,
  // not only the saved config.
  Config copy = chosen_model_();
  copy.model.engine = engine;
  bool present = false;
  std::string failure;
  try {
    // A missing callback means not present. The failure text is asked for only when the model is
    // absent.
    present = env_.model_present && env_.model_present(copy);
    if (!present && env_.model_failure) failure = env_.model_failure(copy);
  } catch (...) {
    // A failing check counts as a missing model.
    present = false;
  }
  std::string text;
  for (const auto& line : engines::status_text(copy, present, failure))
    text += (text.empty() ? "" : "\n") + line;
  return {text, present};
}

// This is config_ with only the on-screen engine, model name and download switch laid over it;
// other unsaved edits are not included.
Config SettingsWindow::chosen_model_() const {
  Config copy = config_;
  std::string engine = selected_engine_();
  copy.model.engine = engine.empty() ? std::string(engines::DEFAULT) : engine;
  if (auto* name = find_or_null(choices_, "model.name")) copy.model.name = s(name->currentText());
  if (auto* download = find_or_null(checks_, "model.auto_download"))
    copy.model.auto_download = download->isChecked();
  return copy;
}

void SettingsWindow::import_model_from_file() {
  if (!window_) return;
  // Only one import at a time: a second request only shows a note and changes nothing.
  if (import_running_) {
    import_text_->setText(
        QStringLiteral("Es wird bereits ein Modell eingespielt. Bitte warten, bis das abgeschlossen ist."));
    import_text_->setVisible(true);
    return;
  }
  std::filesystem::path file;
  if (env_.choose_model_file) {
    file = env_.choose_model_file();
  } else {
    file = path_from_utf8(s(QFileDialog::getOpenFileName(
        window_, QStringLiteral("Modellarchiv wählen"), q(utf8_from_path(import_start_folder())),
        QStringLiteral("Modellarchive (*.tar.bz2 *.onnx);;Alle Dateien (*)"))));
  }
  // A cancelled dialog gives an empty path. Like a missing importer, it returns before any state
  // has changed.
  if (file.empty() || !env_.import_model) return;
  // The target is fixed on the GUI thread before the thread starts, so later changes on screen do
  // not affect the running import.
  const Config target = chosen_model_();
  import_running_ = true;
  import_button_->setEnabled(false);
  import_progress_->setValue(0);
  import_progress_->setVisible(true);
  import_text_->setText(
      q("Das Modellarchiv " + file.filename().string() + " wird geprüft und eingespielt …"));
  import_text_->setVisible(true);
  // The copy keeps the Lifeline alive for the thread after the window is gone.
  auto life = lifeline_;
  // Posts to the window while it lives; the window's own destructor stops further posts.
  auto post = [life](std::function<void(SettingsWindow&)> work) {
    // The lock is held across the posting, so the destructor cannot clear owner between the check
    // and the invokeMethod call. The queued lambda checks owner again on the GUI thread, since the
    // window may be gone by the time it runs.
    std::lock_guard lock(life->mutex);
    if (!life->owner) return;
    QMetaObject::invokeMethod(
        life->owner,
        [life, work = std::move(work)] {
          if (life->owner) work(*life->owner);
        },
        Qt::QueuedConnection);
  };
  // The importer is copied, so the thread never reads env_ through the window.
  auto importer = env_.import_model;
  NamedThread::start("Modellimport", [=] {
    // shown starts at -1, so the first report is posted even at 0 %.
    int shown = -1;
    bool ok = false;
    std::string text;
    try {
      const auto dir = importer(target, file, [&](std::uint64_t loaded, std::uint64_t total) {
        // Example: 50 of 200 bytes gives 25. The result is capped at 100, and a total of 0 shows
        // 0. Only changes are posted, so there are at most 101 progress posts.
        const int percent =
            total > 0 ? static_cast<int>(std::min<std::uint64_t>(100, loaded * 100 / total)) : 0;
        if (percent == shown) return;
        shown = percent;
        post([percent](SettingsWindow& w) {
          if (w.import_progress_) w.import_progress_->setValue(percent);
        });
      });
      ok = true;
      text = "Modell eingespielt: " + dir.string();
    } catch (const std::exception& e) {
      log.error("Modell aus {} nicht eingespielt: {}", file.string(), e.what());
      text = std::string("Modell nicht eingespielt: ") + e.what();
    }
    // The final post is sent on success and on failure alike, so a window that still exists always
    // leaves the running state.
    post([ok, text](SettingsWindow& w) { w.import_finished_(ok, text); });
  }).detach();
}

void SettingsWindow::import_finished_(bool ok, const std::string& text) {
  // The flag is reset before the window check, so it is false even after the window itself has
  // been destroyed.
  import_running_ = false;
  if (!window_) return;
  import_button_->setEnabled(true);
  import_progress_->setVisible(false);
  import_text_->setText(q(text));
  import_text_->setVisible(true);
  if (ok) log.info("{}", text);
  // The model may be present now, so the card, the dot and the address are evaluated again.
  engine_changed_();
}

void SettingsWindow::engine_changed_() {
  std::string candidate = selected_engine_();
  // As in chosen_model_, an unchecked selection falls back to the default engine.
  if (candidate.empty()) candidate = std::string(engines::DEFAULT);
  const auto [text, present] = status_text_for_(candidate);
  status_->setText(q(text));
  std::string url;
  try {
    // A failing build leaves the address empty, and the copy button below is then disabled.
    url = engines::build(chosen_model_())->repo_id();
  } catch (...) {
    url.clear();
  }
  download_address_ = url;
  if (source_)
    source_->setText(
        q("Ohne Internet auf diesem Rechner: das Archiv anderswo herunterladen und hier einspielen. "
          "Adresse: " +
          url));
  if (copy_address_) copy_address_->setEnabled(!url.empty());
  // The card is text only; the controls it speaks about carry it for a screen reader.
  for (QWidget* control :
       std::initializer_list<QWidget*>{import_button_, find_or_null(checks_, "model.auto_download")})
    if (control) control->setAccessibleDescription(q(text));
  // The dot takes one fixed colour when the model is present and the theme's accent colour
  // otherwise.
  dot_->setStyleSheet(QStringLiteral("color: %1;").arg(present ? QStringLiteral("#3fa45b") : q(theme::AKZENT)));
  // Hidden, the group keeps its cell in the grid and comes back in the same place.
  whisper_group_->setVisible(engines::uses_whisper_options(candidate));
}

// These lookups return nullptr for names that were never built.
QWidget* SettingsWindow::group_inner(const std::string& title) const {
  return find_or_null(groups_, title);
}
NumberField* SettingsWindow::number_field(const std::string& key) const {
  return find_or_null(numbers_, key);
}
QCheckBox* SettingsWindow::check_box(const std::string& key) const { return find_or_null(checks_, key); }
QComboBox* SettingsWindow::choice_box(const std::string& key) const { return find_or_null(choices_, key); }

void SettingsWindow::gruppe_umschalten(const std::string& title) {
  // Once the window is gone this does nothing. An unknown title or an empty toggle is ignored.
  if (!window_) return;
  auto it = group_toggles_.find(title);
  if (it != group_toggles_.end() && it->second) it->second();
}

std::optional<Config> SettingsWindow::collect_() {
  std::vector<std::string> modifiers;
  // Modifiers are collected in the order of the declared choices, not the order they were ticked.
  // That order is also compared with the stored list below.
  for (std::size_t i = 0; i < 4; ++i) {
    if (modifiers_[i]->isChecked()) modifiers.emplace_back(modifier_choices()[i].stored);
  }
  const std::string text = trim(s(key_->currentText()));
  // The text is mapped from a label back to a key first, and otherwise lower-cased: "F5" becomes
  // "f5" and "Leertaste" becomes "space". Text such as "x1" passes through and is rejected by the
  // check below.
  std::string key = key_from_label(text).value_or(s(q(text).toLower()));

  if (!hotkey::VK_CODES.contains(key)) {
    show_error(window_, "Ungültige Taste", "Die Taste '" + key + "' ist nicht bekannt.");
    return std::nullopt;
  }
  if (modifiers.empty() &&
      !ask_yes_no(window_, "Ohne Modifikator?",
                  "Eine Kombination ohne Strg/Alt/Umschalt blockiert die Taste systemweit. Trotzdem speichern?")) {
    return std::nullopt;
  }
  // The running program holds the stored combination itself, so only a changed one is probed.
  const bool changed = modifiers != config_.hotkey.modifiers || key != config_.hotkey.key;
  // Without an availability callback a changed combination counts as taken, so the user is asked.
  if (changed && !(env_.hotkey_available && env_.hotkey_available(modifiers, key))) {
    std::optional<std::string> free;
    if (env_.suggest_free) free = env_.suggest_free(modifiers, key);
    std::string question = hotkey::describe(modifiers, key) +
                           " ist bereits von einem anderen Programm belegt und würde nicht funktionieren.";
    if (free) question += "\n\nFrei wäre zum Beispiel: " + *free + ".";
    question += "\n\nTrotzdem speichern?";
    if (!ask_yes_no(window_, "Kombination belegt", question)) return std::nullopt;
  }
  // The device is read from the shown text. An unknown text is saved as typed, and the default
  // label is saved as an empty string.
  const std::string device = device_value(s(device_->currentText()), device_choices_);

  // Nothing returned so far touched the config. A copy is filled here and returned only when every
  // field reads cleanly.
  Config cfg = config_;
  try {
    cfg.hotkey.modifiers = modifiers;
    cfg.hotkey.key = key;
    cfg.audio.device = device;
    const std::string engine = selected_engine_();
    // With an empty selection the stored engine is kept.
    cfg.model.engine = engine.empty() ? config_.model.engine : engine;
    cfg.dictionary.enabled = dictionary_->enabled();
    // Every field in the schema is read, and fields without a control keep what cfg already holds.
    for (const auto& f : env_.schema) read_field_(f, cfg);
    // A switch greyed out for want of an address keeps the stored value.
    if (!checks_.at("update.enabled")->isEnabled()) cfg.update.enabled = config_.update.enabled;
  } catch (const Unreadable& error) {
    show_error(window_, "Ungültiger Wert", error.message);
    return std::nullopt;
  }
  return cfg;
}

void SettingsWindow::save() {
  if (!window_) return;
  // collect_ has already shown its own message or question whenever it returns nothing.
  std::optional<Config> collected = collect_();
  if (!collected) return;
  Config cfg = std::move(*collected);
  // The notes are gathered before writing and shown only after every step below has succeeded.
  const std::vector<std::string> notes = cfg.validate();

  try {
    if (env_.write_config)
      env_.write_config(cfg);
    else
      cfg.save();
  } catch (const std::exception& error) {
    // Nothing has been written yet; the user can correct the path or the rights and save again.
    log.exception(logging::Level::Error, "Einstellungen konnten nicht gespeichert werden");
    show_error(window_, "Einstellungen nicht gespeichert", error.what());
    return;
  }
  try {
    // An autostart failure is only logged. Saving goes on, because the config is already written.
    if (env_.set_autostart) env_.set_autostart(cfg.system.autostart);
  } catch (...) {
    log.exception(logging::Level::Error, "Autostart konnte nicht gesetzt werden");
  }
  try {
    // The dictionary path comes from the new cfg, so the rules go to the file that the saved
    // settings name.
    Dictionary rules(dictionary_->rules(), cfg.dictionary_file());
    if (!dictionary_->edited() && Dictionary::unloadable(rules.path()))
      // Its rules are in no running dictionary and not in this window: writing would delete them.
      log.warning("Das Wörterbuch {} ist fehlerhaft und bleibt unverändert.", rules.path().string());
    else if (env_.write_rules)
      env_.write_rules(rules);
    else
      rules.save();
  } catch (const std::exception& error) {
    log.exception(logging::Level::Error, "Wörterbuch konnte nicht gespeichert werden");
    show_error(window_, "Wörterbuch nicht gespeichert", error.what());
    return;
  }
  try {
    // on_save_ runs only after config and dictionary are written. When it throws, the window stays
    // open and shows the error.
    if (on_save_) on_save_(cfg);
  } catch (const std::exception& error) {
    log.exception(logging::Level::Error, "Einstellungen konnten nicht angewendet werden");
    show_error(window_, "Fehler beim Anwenden", error.what());
    return;
  }
  if (!notes.empty()) {
    std::string text = "Gespeichert.\n";
    for (const auto& n : notes) text += "\n" + n;
    show_info(window_, "Gespeichert", text);
  }
  // close() is reached only when every write and on_save_ succeeded. Every failure above returns
  // with the window open.
  close();
}

void SettingsWindow::close() {
  // on_close may release this object: take what is needed first and touch no member afterwards.
  auto on_close = std::move(on_close_);
  destroy_window(window_, this);
  if (on_close) on_close();
}

}  // namespace wortfang::ui
