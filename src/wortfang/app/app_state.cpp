// The dictation state machine: toggle, start, end and discard of a recording, ticker, watcher,
// state display, menu label and notices.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "wortfang/app/app.h"
#include "wortfang/app/app_log.h"
#include "wortfang/base/text_helpers.h"
#include "wortfang/base/version.h"

namespace wortfang {

namespace {
const logging::Logger& log() { return detail::app_log(); }
}  // namespace

std::string_view state_name(AppState state) {
  switch (state) {
    case AppState::loading: return "loading";
    case AppState::idle: return "idle";
    case AppState::recording: return "recording";
    case AppState::transcribing: return "transcribing";
    case AppState::no_model: return "no_model";
    case AppState::error: return "error";
  }
  return "idle";
}

std::string_view icon_state_for(AppState state) {
  switch (state) {
    case AppState::loading: return "loading";
    case AppState::idle: return "idle";
    case AppState::recording: return "recording";
    case AppState::transcribing: return "transcribing";
    case AppState::no_model:
    case AppState::error: return "error";
  }
  return "idle";
}

std::string ticker_label(double elapsed_seconds, double max_seconds) {
  const long long s = elapsed_seconds > 0 ? static_cast<long long>(elapsed_seconds) : 0;
  std::string label = fmt::format("{}:{:02d}", s / 60, s % 60);
  const double rest = max_seconds - static_cast<double>(s);
  if (rest <= 30.0) label += fmt::format(" (noch {} s)", rest > 0 ? static_cast<long long>(rest) : 0);
  return label;
}

std::size_t utf8_chars(const std::string& text) {
  return utf8::count_chars(text);
}

// Count characters, not bytes: a cut inside a UTF-8 sequence would garble the notice.
std::string preview_text(const std::string& text) {
  return utf8::shorten_chars(text, PREVIEW_CHARS);
}

double DictationApp::monotonic_() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

AppState DictationApp::state() const {
  return state_.load();
}

std::string DictationApp::hotkey_label() const {
  const auto c = cfg();
  try {
    return parts_.hotkeys->describe(c->hotkey.modifiers, c->hotkey.key);
  } catch (const std::exception&) {
    // An unknown key still needs some label in the menu and the notices.
    std::string label;
    for (const auto& m : c->hotkey.modifiers) label += m + "+";
    return label + c->hotkey.key;
  }
}

void DictationApp::notify(const std::string& message, const std::string& title) {
  notify_(message, title, message);
}

void DictationApp::notify_(const std::string& message, const std::string& title, const std::string& logged) {
  log().info("Hinweis: {}", logged);
  if (cfg()->ui.notifications) tray_->notify(message, title.empty() ? std::string(APP_TITLE) : title);
}

void DictationApp::enter_(AppState state, const std::string& detail) {
  std::string shown = detail;
  if (state == AppState::no_model && shown.empty()) shown = "kein Modell";
  if (state == AppState::idle && shown.empty() && !hotkey_works_()) shown = NO_HOTKEY;
  // The tray first: whoever reads the new state finds it shown already.
  tray_->set_state(icon_state_for(state), shown);
  if (state == AppState::idle) last_used_ = monotonic_();
  state_ = state;
}

void DictationApp::report_state_(AppState state, const std::string& detail) {
  auto event = std::make_shared<Event>(Input::state_reported);
  event->state = state;
  event->detail = detail;
  post_(event);
}

bool DictationApp::hotkey_works_() const {
  std::lock_guard lock(hotkey_mutex_);
  return hotkey_ != nullptr || hotkey_unsupported_;
}

std::string DictationApp::hotkey_shown_() const {
  return hotkey_works_() ? hotkey_label() : NO_HOTKEY;
}

std::string DictationApp::toggle_label_() const {
  switch (state_.load()) {
    case AppState::recording:
      return fmt::format("Aufnahme beenden ({})", hotkey_shown_());
    case AppState::transcribing: return "Transkription läuft ...";
    case AppState::loading: return "Modell wird geladen ...";
    case AppState::no_model: return "Kein Modell - Einstellungen öffnen";
    default:
      return fmt::format("Aufnahme starten ({})", hotkey_shown_());
  }
}

bool DictationApp::model_on_disk_() const {
  try {
    return transcriber_.load()->is_downloaded();
  } catch (const std::exception&) {
    return false;  // an engine that cannot even be asked has no usable model either
  }
}

bool DictationApp::is_recording_() const {
  return state_ == AppState::recording;
}

void DictationApp::toggle() {
  if (stopping_) return;
  post_(Input::press);
}

void DictationApp::key_event_(bool down, bool told) {
  if (down && stopping_) return;
  auto event = std::make_shared<Event>(down ? Input::press : Input::key_release);
  event->key = true;
  event->told = told;
  post_(event);
}

bool DictationApp::control(std::string_view command) {
  if (stopping_) return false;
  if (command == "toggle") {
    log().info("Steuerbefehl: --toggle");
    // A tap: the watcher finds the key up at its first look.
    key_event_(true, true);
    key_event_(false, true);
  } else if (command == "press") {
    log().info("Steuerbefehl: --press");
    key_event_(true, true);
  } else if (command == "release") {
    log().info("Steuerbefehl: --release");
    key_event_(false, true);
  } else {
    log().warning("Unbekannter Steuerbefehl abgewiesen");
    return false;
  }
  return true;
}

void DictationApp::on_record_limit_() {
  post_(Input::record_limit);
}

void DictationApp::press_while_busy_(AppState state) {
  sounds_->play("busy");
  if (state == AppState::transcribing)
    notify(
        "Die vorherige Aufnahme wird noch transkribiert. Bitte kurz warten - der Tastendruck wurde "
        "ignoriert.");
  else
    notify("Das Modell wird noch geladen.");
}

void DictationApp::ask_for_model_() {
  // A model brought in since (the import in the settings) counts at once, without a restart.
  if (model_on_disk_()) {
    enter_(AppState::loading);
    put_job_([this] { job_prepare_model_(); });
    return;
  }
  sounds_->play("error");
  // The window names the button; the log line keeps its established wording.
  notify_(
      "Es ist kein Sprachmodell vorhanden. Bitte in den Einstellungen (Seite 'Spracherkennung') den "
      "Download erlauben oder das Modell mit 'Modell aus Datei einspielen …' bereitstellen.",
      {},
      "Es ist kein Sprachmodell vorhanden. Bitte in den Einstellungen den Download erlauben oder das "
      "Modell manuell bereitstellen.");
  show_settings();
}

void DictationApp::begin_recording_() {
  const auto recorder = recorder_.load();
  try {
    recorder->start();
  } catch (const RecorderError& e) {
    log().error("Aufnahme nicht möglich: {}", e.what());
    sounds_->play("error");
    notify(e.what(), "Aufnahme nicht möglich");
    enter_(AppState::idle);
    return;
  } catch (const std::exception& e) {
    log().exception(logging::Level::Error, "Unerwarteter Fehler beim Start der Aufnahme");
    sounds_->play("error");
    notify(fmt::format("Aufnahme nicht möglich: {}", e.what()), "Fehler");
    enter_(AppState::idle);
    return;
  }
  // The state first: the watcher's first look asks for it.
  enter_(AppState::recording, "0:00");
  const double hz = sounds_->frequency("start");
  if (hz > 0) recorder->guard_tone(hz);
  sounds_->play("start");
  start_ticker_();
  start_hold_watcher_();
}

void DictationApp::end_recording_(bool automatic) {
  stop_hold_watcher_();
  Recording recording;
  try {
    recording = recorder_.load()->stop();
  } catch (const RecorderError& e) {
    log().error("Aufnahme konnte nicht beendet werden: {}", e.what());
    enter_(AppState::idle);
    return;
  }
  sounds_->play("stop");
  const auto c = cfg();
  if (recording.duration < c->audio.min_seconds) {
    sounds_->play("empty");
    notify(fmt::format("Aufnahme war mit {:.1f} s zu kurz (Mindestdauer {:.1f} s) und wurde verworfen.",
                       recording.duration, c->audio.min_seconds));
    enter_(AppState::idle);
    return;
  }
  if (recording.is_silent(c->audio.silence_peak)) {
    sounds_->play("empty");
    notify("Die Aufnahme enthält nur Stille. Sitzt das Mikrofon richtig und ist es nicht stummgeschaltet?");
    enter_(AppState::idle);
    return;
  }
  if (automatic)
    notify(fmt::format("Obergrenze von {:.0f} s erreicht - die Aufnahme wurde automatisch beendet und wird "
                       "transkribiert.",
                       c->audio.max_seconds));
  enter_(AppState::transcribing, fmt::format("{:.0f} s", recording.duration));
  auto shared = std::make_shared<const Recording>(std::move(recording));
  put_job_([this, shared] { job_transcribe_(*shared); });
}

void DictationApp::cancel_recording_() {
  stop_hold_watcher_();
  recorder_.load()->abort();
  log().info("Aufnahme abgebrochen (Esc)");
  sounds_->play("cancel");
  notify("Aufnahme abgebrochen.");
  enter_(AppState::idle);
}

void DictationApp::start_hold_watcher_() {
  const auto c = cfg();
  if (!c->hotkey.push_to_talk && !c->hotkey.cancel_with_escape) {
    hold_watcher_.reset();
    return;
  }
  int vk = 0;
  try {
    vk = parts_.hotkeys->key_code(c->hotkey.modifiers, c->hotkey.key);
  } catch (const HotkeyError&) {
    log().debug("Tastencode nicht ermittelbar, kein Tastenbeobachter");
    hold_watcher_.reset();
    return;
  }
  contracts::HoldWatcherSpec spec;
  spec.vk = vk;
  spec.on_release = [this] { post_(Input::hold_release); };
  spec.on_cancel = [this] { post_(Input::cancel); };
  spec.active = [this] { return is_recording_(); };
  spec.watch_escape = c->hotkey.cancel_with_escape;
  // A told press has no key behind it that the desktop could report: the events are its state.
  if (press_told_)
    spec.key_query = [this, vk](int key) { return key == vk ? told_down_.load() : hotkey::key_is_down(key); };
  if (c->hotkey.push_to_talk) spec.hold_threshold_ms = parts_.hotkeys->hold_threshold_ms();
  hold_watcher_ = parts_.hotkeys->make_hold_watcher(std::move(spec));
  hold_watcher_->start();
}

void DictationApp::stop_hold_watcher_() {
  if (!hold_watcher_) return;
  // Asked, not awaited: a watcher whose report is being decided ends after it returns.
  hold_watcher_->stop();
  hold_watcher_.reset();
}

void DictationApp::start_ticker_() {
  // A ticker still running (from a recording that ended less than a second ago) serves this one.
  // A ticker decides to end under the same mutex, after the state has left `recording`; the state
  // is `recording` again before this test, so no recording goes without one.
  {
    std::lock_guard lock(ticker_mutex_);
    if (ticker_running_) return;
    ticker_running_ = true;
  }
  ticker_ = NamedThread::start("Ticker", [this] { ticker_loop_(); });
}

void DictationApp::ticker_loop_() {
  for (;;) {
    {
      std::lock_guard lock(ticker_mutex_);
      if (stopping_ || state_ != AppState::recording) {
        ticker_running_ = false;
        return;
      }
    }
    const double elapsed = recorder_.load()->elapsed();
    tray_->set_state(icon_state_for(AppState::recording), ticker_label(elapsed, cfg()->audio.max_seconds));
    std::unique_lock lock(stop_mutex_);
    stop_cv_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_.load(); });
  }
}

}  // namespace wortfang
