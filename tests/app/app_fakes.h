// Recording fakes for every contract DictationApp drives, and a harness that runs the application
// with them on a thread of its own. Any thread (each fake guards its records with a mutex).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "wortfang/app/app.h"
#include "wortfang/app/contracts.h"

namespace wortfang::test {

using namespace std::chrono_literals;

// Polls `cond` until it holds or the time is up.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 5000ms);

// Holds threads until it is opened.
class Gate {
 public:
  void open();
  void wait();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

class FakeSounds : public contracts::SoundPlayer {
 public:
  void set_enabled(bool on) override;
  void play(const std::string& event) override;
  double frequency(const std::string& event) override;
  std::vector<std::string> events() const;
  bool enabled() const;

 private:
  mutable std::mutex mutex_;
  bool enabled_ = true;
  std::vector<std::string> events_;
};

struct Notice {
  std::string message, title;
};
struct Shown {
  std::string icon;
  std::string detail;
};

class FakeTray : public contracts::Tray {
 public:
  explicit FakeTray(contracts::TrayCallbacks callbacks) : callbacks(std::move(callbacks)) {}
  void run(const std::function<void()>& setup) override;
  void stop() override;
  void set_state(std::string_view state, const std::string& detail) override;
  void refresh_menu() override { ++menu_refreshes; }
  void notify(const std::string& message, const std::string& title) override;

  std::vector<Notice> notices() const;
  std::vector<Shown> shown() const;
  bool has_notice(const std::string& message) const;

  contracts::TrayCallbacks callbacks;
  // The tray loop ends with this error once its setup ran.
  std::optional<std::string> run_fails;
  std::atomic<int> menu_refreshes{0};
  std::atomic<bool> running{false};

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool stopped_ = false;
  std::vector<Notice> notices_;
  std::vector<Shown> shown_;
};

class FakeRecorder : public contracts::Recorder {
 public:
  void start() override;
  Recording stop() override;
  void abort() noexcept override;
  bool is_recording() const override { return recording_; }
  double elapsed() const override { return elapsed_seconds.load(); }
  void guard_tone(double frequency) override { guarded = frequency; }

  // What the next stop hands over.
  double next_duration = 3.0;
  double next_peak = 0.5;
  // What start does: nothing, RecorderError, or another error.
  enum class StartFails { no, recorder_error, other } start_fails = StartFails::no;
  std::chrono::milliseconds start_delay{0};
  std::atomic<double> elapsed_seconds{0};
  std::atomic<double> guarded{0};
  std::atomic<int> starts{0}, stops{0}, aborts{0};
  std::function<void()> on_limit;
  long long samplerate = 0;
  double max_seconds = 0;

 private:
  std::atomic<bool> recording_{false};
};

class FakeEngine : public Engine {
 public:
  std::string engine() const override { return kind; }
  bool is_loaded() const override { return loaded; }
  std::string backend() const override { return "cpu/int8"; }
  std::string repo_id() const override { return "fake/" + name; }
  bool is_downloaded() const override { return downloaded; }
  void ensure_downloaded(const DownloadProgress& progress) override;
  void load(bool allow_download) override;
  void warmup() override;
  void unload() override;
  Transcript transcribe(std::span<const float> samples, double samplerate,
                        const TranscribeProgress& progress) override;

  std::string kind = "parakeet", name;
  std::atomic<bool> loaded{false}, downloaded{true};
  enum class Fails { no, not_available, other } load_fails = Fails::no, transcribe_fails = Fails::no;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress_steps;
  // Non-empty: ensure_downloaded fails with this transfer notice after the progress steps.
  std::string download_fails;
  // Non-empty: ensure_downloaded, and load when it may download, refuse the archive for this reason.
  std::string archive_refused;
  std::string load_message = "Speicher reicht nicht";
  std::string text = "Hallo Welt";
  std::chrono::milliseconds transcribe_delay{0};
  std::atomic<int> loads{0}, unloads{0}, transcribes{0}, downloads{0};
  // Threads that touched the model (ids as text), to tell the worker apart.
  std::vector<std::thread::id> model_threads() const;

 private:
  void touched_();
  mutable std::mutex mutex_;
  std::vector<std::thread::id> threads_;
};

struct HistoryRow {
  std::chrono::system_clock::time_point created_at;
  double duration;
  std::string text, language, model;
  double compute_seconds;
  std::string audio_path;
};

class FakeHistory : public contracts::History {
 public:
  std::int64_t add(std::chrono::system_clock::time_point created_at, double duration, const std::string& text,
                   const std::string& language, const std::string& model, double compute_seconds,
                   const std::string& audio_path) override;
  void prune(long long max_entries) override;
  void close() noexcept override { closed = true; }
  std::shared_ptr<wortfang::History> store() const override { return nullptr; }
  std::vector<HistoryRow> rows() const;

  std::atomic<bool> fails{false}, closed{false};
  std::atomic<long long> last_prune{-1};

 private:
  mutable std::mutex mutex_;
  std::vector<HistoryRow> rows_;
};

class FakeDictionary : public contracts::Dictionary {
 public:
  Applied apply_counted(const std::string& text) const override;
  const wortfang::Dictionary* rules() const override { return nullptr; }
  std::string from, to;
  bool fails = false;
};

class FakeClipboard : public contracts::Clipboard {
 public:
  void set_text(const std::string& text) override;
  bool paste(long long delay_ms) override;
  bool type_text(const std::string& text, long long delay_ms) override;
  std::string foreground_process() override;
  std::optional<bool> foreground_is_elevated() override { return elevated; }
  std::string text() const;

  std::atomic<bool> fails{false};
  // Insertion throws instead of answering; the probe of the foreground window throws.
  std::atomic<bool> insert_throws{false}, probe_throws{false};
  // Insertion finds no way to send input at all, as on a desktop without one.
  std::atomic<bool> no_input{false};
  // Runs at the start of every paste or typing.
  std::function<void()> on_insert;
  std::string process = "kate";
  std::optional<bool> elevated;
  std::atomic<int> pastes{0}, typings{0};
  std::atomic<long long> last_delay{-1};

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

class FakeListener : public contracts::HotkeyListener {
 public:
  FakeListener(std::function<void()> callback, std::function<void()> on_release, bool refused,
               bool unsupported = false, bool tells = false)
      : callback(std::move(callback)),
        on_release(std::move(on_release)),
        refused(refused || unsupported),
        unsupported(unsupported),
        tells(tells) {}
  void start() override { started = true; }
  bool wait_ready(double) override { return !refused; }
  std::string error() const override {
    if (unsupported) return "Diese Arbeitsumgebung bietet Programmen keine globalen Tastenkürzel an.";
    return refused ? "Die Tastenkombination ist bereits von einem anderen Programm belegt. Bitte in der "
                     "Konfiguration eine andere wählen."
                   : "";
  }
  void stop() override { stopped = true; }
  bool join(double) override { return true; }
  std::function<void()> callback;
  std::function<void()> on_release;
  bool refused;
  bool unsupported;
  bool tells;  // press and release are the key's state (a portal)
  std::atomic<bool> started{false}, stopped{false};
};

class FakeWatcher : public contracts::HoldWatcher {
 public:
  explicit FakeWatcher(contracts::HoldWatcherSpec spec) : spec(std::move(spec)) {}
  void start() override { started = true; }
  void stop() override { stopped = true; }
  void poll_now() override { ++polls_asked; }
  contracts::HoldWatcherSpec spec;
  std::atomic<bool> started{false}, stopped{false};
  std::atomic<int> polls_asked{0};
};

class FakeHotkeys : public contracts::Hotkeys {
 public:
  std::unique_ptr<contracts::HotkeyListener> make_listener(const std::vector<std::string>& modifiers,
                                                           const std::string& key,
                                                           std::function<void()> callback, bool no_repeat,
                                                           std::function<void()> on_release) override;
  std::unique_ptr<contracts::HoldWatcher> make_hold_watcher(contracts::HoldWatcherSpec spec) override;
  int key_code(const std::vector<std::string>& modifiers, const std::string& key) override;
  std::string describe(const std::vector<std::string>& modifiers, const std::string& key) override;
  std::optional<std::string> suggest_free(const std::vector<std::string>& modifiers,
                                          const std::string& key) override;
  int hold_threshold_ms() const override { return 350; }

  // The listener objects stay alive here after the application let go of them.
  FakeListener* listener() const;
  FakeWatcher* watcher() const;
  int listeners_made() const;
  // Keys taken by another program.
  std::vector<std::string> taken;
  // A desktop without global hotkeys for programs; one whose events are the key state.
  bool unsupported = false;
  bool events_tell_key_state = false;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<FakeListener>> listeners_;
  std::vector<std::shared_ptr<FakeWatcher>> watchers_;
};

class FakeUi : public contracts::UiHost {
 public:
  void start() override { started = true; }
  bool wait_ready(double) override { return ready; }
  // Runs the task at once: the fake has no loop of its own.
  void call(std::function<void()> task) override {
    ++calls;
    if (ready) task();
  }
  void stop() override { stopped = true; }
  bool ready = true;
  std::atomic<bool> started{false}, stopped{false};
  std::atomic<int> calls{0};
};

class FakeAutostart : public contracts::Autostart {
 public:
  bool is_enabled() override { return enabled; }
  bool is_current() override { return current; }
  std::string stored_command() override { return command; }
  bool set_enabled(bool on) override {
    writes.push_back(on);
    enabled = on;
    current = true;
    return on;
  }
  bool enabled = false, current = true;
  std::string command;
  std::vector<bool> writes;
};

class FakeSystem : public contracts::SystemFigures {
 public:
  long long eigener_festspeicher_mb() override { return festspeicher.load(); }
  long long eigene_speicherspitze_mb() override { return 1500; }
  long long freier_arbeitsspeicher_mb() override { return 6000; }
  void give_back_memory() override {
    ++give_backs;
    if (after_give_back > 0) festspeicher = after_give_back.load();
  }
  std::atomic<long long> festspeicher{1200}, after_give_back{0};
  std::atomic<int> give_backs{0};
};

class FakeDesktop : public contracts::Desktop {
 public:
  bool open_path(const std::filesystem::path& path) override;
  bool open_url(const std::string& url) override;
  std::vector<std::string> opened() const;
  bool works = true;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

class FakeWindow : public contracts::HistoryWindow {
 public:
  explicit FakeWindow(std::function<void()> on_close) : on_close(std::move(on_close)) {}
  void bring_to_front() override {
    if (gone) throw std::runtime_error("Fenster existiert nicht mehr");
    ++raised;
  }
  void refresh() override { ++refreshed; }
  void set_history(std::shared_ptr<contracts::History> store) override { history = std::move(store); }
  std::function<void()> on_close;
  std::function<void(const Config&)> on_save, write_config;
  std::function<void(const wortfang::Dictionary&)> write_rules;
  std::shared_ptr<contracts::History> history;
  int raised = 0, refreshed = 0;
  bool gone = false;
};

class FakeWindows : public contracts::Windows {
 public:
  std::unique_ptr<contracts::HistoryWindow> open_history(std::shared_ptr<contracts::History> history,
                                                         std::function<void(const std::string&)> on_copy,
                                                         std::function<void()> on_close) override;
  std::unique_ptr<contracts::Window> open_settings(
      const Config& config, std::function<void(const Config&)> on_save, std::function<void()> on_close,
      std::shared_ptr<const contracts::Dictionary> dictionary,
      std::function<void(const Config&)> write_config,
      std::function<void(const wortfang::Dictionary&)> write_rules) override;
  int histories = 0, settings = 0;
  FakeWindow* last_history = nullptr;
  FakeWindow* last_settings = nullptr;
};

// All fakes wired into Components; the application runs on its own thread with a private log file.
class AppHarness {
 public:
  AppHarness();
  ~AppHarness();

  // Builds the application (not started) from `config`; the paths point into the temp folder.
  DictationApp& build();
  // run() on a thread; returns once the tray loop runs and the first preparation has finished.
  void start(bool wait_until_idle = true);
  // Quit through the tray command and wait for run to return.
  int quit();
  // Presses the hotkey on a thread of its own, as the listener does; returns once toggle returned.
  void press();
  std::string log_text() const;
  bool log_has(const std::string& line) const;
  bool wait_state(AppState state, std::chrono::milliseconds limit = 5000ms) const;
  FakeTray& tray() const { return *tray_; }

  TempDir dir;
  Config config;
  contracts::Components parts;
  std::shared_ptr<FakeSounds> sounds_shared;
  FakeSounds* sounds = nullptr;
  std::shared_ptr<FakeHistory> history = std::make_shared<FakeHistory>();
  std::vector<std::shared_ptr<FakeHistory>> histories_opened;
  std::shared_ptr<FakeDictionary> dictionary = std::make_shared<FakeDictionary>();
  std::vector<std::shared_ptr<FakeEngine>> engines;
  std::shared_ptr<FakeEngine> engine;  // the next one make_engine hands out (then replaced by a fresh one)
  std::vector<std::shared_ptr<FakeRecorder>> recorders;
  std::shared_ptr<FakeRecorder> recorder() const { return recorders.back(); }
  std::shared_ptr<FakeHotkeys> hotkeys = std::make_shared<FakeHotkeys>();
  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
  std::shared_ptr<FakeAutostart> autostart = std::make_shared<FakeAutostart>();
  std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>();
  std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
  std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
  FakeUi* ui = nullptr;
  bool ui_ready = true;
  std::vector<std::string> saved_wavs;
  bool save_wav_fails = false;
  std::optional<update::Fassung> fassung;
  bool update_fails = false;
  // The date the update check stores; the check waits for the gate when there is one.
  std::optional<std::string> update_check_date;
  std::shared_ptr<Gate> update_gate;
  std::atomic<bool> update_done{false};  // the check has returned or thrown
  std::atomic<bool> save_config_fails{false};
  std::atomic<int> config_saves{0};
  std::function<Config(const std::filesystem::path&)> load_config;
  std::unique_ptr<DictationApp> app;
  int run_result = -1;

 private:
  FakeTray* tray_ = nullptr;
  std::thread runner_;
};

// Reaches the application's internal steps for the tests that drive them directly.
}  // namespace wortfang::test

namespace wortfang {
struct DictationAppProbe {
  static void leerlauf_pruefen(DictationApp& app, double now) { app.leerlauf_pruefen_(now); }
  static bool entladen_faellig(DictationApp& app, double now) { return app.entladen_faellig_(now); }
  static double letzte_nutzung(DictationApp& app) { return app.letzte_nutzung_.load(); }
  static void on_record_limit(DictationApp& app) { app.on_record_limit_(); }
  static std::string toggle_label(DictationApp& app) { return app.toggle_label_(); }
  static std::string update_label(DictationApp& app) { return app.update_label_(); }
  static void set_state(DictationApp& app, AppState s, const std::string& d = {}) { app.set_state_(s, d); }
  static void put_job(DictationApp& app, std::function<void()> job) { app.put_job_(std::move(job)); }
  static bool entladen_vorgemerkt(DictationApp& app) { return app.entladen_vorgemerkt_.load(); }
  // Before run: how often and how long a refused history entry is written again.
  static void history_retry(DictationApp& app, double every_s, double for_s) {
    app.history_retry_every_ = every_s;
    app.history_retry_for_ = for_s;
  }
};
}  // namespace wortfang
