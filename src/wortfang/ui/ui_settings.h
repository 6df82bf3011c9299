// The settings window with its four tabs and the save flow. UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QObject>
#include <QPointer>

#include "wortfang/config/config.h"
#include "wortfang/config/settings_schema.h"
#include "wortfang/platform/os_texts.h"
#include "wortfang/ui/ui_settings_dictionary.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QWidget;

namespace wortfang {
struct InputDevice;
}

namespace wortfang::ui {

class NumberField;

// Hotkey keys offered, in this order (55 names of the hotkey key table).
const std::vector<std::string>& key_choices();
// "Leertaste" for "space", "F5" for "f5", "A" for "a".
std::string key_label(std::string_view key);
// Label back to the key name; nothing for a text that is no label.
std::optional<std::string> key_from_label(std::string_view label);

// Language codes offered for Whisper.
inline constexpr std::array<std::string_view, 11> LANGUAGES{"de", "en", "fr", "es", "it", "nl",
                                                            "pl", "pt", "ru", "tr", "auto"};

// How to bind the control command in a Wayland session's own shortcut settings.
inline constexpr const char* WAYLAND_BINDING_NOTE =
    "Wayland: Hier darf kein Programm selbst eine Taste belegen. Bietet die Arbeitsumgebung kein "
    "Tastenkürzel-Portal an (GNOME 43, sway, Hyprland), bitte in ihren eigenen Tastenkürzel-Einstellungen "
    "den Befehl „wortfang --toggle“ auf die Tastenkombination legen; zum Halten „wortfang --press“ beim "
    "Drücken und „wortfang --release“ beim Loslassen. GNOME: Einstellungen → Tastatur → Tastenkürzel → "
    "Eigene Tastenkürzel. KDE: Systemeinstellungen → Kurzbefehle → Neu → Befehl oder Skript. sway: "
    "„bindsym Ctrl+Alt+F9 exec wortfang --toggle“, zum Halten „bindsym Ctrl+Alt+F9 exec wortfang --press“ "
    "und „bindsym --release Ctrl+Alt+F9 exec wortfang --release“.";

// The privacy note, shown in the program itself: there is no published statement to link to.
inline constexpr const char* PRIVACY_TITLE = "Datenschutz";
inline constexpr const char* PRIVACY_NOTE =
    "Wortfang erkennt die Sprache auf diesem Computer. Aufnahmen, erkannte Texte, der Verlauf, das "
    "Wörterbuch und das Protokoll bleiben in der Datenablage und werden nirgendwohin geschickt. Es gibt "
    "keine Nutzungsstatistik und keine Fehlerberichte an Dritte.\n\n"
    "Ins Netz geht Wortfang nur in zwei Fällen: einmal, um ein fehlendes Sprachmodell von der Adresse des "
    "Modells herunterzuladen, und - wenn eingeschaltet und unter [update] url eine Adresse steht - "
    "höchstens einmal am Tag für die Frage nach einer neuen Fassung. Dabei sieht der Server die "
    "IP-Adresse und die Kennung \"Wortfang\" mit der Versionsnummer; über diesen Computer und seine "
    "Inhalte wird nichts mitgeschickt.";

// Why the update switch cannot be used: without an address there is nothing to ask.
inline constexpr const char* UPDATE_WITHOUT_ADDRESS =
    "Keine Update-Adresse eingetragen: [update] url in config.toml ist leer, und eine eingebaute "
    "Adresse gibt es nicht. Mit einer https-Adresse dort lässt sich die Prüfung einschalten.";

// One entry of the microphone list: the value stored in audio.device and the label shown.
struct DeviceChoice {
  std::string value;
  std::string label;
  bool operator==(const DeviceChoice&) const = default;
};

inline constexpr std::string_view DEFAULT_DEVICE_LABEL = platform::OS_TEXTS.default_device;

// The default device first, then one entry per input device in the given order.
std::vector<DeviceChoice> device_choices(const std::vector<InputDevice>& devices);
// The device rule: the label to show for a stored audio.device (an index becomes its device).
std::string device_shown(const std::string& stored, const std::vector<DeviceChoice>& choices,
                         const std::vector<InputDevice>& devices);
// The value to store for the drop-down text.
std::string device_value(const std::string& text, const std::vector<DeviceChoice>& choices);

// Where the file dialog of an import opens: the download folder when there is one, else the home.
std::filesystem::path import_start_folder();

// What the window asks of the machine, handed in by whoever opens it (the application's wiring
// connects the real units; tests replace the parts that need a desktop session or a sound card).
struct SettingsEnvironment {
  std::function<std::vector<InputDevice>()> input_devices;
  // A Wayland session, where programs cannot take a key themselves: the hotkey page then says how
  // to bind the control command in the desktop's own shortcut settings.
  bool wayland_session = false;
  // Registers the combination for a moment; true when it is free.
  std::function<bool(const std::vector<std::string>& modifiers, const std::string& key)> hotkey_available;
  // A free fallback combination other than the excluded one, as its description.
  std::function<std::optional<std::string>(const std::vector<std::string>& modifiers, const std::string& key)>
      suggest_free;
  std::function<bool()> autostart_enabled;
  std::function<void(bool)> set_autostart;
  // Engines this installation provides, in the order of the engine list.
  std::function<std::vector<std::string>()> available_engines;
  // Whether the model files of the engine named in the record are present.
  std::function<bool(const Config&)> model_present;
  // Logical processors; 0 when unknown.
  std::function<unsigned()> logical_processors;
  // Writes the configuration file of the saved record; empty: the record's own save.
  std::function<void(const Config&)> write_config;
  // Writes the rules file of a save, keeping a file that did not load beside it first; may throw.
  // Empty: the dictionary's own save.
  std::function<void(const Dictionary&)> write_rules;
  // Why the last download or import of the record's model failed; empty when none did.
  std::function<std::string(const Config&)> model_failure;
  // Asks for a model archive; empty when the user cancelled.
  std::function<std::filesystem::path()> choose_model_file;
  // Brings in the archive for the engine and model named in the record; runs off the UI thread.
  std::function<std::filesystem::path(const Config&, const std::filesystem::path&,
                                      const std::function<void(std::uint64_t, std::uint64_t)>&)>
      import_model;
  // The settings the window shows and saves.
  std::span<const settings::Field> schema = settings::fields();
};

class SettingsWindow : public QObject {
 public:
  using SaveAction = std::function<void(const Config&)>;
  using CloseAction = std::function<void()>;

  // Builds and shows the window over `parent` (the UI host's root, may be null). `config` is copied
  // and never changed; `on_save` receives each new record and may throw; `dictionary` (may be null)
  // gives the editor's starting rules.
  SettingsWindow(QWidget* parent, const Config& config, SaveAction on_save, CloseAction on_close,
                 const Dictionary* dictionary, SettingsEnvironment env);
  ~SettingsWindow() override;
  SettingsWindow(const SettingsWindow&) = delete;
  SettingsWindow& operator=(const SettingsWindow&) = delete;

  // The top-level window; null after close().
  QWidget* window() const { return window_; }
  // "Speichern": checks, writes and hands over the new record; closes the window on success.
  void save();
  // Destroys the window, then calls on_close. The object may be released inside on_close.
  void close();
  // Opens or closes a group of the "Erweitert" tab, like a click on its header.
  void gruppe_umschalten(const std::string& title);
  // "Modell aus Datei einspielen …": asks for the archive and brings it in on a thread of its own
  // for the engine and model chosen on the page; refused while an import runs.
  void import_model_from_file();
  bool import_running() const { return import_running_; }

  // Controls, for tests and benchmarks.
  QTabWidget* tabs() const { return tabs_; }
  QWidget* group_inner(const std::string& title) const;
  QCheckBox* modifier_box(std::size_t i) const { return modifiers_[i]; }
  QComboBox* key_box() const { return key_; }
  QComboBox* device_box() const { return device_; }
  QComboBox* language_box() const { return language_; }
  QWidget* whisper_group() const { return whisper_group_; }
  QLabel* status_text() const { return status_; }
  QPushButton* import_button() const { return import_button_; }
  // "Adresse kopieren": puts the model's download address on the clipboard.
  QPushButton* copy_address_button() const { return copy_address_; }
  QLabel* address_text() const { return source_; }
  QProgressBar* import_progress() const { return import_progress_; }
  QLabel* import_text() const { return import_text_; }
  const std::vector<QRadioButton*>& engine_buttons() const { return engine_buttons_; }
  NumberField* number_field(const std::string& key) const;
  QCheckBox* check_box(const std::string& key) const;
  QComboBox* choice_box(const std::string& key) const;
  // Null once the window is gone.
  DictionaryTab* dictionary_tab() const { return dictionary_; }
  const std::vector<DeviceChoice>& devices() const { return device_choices_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build_(QWidget* parent, const Dictionary* dictionary);
  void build_header_(QWidget* outer);
  void build_general_(QWidget* page);
  void build_speech_(QWidget* page);
  void build_advanced_(QWidget* page);
  // A field's control with its label (null for a check box or a radio row), filled from the record
  // and registered for the save.
  struct Built {
    QLabel* label = nullptr;
    QWidget* control = nullptr;
  };
  Built field_(const settings::Field& f, QWidget* parent);
  Built field_(std::string_view name, QWidget* parent);
  // The values the machine offers for a drop-down whose field has no choices of its own.
  std::vector<std::string> offered_values_(const settings::Field& f) const;
  // Reads the field's control into the record; throws Unreadable for a text that is no number.
  void read_field_(const settings::Field& f, Config& cfg) const;
  // Alt+letter for every field label, check box and radio button of the pages that has none, no
  // letter twice on a page and none that a tab or a button under the pages already has.
  void add_mnemonics_();
  void engine_changed_();
  std::string selected_engine_() const;
  // The card's text for this engine and whether its model files are present.
  std::pair<std::string, bool> status_text_for_(const std::string& engine) const;
  // The checks of saving: the new record, or nothing when a question or an error stopped it.
  std::optional<Config> collect_();
  // The record with the engine and Whisper model currently chosen on the page.
  Config chosen_model_() const;
  void import_finished_(bool ok, const std::string& text);

  Config config_;
  SaveAction on_save_;
  CloseAction on_close_;
  SettingsEnvironment env_;
  std::vector<InputDevice> input_devices_;
  std::vector<DeviceChoice> device_choices_;
  std::vector<std::string> engines_;

  QPointer<QWidget> window_;
  QTabWidget* tabs_ = nullptr;
  std::array<QCheckBox*, 4> modifiers_{};
  QComboBox* key_ = nullptr;
  QComboBox* device_ = nullptr;
  QComboBox* language_ = nullptr;
  QWidget* whisper_group_ = nullptr;
  QLabel* dot_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* source_ = nullptr;
  QPushButton* import_button_ = nullptr;
  QPushButton* copy_address_ = nullptr;
  std::string download_address_;
  QProgressBar* import_progress_ = nullptr;
  QLabel* import_text_ = nullptr;
  bool import_running_ = false;
  // Shared with the import thread: it posts to this object only while the window lives.
  struct Lifeline;
  std::shared_ptr<Lifeline> lifeline_;
  std::vector<QRadioButton*> engine_buttons_;
  std::map<std::string, NumberField*> numbers_;
  std::map<std::string, QCheckBox*> checks_;
  std::map<std::string, QComboBox*> choices_;
  std::map<std::string, QButtonGroup*> radios_;
  std::map<std::string, QWidget*> groups_;
  std::map<std::string, std::function<void()>> group_toggles_;
  QPointer<DictionaryTab> dictionary_;  // owned by its page
};

}  // namespace wortfang::ui
