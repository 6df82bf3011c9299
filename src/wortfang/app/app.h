// The application object: start and stop, the dictation state machine, the job worker and the
// tray commands. run/shutdown/request_quit: main thread; toggle, control, notify, state: any thread;
// apply_config/reload_config: main or UI thread; show_*: any thread (they hand over to the UI thread).
// The dictation state changes only on the "Dictation" thread: every input is an event on its queue
// (dictation_table.h says what each does), decided in order; callers wait for their event's
// decision, the worker does not.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wortfang/app/contracts.h"
#include "wortfang/app/dictation_table.h"
#include "wortfang/base/threads.h"
#include "wortfang/base/version.h"
#include "wortfang/config/config.h"

namespace wortfang {

// Name of the single-instance guard, built from the technical name.
inline const std::string MUTEX_NAME = std::string("Global\\") + APP_NAME + "_SingleInstance";
inline constexpr double SAVE_WAV_ABOVE_SECONDS = 60.0;
// How often the idle watch looks whether the model is due to be unloaded, in seconds.
inline constexpr double IDLE_CHECK_EVERY = 30.0;
// Longest preview in the "done" notice.
inline constexpr std::size_t PREVIEW_CHARS = 120;
// Shown in place of the hotkey while none is registered.
inline constexpr const char* NO_HOTKEY = "kein Hotkey – in den Einstellungen unter Allgemein wählen";
// A history entry the store refused (locked by another program, full disk) is written again every
// HISTORY_RETRY_EVERY seconds, and given up with a notice HISTORY_RETRY_FOR seconds after its dictation.
inline constexpr double HISTORY_RETRY_EVERY = 5.0;
inline constexpr double HISTORY_RETRY_FOR = 120.0;

std::string_view state_name(AppState state);
// The tray state name an application state shows.
std::string_view icon_state_for(AppState state);
// "{m}:{ss}", plus " (noch {r} s)" in the last 30 seconds before the length limit.
std::string ticker_label(double elapsed_seconds, double max_seconds);
std::size_t utf8_chars(const std::string& text);
// The whole text up to 120 characters, else its first 117 characters and "...".
std::string preview_text(const std::string& text);

class DictationApp {
 public:
  DictationApp(Config config, contracts::Components parts);
  ~DictationApp();
  DictationApp(const DictationApp&) = delete;
  DictationApp& operator=(const DictationApp&) = delete;

  // Starts everything, blocks in the tray loop, shuts down and returns 0.
  int run();
  void request_quit();
  void shutdown();

  void toggle();
  // A command of the control channel ("toggle", "press", "release"): the same path as a press and
  // a release of the hotkey, the events standing in for the key's state. False for an unknown one.
  bool control(std::string_view command);
  void notify(const std::string& message, const std::string& title = {});
  std::string hotkey_label() const;
  AppState state() const;
  std::shared_ptr<const Config> cfg() const { return cfg_.load(); }
  // Set before run: shown by the first model preparation.
  void set_startup_warning(std::string text) { startup_warning_ = std::move(text); }
  // Set before run when the record stands in for a configuration file that could not be read: the
  // program then writes nothing over that file on its own and runs no update check (the file may
  // switch it off). A successful reload or a save from the settings window ends this.
  void mark_config_broken() { config_broken_ = true; }
  bool config_broken() const { return config_broken_; }

  void show_history();
  void show_settings();
  void open_log();
  void reload_config();
  void open_update_page();
  void apply_config(const Config& new_cfg);

 private:
  friend struct DictationAppProbe;
  using Job = std::function<void()>;  // empty = end marker

  // state machine (app_state.cpp) and its queue (app_events.cpp)
  // One input on the state queue, with what its reaction hands back to the poster.
  struct Event {
    explicit Event(Input in) : input(in) {}
    Input input;
    // press, key_release: from the hotkey's key (not the tray); the event is the key's state
    bool key = false, told = false;
    // state_reported
    AppState state = AppState::idle;
    std::string detail;
    // config_arrives: the new record; back: whether it waits for the recording's end, and the record
    // it replaced
    std::shared_ptr<const Config> config;
    bool deferred = false;
    std::shared_ptr<const Config> replaced;
    // recorder_built
    std::shared_ptr<contracts::Recorder> recorder;

    bool awaited = true;         // someone waits for the decision (and takes its error)
    bool decided = false;        // under events_mutex_
    std::exception_ptr failure;  // set before `decided`
  };
  // Hands the event to the deciding thread and, with `wait`, waits until it has been decided; an
  // error of its reaction then comes back here. From the deciding thread itself it only queues.
  // False when the queue is closed (the object is going away) and the event was dropped.
  bool post_(const std::shared_ptr<Event>& event, bool wait = true);
  bool post_(Input input);
  void decide_loop_();
  // The one place that reacts to an input, by the table; runs on the deciding thread only.
  void decide_(Event& event);
  void close_events_();
  // Deciding thread: takes the state and shows it.
  void enter_(AppState state, const std::string& detail = {});
  // Other threads (the worker): the state its work has reached, as an event. The worker goes on at
  // once (it never waits for the dictation); its reports keep their order.
  void report_state_(AppState state, const std::string& detail = {}, bool wait = false);
  // A notice whose log line reads `logged` instead of the message shown.
  void notify_(const std::string& message, const std::string& title, const std::string& logged);
  std::string toggle_label_() const;
  // Whether presses of the configured combination reach the program (or the desktop binds the
  // control command instead).
  bool hotkey_works_() const;
  // The hotkey as menus and notices name it, or NO_HOTKEY.
  std::string hotkey_shown_() const;
  bool is_recording_() const;
  bool model_on_disk_() const;
  // A press or release of the hotkey; `told`: the event is the key's state (control command, portal).
  void key_event_(bool down, bool told);
  void on_record_limit_();
  // The reactions, on the deciding thread.
  void begin_recording_();
  void end_recording_(bool automatic);
  void cancel_recording_();
  void press_while_busy_(AppState state);
  void ask_for_model_();
  void start_hold_watcher_();
  void stop_hold_watcher_();
  void start_ticker_();
  void ticker_loop_();

  // worker
  void put_job_(Job job);
  // The next job; nothing when `wait_s` (when given) passed without one.
  std::optional<Job> take_job_(std::optional<double> wait_s);
  void worker_loop_();
  // A dictation on its way into the history, kept until the store takes it.
  struct PendingEntry {
    std::chrono::system_clock::time_point created_at;
    double duration = 0;
    std::string text, language, model;
    double compute_seconds = 0;
    std::string audio_path;
    bool on_clipboard = true;
    double give_up_at = 0;  // monotonic seconds
    int attempts = 0;
  };
  void store_in_history_(PendingEntry entry);
  // Writes the waiting entries in order until the store refuses one; entries past their time are
  // given up with a notice. `last`: at the end of the worker, whatever is still waiting is lost.
  void write_pending_history_(bool last = false);
  void job_prepare_model_();
  void job_transcribe_(const Recording& recording);
  void job_unload_();
  void on_download_(std::uint64_t done, std::uint64_t total);
  void ensure_model_();
  // Loads the model; a model the load could not fetch counts as not available.
  void load_model_(Engine& engine, bool allow_download);
  void cleanup_audio_(const std::filesystem::path& path);
  std::string kept_for_later_(const Recording& recording, std::filesystem::path saved,
                              std::string_view where);
  void auto_paste_(const std::string& text);
  void start_idle_watch_();
  void check_idle_(double now);
  bool unload_due_(double now);

  // commands and reconfiguration
  bool start_hotkey_();
  void stop_hotkey_();
  void sync_autostart_();
  void check_for_update_();
  void remember_check_date_(const std::string& date);
  // Writes a record the program changed on its own, unless the file must stay as it is.
  void save_on_own_(const Config& record);
  // The settings window's save: what the user asked for is written even over a broken file, which
  // is kept beside it first.
  void save_from_window_(const Config& record);
  // The same for the rules file: one that did not load is kept beside it before it is written.
  void save_rules_from_window_(const wortfang::Dictionary& rules);
  // Keeps a file that did not load as "<name>.defekt-<time>", with a log line and a notice; throws
  // ConfigError when it cannot, so that nothing is written over it.
  void keep_broken_(const std::filesystem::path& file, std::string_view what, std::string_view unsaved);
  bool take_remembered_date_(Config& record) const;
  std::string update_label_() const;
  void show_history_on_ui_();
  void show_settings_on_ui_();

  void shutdown_(bool close_log);

  // building
  std::shared_ptr<const contracts::Dictionary> load_dictionary_(const Config& cfg) const;
  std::shared_ptr<contracts::Recorder> build_recorder_(const Config& cfg);
  std::shared_ptr<Engine> build_transcriber_(const Config& cfg) const;

  static double monotonic_();

  contracts::Components parts_;

  std::atomic<std::shared_ptr<const Config>> cfg_;
  // Serialises replacing the record in force with writing it (apply_config, the update check's date).
  std::mutex config_mutex_;
  std::string remembered_check_date_;  // under config_mutex_: the date this run's update check stored
  std::atomic<bool> config_broken_{false};
  std::atomic<AppState> state_{AppState::loading};  // written on the deciding thread only
  std::atomic<bool> stopping_{false};
  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;

  std::unique_ptr<contracts::SoundPlayer> sounds_;
  std::atomic<std::shared_ptr<contracts::History>> history_;
  std::atomic<std::shared_ptr<const contracts::Dictionary>> dictionary_;
  std::atomic<std::shared_ptr<Engine>> transcriber_;
  // Replaced on the deciding thread only; the ticker reads it.
  std::atomic<std::shared_ptr<contracts::Recorder>> recorder_;

  std::mutex jobs_mutex_;
  std::condition_variable jobs_cv_;
  std::deque<Job> jobs_;
  std::deque<PendingEntry> pending_history_;  // worker only
  double history_retry_every_ = HISTORY_RETRY_EVERY;
  double history_retry_for_ = HISTORY_RETRY_FOR;

  std::unique_ptr<contracts::UiHost> ui_;
  mutable std::mutex hotkey_mutex_;
  std::unique_ptr<contracts::HotkeyListener> hotkey_;  // under hotkey_mutex_
  std::unique_ptr<contracts::Tray> tray_;
  std::unique_ptr<contracts::HistoryWindow> history_window_;  // UI thread
  std::unique_ptr<contracts::Window> settings_window_;        // UI thread
  std::atomic<std::shared_ptr<const update::Fassung>> new_fassung_;

  NamedThread worker_, ticker_, idle_watch_, update_thread_;
  std::mutex ticker_mutex_;
  bool ticker_running_ = false;  // under ticker_mutex_
  std::atomic<double> last_used_;
  std::atomic<bool> unload_queued_{false};
  std::string startup_warning_;
  int download_pct_ = -1;

  // The state queue.
  std::mutex events_mutex_;
  std::condition_variable events_cv_;          // an event arrived, or one was decided
  std::deque<std::shared_ptr<Event>> events_;  // under events_mutex_
  bool events_closed_ = false;                 // under events_mutex_
  NamedThread decider_;

  // Deciding thread only.
  std::unique_ptr<contracts::HoldWatcher> hold_watcher_;
  bool press_told_ = false;  // the last key press was told
  bool closed_ = false;      // shut down: inputs from keys and the recorder are ignored

  std::atomic<bool> told_down_{false};           // the key as the last told event left it
  std::atomic<bool> listener_tells_{false};      // the running listener's events are the key state
  std::atomic<bool> hotkey_unsupported_{false};  // the desktop gives programs no global hotkey
  bool shutdown_done_ = false;
};

}  // namespace wortfang
