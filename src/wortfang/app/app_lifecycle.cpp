// Building the application object, run with its start order, the quit request and the shutdown.
#include <system_error>

#include <fmt/format.h>

#include "wortfang/app/app.h"
#include "wortfang/app/app_log.h"
#include "wortfang/base/error_texts.h"
#include "wortfang/base/version.h"

namespace wortfang {

namespace {
const logging::Logger& log() { return detail::app_log(); }
}  // namespace

DictationApp::DictationApp(Config config, contracts::Components parts) : parts_(std::move(parts)) {
  auto c = std::make_shared<const Config>(std::move(config));
  cfg_ = c;
  sounds_ = parts_.make_sounds(c->ui.sounds);
  history_ = parts_.open_history(c->database_file());
  dictionary_ = load_dictionary_(*c);
  transcriber_ = build_transcriber_(*c);
  recorder_ = build_recorder_(*c);
  ui_ = parts_.make_ui();
  contracts::TrayCallbacks callbacks;
  callbacks.on_toggle = [this] { toggle(); };
  callbacks.on_history = [this] { show_history(); };
  callbacks.on_settings = [this] { show_settings(); };
  callbacks.on_open_log = [this] { open_log(); };
  callbacks.on_reload = [this] { reload_config(); };
  callbacks.on_quit = [this] { request_quit(); };
  callbacks.toggle_label = [this] { return toggle_label_(); };
  callbacks.on_update = [this] { open_update_page(); };
  callbacks.update_label = [this] { return update_label_(); };
  tray_ = parts_.make_tray(std::move(callbacks));
  last_used_ = monotonic_();
  decider_ = NamedThread::start("Dictation", [this] { decide_loop_(); });
}

DictationApp::~DictationApp() {
  shutdown();
  // The process normally ends without this; an object that goes away must not leave threads on it.
  worker_.wait_for(5.0);  // its last state reports still find the queue open
  close_events_();
  ticker_.wait_for(5.0);
  idle_watch_.wait_for(5.0);
  update_thread_.wait_for(5.0);
}

std::shared_ptr<const contracts::Dictionary> DictationApp::load_dictionary_(const Config& cfg) const {
  return parts_.make_dictionary(cfg.dictionary_file(), cfg.dictionary.enabled);
}

std::shared_ptr<contracts::Recorder> DictationApp::build_recorder_(const Config& cfg) {
  return parts_.make_recorder(cfg.audio.samplerate, cfg.audio.device, cfg.audio.max_seconds,
                              [this] { on_record_limit_(); });
}

std::shared_ptr<Engine> DictationApp::build_transcriber_(const Config& cfg) const {
  return parts_.make_engine(cfg);
}

int DictationApp::run() {
  log().info("{} {} startet", APP_TITLE, VERSION);
  {
    const auto cache = cfg()->model_cache();
    std::error_code ec;
    std::filesystem::create_directories(cache, ec);
    // A folder that cannot be made shows up again, with its reason, when the model is fetched.
    if (ec)
      log().error("Modellordner {} konnte nicht angelegt werden: {}", cache.string(),
                  logging::logged_reason(ec));
  }
  ui_->start();
  if (!ui_->wait_ready(10.0)) log().error("Oberfläche nicht verfügbar; Fenster bleiben ungenutzt");
  worker_ = NamedThread::start("Worker", [this] { worker_loop_(); });
  start_idle_watch_();
  if (!start_hotkey_()) report_state_(AppState::error, "Hotkey belegt");
  sync_autostart_();
  check_for_update_();
  try {
    tray_->run([this] { put_job_([this] { job_prepare_model_(); }); });
  } catch (...) {
    // Whatever ends the tray loop goes on to the caller; the log stays open: the hook for uncaught errors
    // writes this one there before the process ends.
    shutdown_(false);
    throw;
  }
  shutdown();
  return 0;
}

void DictationApp::request_quit() {
  log().info("Beenden angefordert");
  {
    std::lock_guard lock(stop_mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  tray_->stop();
}

void DictationApp::shutdown() {
  shutdown_(true);
}

void DictationApp::shutdown_(bool close_log) {
  if (shutdown_done_) return;
  shutdown_done_ = true;
  log().info("Herunterfahren ...");
  {
    std::lock_guard lock(stop_mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  post_(Input::shutdown);
  stop_hotkey_();
  put_job_(Job{});
  if (worker_.valid() && !worker_.wait_for(10.0))
    log().warning("Worker nach 10 s noch beschäftigt - es wird nicht weiter gewartet");
  ui_->stop();
  history_.load()->close();
  if (close_log) logging::shutdown_logging();
}

}  // namespace wortfang
