// The operations DictationApp relies on in the units it drives, as interfaces over the units' own
// records and errors, so that the application can run on the real units (app_wiring) or on fakes
// (tests). Where an interface stands for a unit's class, that class states the thread rules.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wortfang/audio/recorder.h"
#include "wortfang/base/error.h"
#include "wortfang/config/config.h"
#include "wortfang/hotkey/hotkey.h"
#include "wortfang/speech/engines.h"
#include "wortfang/speech/model_download.h"
#include "wortfang/text/clipboard.h"
#include "wortfang/text/dictionary.h"
#include "wortfang/update/update.h"

namespace wortfang {
class History;
}

// The recognition engine needs no contract here: it is the speech unit's own interface, Engine.
namespace wortfang::contracts {

// Microphone recorder: calls, errors (RecorderError) and threads as wortfang::Recorder.
class Recorder {
 public:
  virtual ~Recorder() = default;
  virtual void start() = 0;
  virtual Recording stop() = 0;
  virtual void abort() noexcept = 0;
  virtual bool is_recording() const = 0;
  virtual double elapsed() const = 0;
  virtual void guard_tone(double frequency) = 0;
};

// History store; calls and threads as wortfang::History.
class History {
 public:
  virtual ~History() = default;
  virtual std::int64_t add(std::chrono::system_clock::time_point created_at, double duration,
                           const std::string& text, const std::string& language, const std::string& model,
                           double compute_seconds, const std::string& audio_path) = 0;
  virtual void prune(long long max_entries) = 0;
  virtual void close() noexcept = 0;
  // The store the history window shows; null when there is none behind this one.
  virtual std::shared_ptr<wortfang::History> store() const = 0;
};

// Replacement rules; calls and threads as wortfang::Dictionary.
class Dictionary {
 public:
  virtual ~Dictionary() = default;
  virtual Applied apply_counted(const std::string& text) const = 0;
  // The rules the settings editor starts from; null when there are none behind this one.
  virtual const wortfang::Dictionary* rules() const = 0;
};

// Clipboard and insertion into the foreground window (the clipboard unit's functions); worker and
// UI thread.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Throws ClipboardError.
  virtual void set_text(const std::string& text) = 0;
  virtual bool paste(long long delay_ms) = 0;
  virtual bool type_text(const std::string& text, long long delay_ms) = 0;
  virtual std::string foreground_process() = 0;
  // nullopt when it cannot be told.
  virtual std::optional<bool> foreground_is_elevated() = 0;
};

struct TrayCallbacks {
  std::function<void()> on_toggle, on_history, on_settings, on_open_log, on_reload, on_quit;
  std::function<std::string()> toggle_label;
  std::function<void()> on_update;
  std::function<std::string()> update_label;
};

// Tray icon and menu; calls and threads as wortfang::Tray (ui/tray.h).
class Tray {
 public:
  virtual ~Tray() = default;
  virtual void run(const std::function<void()>& setup) = 0;
  virtual void stop() = 0;
  // `state` is one of the tray's state names ("idle", "recording", "transcribing", "loading", "error").
  virtual void set_state(std::string_view state, const std::string& detail) = 0;
  virtual void refresh_menu() = 0;
  virtual void notify(const std::string& message, const std::string& title) = 0;
};

// UI thread host; calls and threads as wortfang::UiHost.
class UiHost {
 public:
  virtual ~UiHost() = default;
  virtual void start() = 0;
  virtual bool wait_ready(double timeout_seconds) = 0;
  virtual void call(std::function<void()> task) = 0;
  virtual void stop() = 0;
};

// Signal tones; any thread, play returns at once.
class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;
  virtual void set_enabled(bool enabled) = 0;
  virtual void play(const std::string& event) = 0;
  // Fundamental frequency of the event's first note; 0 when switched off.
  virtual double frequency(const std::string& event) = 0;
};

// A running hotkey registration. Built, started and stopped on one thread at a time.
class HotkeyListener {
 public:
  virtual ~HotkeyListener() = default;
  virtual void start() = 0;
  // False when the registration reported a failure; its German text is then error().
  virtual bool wait_ready(double timeout_seconds) = 0;
  virtual std::string error() const = 0;
  // After a failure: the desktop gives programs no global hotkey at all (the control command serves).
  virtual bool unsupported() const { return false; }
  // After success: press and release are the key's real state, which may not be readable otherwise.
  virtual bool events_tell_key_state() const { return false; }
  // Ends the listener's loop; any thread.
  virtual void stop() = 0;
  // Waits for the listener's thread; false when it is still running after the time-out.
  virtual bool join(double timeout_seconds) = 0;
};

// The push-to-talk and Escape watcher of one recording. stop never waits; the object may be
// released while its thread is still running out.
class HoldWatcher {
 public:
  virtual ~HoldWatcher() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
  // Looks at the keys at once instead of at the next poll; any thread, never waits.
  virtual void poll_now() = 0;
};

struct HoldWatcherSpec {
  int vk = 0;
  std::function<void()> on_release;
  std::function<void()> on_cancel;
  std::function<bool()> active;
  bool watch_escape = true;
  // nullopt: never taken for a hold; only Escape is watched.
  std::optional<int> hold_threshold_ms;
  // Whether a key is down; empty: the desktop's key state.
  std::function<bool(int vk)> key_query;
};

// Hotkey combinations and the units built on them; any thread.
class Hotkeys {
 public:
  virtual ~Hotkeys() = default;
  // Throws HotkeyError (hotkey unit) for an unknown name. `callback` runs for every press, `on_release` when
  // the combination's key goes up, both on the listener's thread.
  virtual std::unique_ptr<HotkeyListener> make_listener(const std::vector<std::string>& modifiers,
                                                        const std::string& key,
                                                        std::function<void()> callback, bool no_repeat,
                                                        std::function<void()> on_release) = 0;
  virtual std::unique_ptr<HoldWatcher> make_hold_watcher(HoldWatcherSpec spec) = 0;
  // Virtual-key code of the combination's key; throws HotkeyError.
  virtual int key_code(const std::vector<std::string>& modifiers, const std::string& key) = 0;
  virtual std::string describe(const std::vector<std::string>& modifiers, const std::string& key) = 0;
  // Description of a free fallback combination other than the given one, or nothing.
  virtual std::optional<std::string> suggest_free(const std::vector<std::string>& exclude_modifiers,
                                                  const std::string& exclude_key) = 0;
  virtual int hold_threshold_ms() const = 0;
};

// Autostart entry; never throws.
class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual bool is_enabled() = 0;
  virtual bool is_current() = 0;
  virtual std::string stored_command() = 0;
  virtual bool set_enabled(bool enabled) = 0;
};

// Memory figures (whole MiB, 0 when unknown; never throw) and giving freed memory back.
class SystemFigures {
 public:
  virtual ~SystemFigures() = default;
  virtual long long eigener_festspeicher_mb() = 0;
  virtual long long eigene_speicherspitze_mb() = 0;
  virtual long long freier_arbeitsspeicher_mb() = 0;
  virtual void give_back_memory() = 0;
};

// The desktop's default programs; main or UI thread. Each returns false when nothing could be opened.
class Desktop {
 public:
  virtual ~Desktop() = default;
  virtual bool open_path(const std::filesystem::path& path) = 0;
  virtual bool open_url(const std::string& url) = 0;
};

// An open window; UI thread only. Calls throw when the window no longer exists.
class Window {
 public:
  virtual ~Window() = default;
  virtual void bring_to_front() = 0;
};

class HistoryWindow : public Window {
 public:
  virtual void refresh() = 0;
  virtual void set_history(std::shared_ptr<History> history) = 0;
};

// Builds the windows; UI thread only.
class Windows {
 public:
  virtual ~Windows() = default;
  virtual std::unique_ptr<HistoryWindow> open_history(std::shared_ptr<History> history,
                                                      std::function<void(const std::string&)> on_copy,
                                                      std::function<void()> on_close) = 0;
  // `write_config` writes the configuration file of a saved record (before `on_save`) and may throw;
  // `write_rules` likewise the rules file.
  virtual std::unique_ptr<Window> open_settings(
      const Config& config, std::function<void(const Config&)> on_save, std::function<void()> on_close,
      std::shared_ptr<const Dictionary> dictionary, std::function<void(const Config&)> write_config,
      std::function<void(const wortfang::Dictionary&)> write_rules) = 0;
};

// Everything DictationApp builds or uses. Factories are called on the thread that needs the part.
struct Components {
  std::function<std::unique_ptr<SoundPlayer>(bool enabled)> make_sounds;
  // Throws when the store cannot be opened.
  std::function<std::shared_ptr<History>(const std::filesystem::path& database)> open_history;
  // load_rules false: an empty dictionary bound to the path.
  std::function<std::shared_ptr<const Dictionary>(const std::filesystem::path& file, bool load_rules)>
      make_dictionary;
  std::function<std::shared_ptr<Engine>(const Config&)> make_engine;
  std::function<std::string(const Config&)> describe_engine;
  std::function<std::shared_ptr<Recorder>(long long samplerate, const std::string& device, double max_seconds,
                                          std::function<void()> on_limit)>
      make_recorder;
  // Writes a 16-bit mono WAV into the folder and returns its path; throws on failure.
  std::function<std::filesystem::path(const Recording&, const std::filesystem::path& folder)> save_wav;
  std::function<std::unique_ptr<UiHost>()> make_ui;
  std::function<std::unique_ptr<Tray>(TrayCallbacks)> make_tray;
  // A newer version or nothing; may throw. The date of a check that ran goes to `remember`
  // ("YYYY-MM-DD"), which stores it in the configuration in force and saves that.
  std::function<std::optional<update::Fassung>(const Config&, const std::string& version,
                                               std::function<void(const std::string& date)> remember)>
      pruefen_und_merken;
  // Throws with a German message when the file cannot be read.
  std::function<Config(const std::filesystem::path&)> load_config;
  // Writes the configuration file of this record (to its path); throws on file-system errors.
  std::function<void(const Config&)> save_config;
  // Installs the log file of this configuration; throws when it cannot be opened.
  std::function<void(const Config&)> setup_logging;

  std::shared_ptr<Hotkeys> hotkeys;
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<Autostart> autostart;
  std::shared_ptr<SystemFigures> system;
  std::shared_ptr<Desktop> desktop;
  // Null when no windows are available.
  std::shared_ptr<Windows> windows;
};

}  // namespace wortfang::contracts
