// The state queue and the one function that decides on it. No lock is held while a reaction calls
// out (recorder, tones, tray, watcher, worker): the queue's mutex guards only the queue.
#include <exception>

#include "wortfang/app/app.h"
#include "wortfang/app/app_log.h"

namespace wortfang {

namespace {
const logging::Logger& log() {
  return detail::app_log();
}
}  // namespace

std::string_view input_name(Input input) {
  switch (input) {
    case Input::press:
      return "press";
    case Input::key_release:
      return "key_release";
    case Input::hold_release:
      return "hold_release";
    case Input::cancel:
      return "cancel";
    case Input::record_limit:
      return "record_limit";
    case Input::state_reported:
      return "state_reported";
    case Input::config_arrives:
      return "config_arrives";
    case Input::recorder_built:
      return "recorder_built";
    case Input::hotkey_changed:
      return "hotkey_changed";
    case Input::shutdown:
      return "shutdown";
  }
  return "?";
}

bool DictationApp::post_(Input input) {
  return post_(std::make_shared<Event>(input));
}

bool DictationApp::post_(const std::shared_ptr<Event>& event) {
  const bool own = decider_.is_current();
  std::unique_lock lock(events_mutex_);
  if (events_closed_) return false;
  events_.push_back(event);
  events_cv_.notify_all();
  // The deciding thread cannot wait for itself; its event follows the current one.
  if (own) return true;
  events_cv_.wait(lock, [&] { return event->decided; });
  lock.unlock();
  if (event->failure) std::rethrow_exception(event->failure);
  return true;
}

void DictationApp::decide_loop_() {
  for (;;) {
    std::shared_ptr<Event> event;
    {
      std::unique_lock lock(events_mutex_);
      events_cv_.wait(lock, [this] { return !events_.empty() || events_closed_; });
      if (events_.empty()) return;  // closed, and everything posted has been decided
      event = std::move(events_.front());
      events_.pop_front();
    }
    try {
      decide_(*event);
    } catch (...) {
      // Whatever a reaction throws belongs to the thread that posted the event, as if it had acted
      // itself; the deciding thread must live on for the next event.
      event->failure = std::current_exception();
    }
    {
      std::lock_guard lock(events_mutex_);
      event->decided = true;
    }
    events_cv_.notify_all();
  }
}

void DictationApp::close_events_() {
  {
    std::lock_guard lock(events_mutex_);
    events_closed_ = true;
  }
  events_cv_.notify_all();
  if (decider_.valid() && !decider_.is_current() && !decider_.wait_for(10.0))
    log().warning("Zustandsthread nach 10 s noch beschäftigt - es wird nicht weiter gewartet");
}

void DictationApp::decide_(Event& e) {
  // The key's own state is kept whatever the dictation state: a watcher reads it later.
  if (e.key && e.input == Input::press) {
    if (e.told) told_down_ = true;
    press_told_ = e.told;
  }
  if (e.key && e.input == Input::key_release && e.told) told_down_ = false;
  const bool from_outside = e.input == Input::press || e.input == Input::key_release ||
                            e.input == Input::hold_release || e.input == Input::cancel ||
                            e.input == Input::record_limit;
  if (closed_ && from_outside) return;

  switch (reaction(state_.load(), e.input)) {
    case Reaction::none:
      return;
    case Reaction::begin_recording:
      begin_recording_();
      return;
    case Reaction::end_recording:
      end_recording_(false);
      return;
    case Reaction::end_on_release:
      log().info("Taste losgelassen, Aufnahme wird beendet");
      end_recording_(false);
      return;
    case Reaction::end_at_limit:
      log().warning("Aufnahmelimit erreicht, Aufnahme wird beendet");
      end_recording_(true);
      return;
    case Reaction::cancel_recording:
      cancel_recording_();
      return;
    // The key event reaches the listener well before the watcher's next poll; the watcher still decides.
    case Reaction::look_at_key:
      if (hold_watcher_) hold_watcher_->poll_now();
      return;
    case Reaction::busy_transcribing:
      press_while_busy_(AppState::transcribing);
      return;
    case Reaction::busy_loading:
      press_while_busy_(AppState::loading);
      return;
    case Reaction::ask_for_model:
      ask_for_model_();
      return;
    case Reaction::retry_preparation:
      enter_(AppState::loading);
      put_job_([this] { job_prepare_model_(); });
      return;
    case Reaction::take_reported_state:
      enter_(e.state, e.detail);
      return;
    case Reaction::defer_config:
      notify("Einstellungen werden nach dem Ende der Aufnahme aktiv.");
      e.deferred = true;
      e.replaced = cfg_.exchange(e.config);
      return;
    case Reaction::take_config:
      e.replaced = cfg_.exchange(e.config);
      return;
    case Reaction::replace_recorder:
      recorder_ = std::move(e.recorder);
      return;
    case Reaction::show_idle_again:
      tray_->set_state(icon_state_for(AppState::idle), hotkey_works_() ? "" : NO_HOTKEY);
      return;
    case Reaction::close: {
      closed_ = true;
      // The watcher would otherwise still try to end the discarded recording.
      stop_hold_watcher_();
      const auto recorder = recorder_.load();
      if (recorder->is_recording()) recorder->abort();
      return;
    }
  }
}

}  // namespace wortfang
