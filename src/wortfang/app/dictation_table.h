// The dictation state's transition table: what the deciding thread does with an input in each
// state. Pure; any thread.
#pragma once

#include <string_view>

namespace wortfang {

enum class AppState { loading, idle, recording, transcribing, no_model, error };

// Everything that may change the dictation state. Each arrives on the state queue and is decided on
// the "Dictation" thread, one after the other.
enum class Input {
  press,           // hotkey press, tray toggle, control command "press"
  key_release,     // the hotkey's key went up (listener or control command)
  hold_release,    // the hold watcher: the held key was let go
  cancel,          // the hold watcher: Escape
  record_limit,    // the recorder reached the length limit
  state_reported,  // the worker (or the start) reports the state its work has reached
  config_arrives,  // a new configuration record
  recorder_built,  // the recorder built for the new record
  hotkey_changed,  // the hotkey was registered again
  shutdown,
  // Recognition while speaking adds its inputs here: a segment of the running recording closed
  // (recording → its decode job), a segment decoded (recording or transcribing → its text kept in
  // order). A discarded recording (cancel, too short, silent) then also drops their work.
};
inline constexpr int INPUT_COUNT = static_cast<int>(Input::shutdown) + 1;
inline constexpr int STATE_COUNT = static_cast<int>(AppState::error) + 1;

// What an input does; the comment names the states it can lead to.
enum class Reaction {
  none,                 // state unchanged, nothing called
  begin_recording,      // → recording; idle when the recorder does not start
  end_recording,        // → transcribing; idle when too short, silent or the stop failed
  end_on_release,       // the same, logged as the key's release
  end_at_limit,         // the same, with the limit's notice
  cancel_recording,     // → idle
  look_at_key,          // the hold watcher looks at the keys now
  busy_transcribing,    // unchanged, "busy" tone and notice
  busy_loading,         // unchanged, "busy" tone and notice
  ask_for_model,        // → loading when a model was brought in meanwhile, else the settings open
  retry_preparation,    // → loading, preparation queued
  take_reported_state,  // → the state reported (not while recording)
  defer_config,         // unchanged; the record counts from each value's next use
  take_config,          // unchanged; the caller rebuilds what the record changes
  replace_recorder,     // unchanged
  show_idle_again,      // unchanged; the tooltip names the hotkey anew
  close,                // unchanged; the watcher stops, a running recording is discarded
};

constexpr Reaction reaction(AppState state, Input input) {
  const bool recording = state == AppState::recording;
  switch (input) {
    case Input::press:
      switch (state) {
        case AppState::idle:
          return Reaction::begin_recording;
        case AppState::recording:
          return Reaction::end_recording;
        case AppState::transcribing:
          return Reaction::busy_transcribing;
        case AppState::loading:
          return Reaction::busy_loading;
        case AppState::no_model:
          return Reaction::ask_for_model;
        case AppState::error:
          return Reaction::retry_preparation;
      }
      return Reaction::none;
    case Input::key_release:
      return recording ? Reaction::look_at_key : Reaction::none;
    case Input::hold_release:
      return recording ? Reaction::end_on_release : Reaction::none;
    case Input::cancel:
      return recording ? Reaction::cancel_recording : Reaction::none;
    case Input::record_limit:
      return recording ? Reaction::end_at_limit : Reaction::none;
    // A preparation queued before the press reports after it: the recording runs on, and the
    // dictation's own job reports once the recording has ended.
    case Input::state_reported:
      return recording ? Reaction::none : Reaction::take_reported_state;
    case Input::config_arrives:
      return recording ? Reaction::defer_config : Reaction::take_config;
    // A recording started since the record arrived keeps its recorder; the next apply replaces it.
    case Input::recorder_built:
      return recording ? Reaction::none : Reaction::replace_recorder;
    case Input::hotkey_changed:
      return state == AppState::idle ? Reaction::show_idle_again : Reaction::none;
    case Input::shutdown:
      return Reaction::close;
  }
  return Reaction::none;
}

std::string_view input_name(Input input);

}  // namespace wortfang
