/*
 * Implements the recording fakes and the harness that runs DictationApp against them in tests.
 * Each fake notes what the application asks of it, mostly under its own mutex, and fails on demand
 * through public switches by throwing the exception types the application handles. AppHarness
 * fills `parts` with factories that hand out these fakes while keeping pointers or shared handles,
 * so tests can inspect and drive the fakes after the application took them over. The order is
 * build (logging, then the application), start (run on `runner_`, wait for the tray loop and
 * idle), and quit through the tray's quit callback, which also runs from the destructor.
 */
#include "app/app_fakes.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "wortfang/base/logging_setup.h"
#include "wortfang/platform/desktop.h"

namespace wortfang::test {

// Polls every 5 ms; once the deadline has passed it returns false without asking `cond` again, so
// the default 5000 ms allows about a thousand polls.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The flag is set under the mutex so a waiter cannot check it and then sleep through the
// notification; notifying after the lock is released saves the woken thread from blocking on it
// again.
void Gate::open() {
  {
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  cv_.notify_all();
}

// Returns the same way whether the gate was opened or the wait timed out, so the caller cannot
// tell the two apart.
void Gate::wait() {
  std::unique_lock lock(mutex_);
  // A test that fails before opening must not leave the thread hanging.
  cv_.wait_for(lock, 10s, [this] { return open_; });
}

// --- sounds, tray ---------------------------------------------------------------------------

void FakeSounds::set_enabled(bool on) {
  std::lock_guard lock(mutex_);
  enabled_ = on;
}
void FakeSounds::play(const std::string& event) {
  std::lock_guard lock(mutex_);
  // Events played while disabled are dropped, so `events()` lists only audible ones.
  if (enabled_) events_.push_back(event);
}
double FakeSounds::frequency(const std::string& event) {
  std::lock_guard lock(mutex_);
  // Only "start" has a tone, 880, and only while enabled; every other event, or any event while
  // disabled, gives 0.
  return enabled_ && event == "start" ? 880.0 : 0.0;
}
std::vector<std::string> FakeSounds::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}
bool FakeSounds::enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

void FakeTray::run(const std::function<void()>& setup) {
  // Set before setup runs, so AppHarness::start can see the loop begin.
  running = true;
  setup();
  // The error comes after setup, so whatever setup started is already running when run throws.
  if (run_fails) throw std::runtime_error(*run_fails);
  std::unique_lock lock(mutex_);
  // `stopped_` is never reset: a stop that came before this wait is still seen, and a later run
  // returns right after its setup.
  cv_.wait(lock, [this] { return stopped_; });
  running = false;
}
void FakeTray::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  cv_.notify_all();
}
void FakeTray::set_state(std::string_view state, const std::string& detail) {
  std::lock_guard lock(mutex_);
  shown_.push_back({std::string(state), detail});
}
void FakeTray::notify(const std::string& message, const std::string& title) {
  std::lock_guard lock(mutex_);
  notices_.push_back({message, title});
}
std::vector<Notice> FakeTray::notices() const {
  std::lock_guard lock(mutex_);
  return notices_;
}
std::vector<Shown> FakeTray::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}
bool FakeTray::has_notice(const std::string& message) const {
  // Searches a copy, so the lock is not held during the search; only the message is compared,
  // exactly.
  const auto all = notices();
  return std::any_of(all.begin(), all.end(), [&](const Notice& n) { return n.message == message; });
}

// --- recorder, engine -----------------------------------------------------------------------

void FakeRecorder::start() {
  // Counted before the delay and any failure, so `starts` includes failed attempts, while
  // `recording_` becomes true only on success.
  ++starts;
  std::this_thread::sleep_for(start_delay);
  switch (start_fails) {
    case StartFails::recorder_error:
      throw RecorderError("Kein Mikrofon gefunden. Bitte ein Mikrofon anschließen.");
    case StartFails::other: throw std::runtime_error("Treiber abgestürzt");
    case StartFails::no: break;
  }
  recording_ = true;
}
Recording FakeRecorder::stop() {
  // A stop without a running recording throws and is not counted in `stops`; two stops after one
  // start give one recording and one RecorderError.
  if (!recording_.exchange(false)) throw RecorderError("Es läuft keine Aufnahme.");
  ++stops;
  Recording r;
  r.samplerate = static_cast<int>(samplerate);
  // 100 samples per second of `next_duration`, whatever the sample rate: 3.0 s gives 300 samples
  // of 0.1, and FakeEngine::transcribe divides by 100 again, giving 3.0 audio seconds.
  r.samples.assign(static_cast<std::size_t>(next_duration * 100), 0.1f);
  r.duration = next_duration;
  r.peak = next_peak;
  r.started_at = std::chrono::system_clock::now();
  return r;
}
void FakeRecorder::abort() noexcept {
  // Counted on every call, whether or not a recording ran.
  ++aborts;
  recording_ = false;
}

void FakeEngine::touched_() {
  std::lock_guard lock(mutex_);
  // Every model call adds its thread id, duplicates included, so a test can check that all model
  // work ran on one thread.
  threads_.push_back(std::this_thread::get_id());
}
std::vector<std::thread::id> FakeEngine::model_threads() const {
  std::lock_guard lock(mutex_);
  return threads_;
}
void FakeEngine::ensure_downloaded(const DownloadProgress& progress) {
  touched_();
  ++downloads;
  // Progress steps are reported before any failure, so a failing download still shows its
  // progress.
  for (auto [a, b] : progress_steps) progress(a, b);
  // The transfer error wins over the refused archive; on either failure `downloaded` stays as it
  // was.
  if (!download_fails.empty()) throw NetworkError(download_fails);
  if (!archive_refused.empty()) throw DownloadError(archive_refused);
  downloaded = true;
}
void FakeEngine::load(bool allow_download) {
  touched_();
  ++loads;
  // Checked in this order: a missing model without permission to download, then a refused archive,
  // then another failure. With downloaded false and allow_download true, load succeeds while
  // `downloaded` stays false.
  if (load_fails == Fails::not_available || (!downloaded && !allow_download))
    throw ModelNotAvailable("Das Sprachmodell fehlt.");
  if (allow_download && !archive_refused.empty()) throw DownloadError(archive_refused);
  if (load_fails == Fails::other) throw std::runtime_error(load_message);
  loaded = true;
}
void FakeEngine::warmup() {
  touched_();
  throw std::runtime_error("warm-up not possible in the fake");  // a failing warm-up is ignored
}
void FakeEngine::unload() {
  touched_();
  ++unloads;
  loaded = false;
}
Transcript FakeEngine::transcribe(std::span<const float> samples, double samplerate,
                                  const TranscribeProgress&) {
  touched_();
  ++transcribes;
  std::this_thread::sleep_for(transcribe_delay);
  if (transcribe_fails == Fails::not_available) throw ModelNotAvailable("Das Sprachmodell fehlt.");
  if (transcribe_fails == Fails::other) throw TranscriptionError("Dekoder defekt");
  Transcript t;
  t.text = text;
  t.language = "de";
  // Audio length is samples divided by 100, so 300 samples give 3.0 s; the sample rate plays no
  // part.
  t.audio_seconds = static_cast<double>(samples.size()) / 100.0;
  t.compute_seconds = 0.25;
  (void)samplerate;
  return t;
}

// --- history, dictionary, clipboard ---------------------------------------------------------

std::int64_t FakeHistory::add(std::chrono::system_clock::time_point created_at, double duration,
                              const std::string& text, const std::string& language, const std::string& model,
                              double compute_seconds, const std::string& audio_path) {
  // The failure comes before the lock and before any row is kept; ids are the 1-based row count,
  // so the first add returns 1.
  if (fails) throw std::runtime_error("attempt to write a readonly database");
  std::lock_guard lock(mutex_);
  rows_.push_back({created_at, duration, text, language, model, compute_seconds, audio_path});
  return static_cast<std::int64_t>(rows_.size());
}
// Only the limit is recorded; no row is removed, and -1 means prune was never called.
void FakeHistory::prune(long long max_entries) { last_prune = max_entries; }
std::vector<HistoryRow> FakeHistory::rows() const {
  std::lock_guard lock(mutex_);
  return rows_;
}

Applied FakeDictionary::apply_counted(const std::string& text) const {
  if (fails) throw std::runtime_error("Ersetzung \\9 gibt es nicht");
  // An empty pattern would be found at every position and never end the loop.
  if (from.empty()) return {text, 0};
  std::string out = text;
  int n = 0;
  // The search resumes behind the inserted text, so a replacement that contains the pattern is not
  // replaced again: "a" to "aa" in "ab" gives "aab" with a count of 1.
  for (auto pos = out.find(from); pos != std::string::npos; pos = out.find(from, pos + to.size())) {
    out.replace(pos, from.size(), to);
    ++n;
  }
  return {out, n};
}

void FakeClipboard::set_text(const std::string& text) {
  // On failure the stored text stays as it was.
  if (fails) throw ClipboardError("Die Zwischenablage ist von einem anderen Programm belegt.");
  std::lock_guard lock(mutex_);
  text_ = text;
}
bool FakeClipboard::paste(long long delay_ms) {
  // The hook and the counters run before any failure, so failed insertions are counted too;
  // no_input is checked before insert_throws.
  if (on_insert) on_insert();
  ++pastes;
  last_delay = delay_ms;
  if (no_input) throw platform::InputUnavailable("Keine Eingabe möglich.");
  if (insert_throws) throw std::runtime_error("XTest nicht verfügbar");
  // Paste answers true and typing answers false, which lets tests tell the two paths apart by
  // their result.
  return true;
}
bool FakeClipboard::type_text(const std::string&, long long delay_ms) {
  if (on_insert) on_insert();
  ++typings;
  last_delay = delay_ms;
  if (no_input) throw platform::InputUnavailable("Keine Eingabe möglich.");
  if (insert_throws) throw std::runtime_error("XTest nicht verfügbar");
  return false;
}
std::string FakeClipboard::foreground_process() {
  if (probe_throws) throw std::runtime_error("Fensterabfrage gescheitert");
  return process;
}
std::string FakeClipboard::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

// --- hotkeys, desktop, windows --------------------------------------------------------------

std::unique_ptr<contracts::HotkeyListener> FakeHotkeys::make_listener(
    const std::vector<std::string>& modifiers, const std::string& key, std::function<void()> callback, bool,
    std::function<void()> on_release) {
  // Unknown keys throw HotkeyError here, before any listener exists; a key counts as taken
  // whatever the modifiers are.
  key_code(modifiers, key);
  const bool refused = std::find(taken.begin(), taken.end(), key) != taken.end();
  // Shared by the fake's list and the handle, so the callbacks stay callable after the application
  // drops its handle.
  auto listener = std::make_shared<FakeListener>(std::move(callback), std::move(on_release), refused,
                                                 unsupported, events_tell_key_state);
  std::lock_guard lock(mutex_);
  listeners_.push_back(listener);
  // Every call on the handle is forwarded to the shared FakeListener.
  struct Handle : contracts::HotkeyListener {
    std::shared_ptr<FakeListener> l;
    void start() override { l->start(); }
    bool wait_ready(double t) override { return l->wait_ready(t); }
    std::string error() const override { return l->error(); }
    bool unsupported() const override { return l->unsupported; }
    bool events_tell_key_state() const override { return l->tells; }
    void stop() override { l->stop(); }
    bool join(double t) override { return l->join(t); }
  };
  auto handle = std::make_unique<Handle>();
  handle->l = listener;
  return handle;
}
std::unique_ptr<contracts::HoldWatcher> FakeHotkeys::make_hold_watcher(contracts::HoldWatcherSpec spec) {
  auto watcher = std::make_shared<FakeWatcher>(std::move(spec));
  std::lock_guard lock(mutex_);
  watchers_.push_back(watcher);
  // The app owns a handle; the fake keeps the object so that tests can still fire its callbacks.
  struct Handle : contracts::HoldWatcher {
    std::shared_ptr<FakeWatcher> w;
    void start() override { w->start(); }
    void stop() override { w->stop(); }
    void poll_now() override { w->poll_now(); }
  };
  auto handle = std::make_unique<Handle>();
  handle->w = watcher;
  return handle;
}
int FakeHotkeys::key_code(const std::vector<std::string>&, const std::string& key) {
  // Only these three keys are known; any other key throws.
  if (key == "space") return 0x20;
  if (key == "f9") return 0x78;
  if (key == "pause") return 0x13;
  throw HotkeyError("Unbekannte Taste: " + key);
}
std::string FakeHotkeys::describe(const std::vector<std::string>& modifiers, const std::string& key) {
  key_code(modifiers, key);
  std::string out;
  // ctrl, alt and shift are translated and any other modifier is kept as written, each followed by
  // "+": {"ctrl","shift"} with "space" gives "Strg+Umschalt+Leertaste". Since key_code rejected
  // unknown keys, only "pause" reaches the last choice.
  for (const auto& m : modifiers) out += (m == "ctrl" ? "Strg" : m == "alt" ? "Alt" : m == "shift" ? "Umschalt" : m) + "+";
  return out + (key == "space" ? "Leertaste" : key == "f9" ? "F9" : "Pause");
}
std::optional<std::string> FakeHotkeys::suggest_free(const std::vector<std::string>&, const std::string&) {
  // Always the same suggestion, whatever was asked for.
  return std::string("Strg+Umschalt+Leertaste");
}
FakeListener* FakeHotkeys::listener() const {
  std::lock_guard lock(mutex_);
  // The most recently made listener, or null; the pointer stays valid while the fake holds it.
  return listeners_.empty() ? nullptr : listeners_.back().get();
}
FakeWatcher* FakeHotkeys::watcher() const {
  std::lock_guard lock(mutex_);
  return watchers_.empty() ? nullptr : watchers_.back().get();
}
int FakeHotkeys::listeners_made() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(listeners_.size());
}

bool FakeDesktop::open_path(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  // Recorded even when `works` is false, which only decides the answer.
  opened_.push_back(path.string());
  return works;
}
bool FakeDesktop::open_url(const std::string& url) {
  std::lock_guard lock(mutex_);
  opened_.push_back(url);
  return works;
}
std::vector<std::string> FakeDesktop::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::unique_ptr<contracts::HistoryWindow> FakeWindows::open_history(std::shared_ptr<contracts::History> history,
                                                                    std::function<void(const std::string&)>,
                                                                    std::function<void()> on_close) {
  // The copy callback is dropped; the pointer lets tests reach the window the application owns.
  ++histories;
  auto w = std::make_unique<FakeWindow>(std::move(on_close));
  w->history = std::move(history);
  last_history = w.get();
  return w;
}
std::unique_ptr<contracts::Window> FakeWindows::open_settings(
    const Config&, std::function<void(const Config&)> on_save, std::function<void()> on_close,
    std::shared_ptr<const contracts::Dictionary>, std::function<void(const Config&)> write_config,
    std::function<void(const wortfang::Dictionary&)> write_rules) {
  // Config and dictionary are ignored; the save and write callbacks are kept so tests can act as
  // the settings window.
  ++settings;
  auto w = std::make_unique<FakeWindow>(std::move(on_close));
  w->on_save = std::move(on_save);
  w->write_config = std::move(write_config);
  w->write_rules = std::move(write_rules);
  last_settings = w.get();
  return w;
}

// --- harness --------------------------------------------------------------------------------

AppHarness::AppHarness() {
  // Turns a name into a path inside the test's temp folder.
  const auto p = [&](const char* name) { return (dir.path() / name).string(); };
  config.path = dir.path() / "config.toml";
  config.logging.file = p("logs/protokoll.log");
  config.logging.level = "DEBUG";
  config.audio.audio_dir = p("audio");
  config.model.cache_dir = p("models");
  config.history.database = p("history.sqlite3");
  config.dictionary.file = p("woerterbuch.json");
  // The update check stays off unless a test turns it on.
  config.update.enabled = false;

  parts.make_sounds = [this](bool enabled) {
    auto s = std::make_unique<FakeSounds>();
    s->set_enabled(enabled);
    sounds = s.get();
    return s;
  };
  parts.open_history = [this](const std::filesystem::path& db) -> std::shared_ptr<contracts::History> {
    // This one file name simulates a database that cannot be opened; the first store handed out is
    // the harness's `history`, and later ones are fresh, so a reopened store is told apart from
    // the first.
    if (db.filename() == "kaputt.sqlite3") throw std::runtime_error("unable to open database file");
    auto store = histories_opened.empty() ? history : std::make_shared<FakeHistory>();
    histories_opened.push_back(store);
    return store;
  };
  parts.make_dictionary = [this](const std::filesystem::path&, bool load) -> std::shared_ptr<const contracts::Dictionary> {
    // A loading request gets the harness's dictionary; any other gets an empty fake that changes
    // nothing.
    if (load) return dictionary;
    return std::make_shared<FakeDictionary>();
  };
  engine = std::make_shared<FakeEngine>();
  parts.make_engine = [this](const Config& c) -> std::shared_ptr<Engine> {
    // The first call hands out the prepared `engine`, then `engine` is cleared so later calls make
    // fresh ones; each gets the config's engine and model name and is kept in `engines`.
    auto e = engine ? engine : std::make_shared<FakeEngine>();
    engine = nullptr;
    e->kind = c.model.engine;
    e->name = c.model.name;
    engines.push_back(e);
    return e;
  };
  parts.describe_engine = [](const Config&) { return std::string("Parakeet TDT 0.6B v3, 640 MB"); };
  parts.make_recorder = [this](long long rate, const std::string&, double max_seconds, std::function<void()> on_limit) {
    auto r = std::make_shared<FakeRecorder>();
    r->samplerate = rate;
    r->max_seconds = max_seconds;
    r->on_limit = std::move(on_limit);
    if (!recorders.empty()) {  // a rebuilt recorder behaves like the one before
      r->next_duration = recorders.back()->next_duration;
      r->next_peak = recorders.back()->next_peak;
    }
    recorders.push_back(r);
    return r;
  };
  parts.save_wav = [this](const Recording& rec, const std::filesystem::path& folder) {
    if (save_wav_fails) throw std::runtime_error("Datenträger voll");
    std::filesystem::create_directories(folder);
    // Files are numbered by how many were saved (aufnahme0.wav, aufnahme1.wav, ...) and hold one
    // byte per sample, so 3 s of fake audio makes a 300-byte file.
    const auto path = folder / ("aufnahme" + std::to_string(saved_wavs.size()) + ".wav");
    write_file(path, std::string(rec.samples.size(), 'x'));
    saved_wavs.push_back(path.string());
    return path;
  };
  parts.make_ui = [this] {
    auto u = std::make_unique<FakeUi>();
    // Readiness is copied when the UI is made; changing `ui_ready` later affects only UIs made
    // later.
    u->ready = ui_ready;
    ui = u.get();
    return u;
  };
  parts.make_tray = [this](contracts::TrayCallbacks cb) {
    auto t = std::make_unique<FakeTray>(std::move(cb));
    tray_ = t.get();
    return t;
  };
  parts.pruefen_und_merken =
      [this](const Config&, const std::string&,
             std::function<void(const std::string&)> remember_date) -> std::optional<update::Fassung> {
    // Blocks before anything is stored; the Done guard sets `update_done` when the check returns
    // or throws.
    if (update_gate) update_gate->wait();
    struct Done {
      std::atomic<bool>& flag;
      ~Done() { flag = true; }
    } done{update_done};
    // The date is stored before the failure switch is checked, so a failed check still records its
    // date.
    if (update_check_date) remember_date(*update_check_date);
    if (update_fails) throw std::runtime_error("Zeitüberschreitung");
    return fassung;
  };
  parts.save_config = [this](const Config& c) {
    // The failure comes before saving, so `config_saves` counts only successful saves.
    if (save_config_fails) throw ConfigError("Keine Berechtigung");
    c.save();
    ++config_saves;
  };
  parts.load_config = [this](const std::filesystem::path& path) {
    // A test may replace loading; otherwise the file is read as usual.
    if (load_config) return load_config(path);
    return Config::load(path);
  };
  parts.setup_logging = [](const Config& c) {
    logging::setup_logging(c.log_file(), c.logging.level, c.logging.max_bytes, static_cast<int>(c.logging.backup_count));
  };
  // The shared fakes go in as they are, so tests keep reaching the same objects the application
  // uses.
  parts.hotkeys = hotkeys;
  parts.clipboard = clipboard;
  parts.autostart = autostart;
  parts.system = system;
  parts.desktop = desktop;
  parts.windows = windows;
}

AppHarness::~AppHarness() {
  // A running application is quit and its thread joined before the application object is
  // destroyed.
  if (runner_.joinable()) quit();
  app.reset();
}

DictationApp& AppHarness::build() {
  // Logging is set up before the application is built, so its log lines land in the temp folder.
  parts.setup_logging(config);
  app = std::make_unique<DictationApp>(config, parts);
  return *app;
}

void AppHarness::start(bool wait_until_idle) {
  if (!app) build();
  // `run_result` is written on the runner thread and read by quit only after the join.
  runner_ = std::thread([this] { run_result = app->run(); });
  EXPECT_TRUE(eventually([&] { return tray_->running.load(); }));
  if (wait_until_idle) {
    EXPECT_TRUE(wait_state(AppState::idle)) << "state " << state_name(app->state());
  }
}

int AppHarness::quit() {
  // Ends the run the way the tray's quit entry would.
  tray_->callbacks.on_quit();
  if (runner_.joinable()) runner_.join();
  return run_result;
}

// Calls toggle directly on the calling thread and returns when it returns.
void AppHarness::press() { app->toggle(); }

std::string AppHarness::log_text() const {
  const auto file = dir.path() / "logs/protokoll.log";
  // A log file not yet written reads as empty text.
  return std::filesystem::exists(file) ? read_file(file) : std::string();
}

// A substring search, so part of a line also matches.
bool AppHarness::log_has(const std::string& line) const { return log_text().find(line) != std::string::npos; }

bool AppHarness::wait_state(AppState state, std::chrono::milliseconds limit) const {
  return eventually([&] { return app->state() == state; }, limit);
}

}  // namespace wortfang::test
