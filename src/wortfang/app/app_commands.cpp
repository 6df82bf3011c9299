// Tray commands and run-time reconfiguration: hotkey, autostart, update notice, windows, log,
// reload and apply.
#include <fmt/format.h>

#include "wortfang/app/app.h"
#include "wortfang/app/app_log.h"
#include "wortfang/base/atomic_file.h"
#include "wortfang/base/utf8.h"
#include "wortfang/base/version.h"
#include "wortfang/config/settings_schema.h"

namespace wortfang {

namespace {
const logging::Logger& log() { return detail::app_log(); }
}  // namespace

bool DictationApp::start_hotkey_() {
  const auto c = cfg();
  std::unique_ptr<contracts::HotkeyListener> listener;
  try {
    listener = parts_.hotkeys->make_listener(
        c->hotkey.modifiers, c->hotkey.key, [this] { key_event_(true, listener_tells_); },
        c->hotkey.no_repeat, [this] { key_event_(false, listener_tells_); });
  } catch (const HotkeyError& e) {
    log().error("Hotkey-Konfiguration ungültig: {}", e.what());
    notify(fmt::format("Hotkey ungültig: {}", e.what()));
    return false;
  }
  listener_tells_ = false;
  hotkey_unsupported_ = false;
  listener->start();
  const bool ready = listener->wait_ready(5.0);
  if (!ready && listener->unsupported()) {
    // Nothing is taken here; the desktop's own shortcut settings run the control command instead.
    log().info(
        "Kein globaler Hotkey in dieser Arbeitsumgebung - Aufnahmen laufen über den Steuerbefehl "
        "(wortfang --toggle, Halten: --press/--release), an ein Tastenkürzel der Arbeitsumgebung gebunden.");
    notify(
        "Diese Arbeitsumgebung vergibt keine globalen Tastenkürzel an Programme. Bitte in ihren "
        "Tastenkürzel-Einstellungen den Befehl „wortfang --toggle“ binden (Einstellungen, Seite "
        "„Allgemein“).",
        "Kein globaler Hotkey");
    hotkey_unsupported_ = true;
    listener->stop();
    listener->join(2.0);
    return true;
  }
  if (!ready) {
    std::string message = listener->error();
    if (auto free_combo = parts_.hotkeys->suggest_free(c->hotkey.modifiers, c->hotkey.key))
      message += fmt::format(" Vorschlag: {} ist frei.", *free_combo);
    message += " Das Symbol im Infobereich bleibt bedienbar.";
    notify_(message, "Hotkey belegt", message);
    sounds_->play("error");
    listener->stop();
    listener->join(2.0);
    return false;
  }
  {
    std::lock_guard lock(hotkey_mutex_);
    listener_tells_ = listener->events_tell_key_state();
    hotkey_ = std::move(listener);
  }
  log().info("Hotkey aktiv: {}", hotkey_label());
  return true;
}

void DictationApp::stop_hotkey_() {
  std::unique_ptr<contracts::HotkeyListener> listener;
  {
    std::lock_guard lock(hotkey_mutex_);
    listener = std::move(hotkey_);
  }
  if (!listener) return;
  listener->stop();
  listener->join(2.0);
}

void DictationApp::sync_autostart_() {
  if (config_broken_) {
    // The wish stands in the file that could not be read; the default would remove a wanted entry.
    log().info("Autostart bleibt unverändert, solange die Konfigurationsdatei fehlerhaft ist.");
    return;
  }
  const bool wish = cfg()->system.autostart;
  auto& autostart = *parts_.autostart;
  if (wish != autostart.is_enabled()) {
    autostart.set_enabled(wish);
    return;
  }
  if (wish && !autostart.is_current()) {
    log().warning("Autostart zeigte auf {} - wird auf diesen Stand gesetzt", autostart.stored_command());
    autostart.set_enabled(true);
  }
}

void DictationApp::check_for_update_() {
  if (config_broken_) {
    log().info("Update-Prüfung unterbleibt, solange die Konfigurationsdatei fehlerhaft ist.");
    return;
  }
  const auto c = cfg();
  update_thread_ = NamedThread::start("Update", [this, c] {
    std::optional<update::Fassung> fassung;
    try {
      fassung = parts_.pruefen_und_merken(*c, VERSION,
                                          [this](const std::string& date) { remember_check_date_(date); });
    } catch (const std::exception&) {
      log().exception(logging::Level::Error, "Update-Prüfung fehlgeschlagen");
      return;
    }
    if (!fassung) return;
    new_fassung_ = std::make_shared<const update::Fassung>(*fassung);
    tray_->refresh_menu();
    notify(fmt::format("Version {} ist verfügbar. Im Menü des Symbols steht, wo sie liegt.", fassung->version));
  });
}

// Settings may have been saved or reloaded while the check ran: the date goes into the record in
// force, so that neither the check writes older settings over the file nor a later save an older date.
void DictationApp::remember_check_date_(const std::string& date) {
  std::lock_guard config_lock(config_mutex_);
  Config record = *cfg();
  record.update.last_check = date;
  remembered_check_date_ = date;
  auto fresh = std::make_shared<const Config>(record);
  cfg_ = fresh;  // in force even when the file cannot be written; the next save carries it
  save_on_own_(*fresh);
}

void DictationApp::save_on_own_(const Config& record) {
  if (config_broken_) {
    log().warning(
        "Datum der Update-Prüfung nicht gespeichert: die Konfigurationsdatei {} ist fehlerhaft und "
        "bleibt unverändert.",
        record.path.string());
    return;
  }
  parts_.save_config(record);
}

// `what` names the file with its article ("Die fehlerhafte Konfiguration"), `unsaved` what the
// window then leaves unwritten ("die Einstellungen").
void DictationApp::keep_broken_(const std::filesystem::path& file, std::string_view what,
                                std::string_view unsaved) {
  std::filesystem::path kept;
  try {
    kept = keep_beside(file, "defekt");
  } catch (const std::filesystem::filesystem_error& e) {
    throw ConfigError(fmt::format("{} {} konnte nicht aufbewahrt werden ({}); {} wurden nicht gespeichert.",
                                  what, file.string(), logging::german_reason(e.code()), unsaved));
  }
  const std::string message = fmt::format("{} wurde als {} aufbewahrt.", what, kept.string());
  log().warning("{}", message);
  notify(message);
}

void DictationApp::save_from_window_(const Config& record) {
  std::lock_guard config_lock(config_mutex_);
  std::error_code ec;
  if (config_broken_ && std::filesystem::exists(record.path, ec))
    keep_broken_(record.path, "Die fehlerhafte Konfiguration", "die Einstellungen");
  parts_.save_config(record);
  config_broken_ = false;
}

void DictationApp::save_rules_from_window_(const wortfang::Dictionary& rules) {
  if (wortfang::Dictionary::unloadable(rules.path()))
    keep_broken_(rules.path(), "Das fehlerhafte Wörterbuch", "die Regeln");
  wortfang::Dictionary(rules).save();
}

// A record copied from the one in force before the check stored its date (a settings window opened
// early) would take the date back; it keeps the newer one. Under config_mutex_.
bool DictationApp::take_remembered_date_(Config& record) const {
  // ISO dates compare as text; an empty or older date loses.
  if (remembered_check_date_.empty() || !(record.update.last_check < remembered_check_date_)) return false;
  record.update.last_check = remembered_check_date_;
  return true;
}

std::string DictationApp::update_label_() const {
  const auto fassung = new_fassung_.load();
  if (!fassung) return {};
  return fmt::format("Neue Fassung {} herunterladen…", fassung->version);
}

void DictationApp::open_update_page() {
  const auto fassung = new_fassung_.load();
  if (!fassung) return;
  log().info("Öffne Seite der neuen Fassung: {}", fassung->url);
  parts_.desktop->open_url(fassung->url);
}

void DictationApp::open_log() {
  const auto file = cfg()->log_file();
  std::error_code ec;
  const auto target = std::filesystem::exists(file, ec) ? file : file.parent_path();
  if (parts_.desktop->open_path(target)) return;
  log().error("Protokoll konnte nicht geöffnet werden: {} ließ sich nicht öffnen", target.string());
  notify(fmt::format("Protokoll liegt unter {}", file.string()));
}

void DictationApp::show_history() {
  ui_->call([this] { show_history_on_ui_(); });
}

void DictationApp::show_settings() {
  ui_->call([this] { show_settings_on_ui_(); });
}

void DictationApp::show_history_on_ui_() {
  if (!parts_.windows) return;
  if (history_window_) {
    try {
      history_window_->bring_to_front();
      history_window_->refresh();
      return;
    } catch (const std::exception&) {
      history_window_.reset();  // closed behind our back
    }
  }
  auto clipboard = parts_.clipboard;
  try {
    history_window_ = parts_.windows->open_history(
        history_.load(), [clipboard](const std::string& text) { clipboard->set_text(text); },
        [this] { history_window_.reset(); });
  } catch (const std::exception&) {
    log().exception(logging::Level::Error, "Verlauf konnte nicht geöffnet werden");
  }
}

void DictationApp::show_settings_on_ui_() {
  if (!parts_.windows) return;
  if (settings_window_) {
    try {
      settings_window_->bring_to_front();
      return;
    } catch (const std::exception&) {
      settings_window_.reset();
    }
  }
  try {
    settings_window_ = parts_.windows->open_settings(
        *cfg(), [this](const Config& saved) { apply_config(saved); }, [this] { settings_window_.reset(); },
        dictionary_.load(), [this](const Config& record) { save_from_window_(record); },
        [this](const wortfang::Dictionary& rules) { save_rules_from_window_(rules); });
  } catch (const std::exception&) {
    log().exception(logging::Level::Error, "Einstellungen konnten nicht geöffnet werden");
  }
}

void DictationApp::reload_config() {
  try {
    Config fresh;
    try {
      fresh = parts_.load_config(cfg()->path);
      config_broken_ = false;
    } catch (...) {
      // Any failure, whatever its type: the record in force no longer matches the file, and writing
      // it there would undo the user's edits. The error goes on to the report below.
      config_broken_ = true;
      throw;
    }
    apply_config(fresh);
    notify("Konfiguration neu geladen.");
  } catch (const std::exception& e) {
    log().exception(logging::Level::Error, "Konfiguration konnte nicht neu geladen werden");
    notify(fmt::format("Konfiguration fehlerhaft: {}", e.what()));
  }
}

void DictationApp::apply_config(const Config& new_cfg) {
  std::shared_ptr<const Config> fresh, old;
  {
    std::lock_guard config_lock(config_mutex_);
    Config record = new_cfg;
    const bool date_taken = take_remembered_date_(record);
    fresh = std::make_shared<const Config>(std::move(record));
    auto arrival = std::make_shared<Event>(Input::config_arrives);
    arrival->config = fresh;
    // After the shutdown nothing records any more: the record simply takes over.
    if (!post_(arrival)) arrival->replaced = cfg_.exchange(fresh);
    const bool deferred = arrival->deferred;
    old = arrival->replaced;
    if (date_taken) {
      // The file was just written from the older copy.
      try {
        save_on_own_(*fresh);
      } catch (const std::exception& e) {
        log().warning("Datum der Update-Prüfung nicht gespeichert: {}", e.what());
      }
    }
    if (deferred) return;
  }
  parts_.setup_logging(*fresh);
  sounds_->set_enabled(fresh->ui.sounds);

  if (fresh->database_file() != old->database_file()) {
    // Open the new store before letting go of the old one: a path that cannot be opened then leaves
    // the history working where it was.
    auto store = parts_.open_history(fresh->database_file());
    history_.exchange(store)->close();
    ui_->call([this, store] {
      if (history_window_) history_window_->set_history(store);
    });
  }

  auto built = std::make_shared<Event>(Input::recorder_built);
  built->recorder = build_recorder_(*fresh);
  post_(built);

  dictionary_ = load_dictionary_(*fresh);

  // What the change rebuilds is declared with each setting.
  const settings::Rebuild rebuilt = settings::rebuilds(*old, *fresh);
  if (rebuilt & settings::engine) {
    put_job_([this, fresh] {
      transcriber_.load()->unload();
      transcriber_ = build_transcriber_(*fresh);
    });
    put_job_([this] { job_prepare_model_(); });
  }

  bool running;
  {
    std::lock_guard lock(hotkey_mutex_);
    // A desktop without global hotkeys stays so: asking again would only repeat the notice.
    running = hotkey_ != nullptr || hotkey_unsupported_;
  }
  if ((rebuilt & settings::hotkey) || !running) {
    stop_hotkey_();
    start_hotkey_();
    post_(Input::hotkey_changed);
  }
  log().info("Einstellungen übernommen");
}

}  // namespace wortfang
