// The operations DictationApp relies on in every unit it drives, as abstract interfaces, so that
// the application can run on the real units (main.cpp) or on fakes (tests).
// Threads: as stated per interface; "any thread" where several threads call.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "wortfang/base/error.h"
#include "wortfang/config/config.h"

namespace wortfang::contracts {

// Error kinds as the application sees them; adapters translate the units' own kinds into these.
WORTFANG_ERROR_KIND(RecorderError);
WORTFANG_ERROR_KIND(HotkeyError);
WORTFANG_ERROR_KIND(ModelNotAvailable);
WORTFANG_ERROR_KIND(TranscriptionError);
WORTFANG_ERROR_KIND(ClipboardError);
// The model could not be fetched; the message is a whole German notice naming the next step.
WORTFANG_ERROR_KIND(DownloadError);

// One finished capture: mono float samples.
struct Recording {
  std::vector<float> samples;
  long long samplerate = 16000;
  double duration = 0.0;
  float peak = 0.0f;
  std::chrono::system_clock::time_point started_at{};
  bool truncated = false;

  bool is_silent(double threshold) const { return static_cast<double>(peak) < threshold; }
};

struct Transcript {
  std::string text;
  std::string language;
  double language_probability = 0.0;
  double audio_seconds = 0.0;
  double compute_seconds = 0.0;
};

// A newer version announced by the update endpoint.
struct Fassung {
  std::string version;
  std::string url;
};

// Microphone recorder. start/stop/abort under the application's state lock; elapsed from the ticker.
class Recorder {
 public:
  virtual ~Recorder() = default;
  // Returns once the microphone delivers signal; throws RecorderError with a sentence for the user.
  virtual void start() = 0;
  // Throws RecorderError when no recording runs.
  virtual Recording stop() = 0;
  virtual void abort() noexcept = 0;
  virtual bool is_recording() const = 0;
  virtual double elapsed() const = 0;
  virtual void guard_tone(double frequency) = 0;
};

// Recognition engine. Worker thread only, except is_loaded (any thread).
class Engine {
 public:
  using Progress = std::function<void(std::int64_t geladen, std::int64_t gesamt)>;
  virtual ~Engine() = default;
  virtual bool is_loaded() const = 0;
  virtual std::string backend() const = 0;
  virtual std::string repo_id() const = 0;
  virtual bool is_downloaded() const = 0;
  virtual void ensure_downloaded(const Progress& progress) = 0;
  // Throws ModelNotAvailable when the files are missing and may not be fetched.
  virtual void load(bool allow_download) = 0;
  virtual void warmup() = 0;
  virtual void unload() = 0;
  virtual Transcript transcribe(std::span<const float> samples, long long samplerate) = 0;
};

// History store; any thread (it serialises its connection itself).
class History {
 public:
  virtual ~History() = default;
  virtual std::int64_t add(std::chrono::system_clock::time_point created_at, double duration,
                           const std::string& text, const std::string& language, const std::string& model,
                           double compute_seconds, const std::string& audio_path) = 0;
  virtual void prune(long long max_entries) = 0;
  virtual void close() noexcept = 0;
};

// Replacement rules; apply_counted from the worker.
class Dictionary {
 public:
  virtual ~Dictionary() = default;
  virtual std::pair<std::string, int> apply_counted(const std::string& text) const = 0;
};

// Clipboard and insertion into the foreground window; worker and UI thread.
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

enum class IconState { idle, recording, transcribing, loading, error };

struct TrayCallbacks {
  std::function<void()> on_toggle, on_history, on_settings, on_open_log, on_reload, on_quit;
  std::function<std::string()> toggle_label;
  std::function<void()> on_update;
  std::function<std::string()> update_label;
};

// Tray icon and menu. run/refresh_menu: main thread (refresh_menu never with the state lock held);
// set_state, notify, stop: any thread, never blocking, never calling back.
class Tray {
 public:
  virtual ~Tray() = default;
  virtual void run(const std::function<void()>& setup) = 0;
  virtual void stop() = 0;
  virtual void set_state(IconState state, const std::string& detail) = 0;
  virtual void refresh_menu() = 0;
  virtual void notify(const std::string& message, const std::string& title) = 0;
};

// UI thread host. start/wait_ready/stop: main thread; call: any thread, returns at once.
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
};

// Hotkey combinations and the units built on them; any thread.
class Hotkeys {
 public:
  virtual ~Hotkeys() = default;
  // Throws HotkeyError for an unknown name. `callback` runs for every press, `on_release` when the
  // combination's key goes up, both on the listener's thread.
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
  // `write_config` writes the configuration file of a saved record (before `on_save`) and may throw.
  virtual std::unique_ptr<Window> open_settings(const Config& config,
                                                std::function<void(const Config&)> on_save,
                                                std::function<void()> on_close,
                                                std::shared_ptr<const Dictionary> dictionary,
                                                std::function<void(const Config&)> write_config) = 0;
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
  // A newer version or nothing; may throw. The date of a check that ran goes to `merken`
  // ("YYYY-MM-DD"), which stores it in the configuration in force and saves that.
  std::function<std::optional<Fassung>(const Config&, const std::string& version,
                                       std::function<void(const std::string& datum)> merken)>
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
