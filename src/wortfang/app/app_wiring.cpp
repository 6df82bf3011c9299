// The one place where the real units are built and connected: thin adapters from the units to the
// application's contracts (records and errors pass through as the units define them), and what the
// settings window asks of the machine.
#include "wortfang/app/app_wiring.h"

#include <QDesktopServices>
#include <QUrl>

#include <algorithm>

#include "wortfang/base/logging_setup.h"
#include "wortfang/audio/devices.h"
#include "wortfang/base/os.h"
#include "wortfang/audio/recorder.h"
#include "wortfang/audio/sounds.h"
#include "wortfang/config/autostart.h"
#include "wortfang/history/history.h"
#include "wortfang/hotkey/hold_watcher.h"
#include "wortfang/hotkey/hotkey.h"
#include "wortfang/platform/process.h"
#include "wortfang/platform/session.h"
#include "wortfang/platform/system_info.h"
#include "wortfang/speech/engines.h"
#include "wortfang/speech/hardware.h"
#include "wortfang/text/clipboard.h"
#include "wortfang/text/dictionary.h"
#include "wortfang/ui/tray.h"
#include "wortfang/ui/ui_history.h"
#include "wortfang/ui/ui_host.h"
#include "wortfang/ui/ui_settings.h"
#include "wortfang/update/update.h"

namespace wortfang {
namespace {

namespace c = contracts;

// Each method forwards straight to the wrapped wortfang::Recorder. The limit callback is handed to
// the unit at construction, so the unit itself decides when the maximum length has been reached.
class RealRecorder final : public c::Recorder {
 public:
  RealRecorder(long long rate, const std::string& device, double max_seconds, std::function<void()> on_limit)
      : r_(rate, device, max_seconds, std::move(on_limit)) {}
  void start() override { r_.start(); }
  Recording stop() override { return r_.stop(); }
  // The contract declares this noexcept, so an exception escaping r_.abort() would end the process
  // through std::terminate instead of reaching the caller.
  void abort() noexcept override { r_.abort(); }
  bool is_recording() const override { return r_.is_recording(); }
  double elapsed() const override { return r_.elapsed(); }
  void guard_tone(double frequency) override { r_.guard_tone(frequency); }

 private:
  wortfang::Recorder r_;
};

// SQLite would create the database readable by everyone, and its journal files like the database.
const std::filesystem::path& created_private(const std::filesystem::path& db) {
  // One error_code serves both steps. The file is created only when making the folders left ec
  // clear and no file exists at db yet; otherwise the path is returned unchanged.
  std::error_code ec;
  if (db.has_parent_path()) logging::make_private_folders(db.parent_path(), ec);
  if (!ec && !std::filesystem::exists(db, ec)) {
    os::create_private_file(db);
  }
  return db;  // a failure shows up, with its reason, when the store opens the file
}

// Holds the store through a shared_ptr so that store() can hand the very same database object to
// the history window that this adapter writes into.
class RealHistory final : public c::History {
 public:
  // created_private runs inside the member initializer, so the database file and its folders
  // exist, made private, before wortfang::History opens it.
  explicit RealHistory(const std::filesystem::path& db)
      : h_(std::make_shared<wortfang::History>(created_private(db))) {}
  std::int64_t add(std::chrono::system_clock::time_point created_at, double duration, const std::string& text,
                   const std::string& language, const std::string& model, double compute_seconds,
                   const std::string& audio_path) override {
    return h_->add(created_at, duration, text, language, model, compute_seconds, audio_path);
  }
  void prune(long long max_entries) override { h_->prune(max_entries); }
  void close() noexcept override { h_->close(); }
  // RealWindows and RealHistoryWindow take this shared store; they never go through the add and
  // prune methods above.
  std::shared_ptr<wortfang::History> store() const override { return h_; }

 private:
  std::shared_ptr<wortfang::History> h_;
};

class RealDictionary final : public c::Dictionary {
 public:
  // The dictionary is moved in. The pointer from rules() points into this adapter, so it stays
  // valid only as long as the adapter lives.
  explicit RealDictionary(wortfang::Dictionary d) : d_(std::move(d)) {}
  Applied apply_counted(const std::string& text) const override { return d_.apply_counted(text); }
  const wortfang::Dictionary* rules() const override { return &d_; }

 private:
  wortfang::Dictionary d_;
};

// Stateless: every call goes to the free functions in the clipboard namespace.
class RealClipboard final : public c::Clipboard {
 public:
  void set_text(const std::string& text) override { clipboard::set_text(text); }
  bool paste(long long delay_ms) override { return clipboard::paste(delay_ms); }
  bool type_text(const std::string& text, long long delay_ms) override { return clipboard::type_text(text, delay_ms); }
  std::string foreground_process() override { return clipboard::foreground_process(); }
  // An empty optional means the rights of the foreground window are unknown; auto_paste_ reads
  // that as not elevated through value_or(false).
  std::optional<bool> foreground_is_elevated() override { return clipboard::foreground_is_elevated(); }
};

class RealTray final : public c::Tray {
 public:
  // Unpacks the callback bundle into the positional arguments of the Tray constructor, in the
  // order that constructor takes them.
  explicit RealTray(c::TrayCallbacks cb)
      : t_(cb.on_toggle, cb.on_history, cb.on_settings, cb.on_open_log, cb.on_reload, cb.on_quit, cb.toggle_label,
           cb.on_update, cb.update_label) {}
  void run(const std::function<void()>& setup) override {
    // Adapts the contract's argument-less setup to the tray's callback, which receives the
    // QSystemTrayIcon; the icon is ignored.
    t_.run([&setup](QSystemTrayIcon&) { setup(); });
  }
  void stop() override { t_.stop(); }
  void set_state(std::string_view state, const std::string& detail) override {
    // Copies the view into a std::string for the tray unit.
    t_.set_state(std::string(state), detail);
  }
  void refresh_menu() override { t_.refresh_menu(); }
  void notify(const std::string& message, const std::string& title) override { t_.notify(message, title); }

 private:
  wortfang::Tray t_;
};

// host is public because RealWindows reaches host.root() through the pointer that make_ui stores.
class RealUi final : public c::UiHost {
 public:
  void start() override { host.start(); }
  bool wait_ready(double timeout) override { return host.wait_ready(timeout); }
  void call(std::function<void()> task) override { host.call(std::move(task)); }
  void stop() override { host.stop(); }
  wortfang::UiHost host;
};

class RealSounds final : public c::SoundPlayer {
 public:
  explicit RealSounds(bool enabled) : p_(enabled) {}
  // Writes the player's enabled field directly; no other state of the player changes.
  void set_enabled(bool enabled) override { p_.enabled = enabled; }
  void play(const std::string& event) override { p_.play(event); }
  double frequency(const std::string& event) override { return p_.frequency(event); }

 private:
  wortfang::SoundPlayer p_;
};

// Forwards every constructor argument unchanged to hotkey::HotkeyListener.
class RealListener final : public c::HotkeyListener {
 public:
  template <class... A>
  explicit RealListener(A&&... a) : l_(std::forward<A>(a)...) {}
  void start() override { l_.start(); }
  bool wait_ready(double timeout) override { return l_.wait_ready(timeout); }
  // An empty optional from the listener becomes the empty string, so "" means no error.
  std::string error() const override { return l_.error().value_or(""); }
  bool unsupported() const override { return l_.unsupported(); }
  bool events_tell_key_state() const override { return l_.events_tell_key_state(); }
  void stop() override { l_.stop(); }
  bool join(double timeout) override { return l_.join(timeout); }

 private:
  hotkey::HotkeyListener l_;
};

class RealWatcher final : public c::HoldWatcher {
 public:
  // The spec's optional threshold selects push-to-talk. With no threshold, hotkey::NEVER_HOLD is
  // passed, which leaves only the Escape watch. key_query stays empty unless the press came from a
  // control command.
  explicit RealWatcher(c::HoldWatcherSpec s)
      : w_(s.vk, std::move(s.on_release), std::move(s.on_cancel), std::move(s.active), std::move(s.key_query),
           s.watch_escape,
           s.hold_threshold_ms ? static_cast<double>(*s.hold_threshold_ms) : hotkey::NEVER_HOLD) {}
  void start() override { w_.start(); }
  void stop() override { w_.stop(); }
  void poll_now() override { w_.poll_now(); }

 private:
  hotkey::HoldWatcher w_;
};

class RealHotkeys final : public c::Hotkeys {
 public:
  std::unique_ptr<c::HotkeyListener> make_listener(const std::vector<std::string>& modifiers,
                                                   const std::string& key, std::function<void()> callback,
                                                   bool no_repeat,
                                                   std::function<void()> on_release) override {
    return std::make_unique<RealListener>(modifiers, key, std::move(callback), no_repeat,
                                          std::move(on_release));
  }
  std::unique_ptr<c::HoldWatcher> make_hold_watcher(c::HoldWatcherSpec spec) override {
    return std::make_unique<RealWatcher>(std::move(spec));
  }
  // parse_combo can throw; start_hold_watcher_ catches HotkeyError from this call and then runs
  // without a watcher.
  int key_code(const std::vector<std::string>& modifiers, const std::string& key) override {
    return hotkey::parse_combo(modifiers, key).vk;
  }
  // Can throw for an unknown key; hotkey_label falls back to joining the names with "+".
  std::string describe(const std::vector<std::string>& modifiers, const std::string& key) override {
    return hotkey::describe(modifiers, key);
  }
  std::optional<std::string> suggest_free(const std::vector<std::string>& modifiers, const std::string& key) override {
    return hotkey::suggest_free(hotkey::Combination{modifiers, key});
  }
  int hold_threshold_ms() const override { return static_cast<int>(hotkey::HOLD_THRESHOLD_MS); }
};

class RealAutostart final : public c::Autostart {
 public:
  bool is_enabled() override { return autostart::is_enabled(); }
  bool is_current() override { return autostart::is_current(); }
  std::string stored_command() override { return autostart::stored_command(); }
  bool set_enabled(bool enabled) override { return autostart::set_enabled(enabled); }
};

// All figures are in megabytes. job_unload_ treats a 0 from eigener_festspeicher_mb as unknown.
class RealSystem final : public c::SystemFigures {
 public:
  long long eigener_festspeicher_mb() override { return hardware::eigener_festspeicher_mb(); }
  long long eigene_speicherspitze_mb() override { return hardware::eigene_speicherspitze_mb(); }
  long long freier_arbeitsspeicher_mb() override { return hardware::freier_arbeitsspeicher_mb(); }
  // The allocator keeps freed model memory otherwise; the figure after the unload would not move.
  void give_back_memory() override { platform::give_back_memory(); }
};

class RealDesktop final : public c::Desktop {
 public:
  // Goes through u16string so that non-ASCII characters in the path reach Qt without a
  // narrow-encoding conversion.
  bool open_path(const std::filesystem::path& path) override {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdU16String(path.u16string())));
  }
  bool open_url(const std::string& url) override {
    // StrictMode rejects malformed input. An invalid address, or a scheme other than http or
    // https, returns false without opening anything.
    const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
    // Only web addresses: the announcement comes from the network.
    if (!address.isValid() || (address.scheme() != "https" && address.scheme() != "http")) return false;
    return QDesktopServices::openUrl(address);
  }
};

// A window that is gone (closed by the user) throws, so that the application builds a new one.
QWidget* alive(QWidget* window) {
  if (!window) throw std::runtime_error("Fenster existiert nicht mehr");
  return window;
}

class RealHistoryWindow final : public c::HistoryWindow {
 public:
  template <class... A>
  explicit RealHistoryWindow(A&&... a) : w_(std::forward<A>(a)...) {}
  // alive() throws when the window is gone, so the caller builds a fresh window instead of raising
  // a dead one.
  void bring_to_front() override { wortfang::bring_to_front(alive(w_.window())); }
  void refresh() override { w_.refresh(); }
  void set_history(std::shared_ptr<c::History> history) override {
    // A history without a store leaves the window showing its previous store.
    if (auto store = history->store()) w_.set_history(std::move(store));
  }

 private:
  ui::HistoryWindow w_;
};

class RealSettingsWindow final : public c::Window {
 public:
  template <class... A>
  explicit RealSettingsWindow(A&&... a) : w_(std::forward<A>(a)...) {}
  void bring_to_front() override { wortfang::bring_to_front(alive(w_.window())); }

 private:
  ui::SettingsWindow w_;
};

class RealWindows final : public c::Windows {
 public:
  // ui is a shared slot that make_ui fills. Until make_ui has run, root() returns null and the
  // windows are created without a parent.
  explicit RealWindows(std::shared_ptr<RealUi*> ui) : ui_(std::move(ui)) {}
  std::unique_ptr<c::HistoryWindow> open_history(std::shared_ptr<c::History> history,
                                                 std::function<void(const std::string&)> on_copy,
                                                 std::function<void()> on_close) override {
    auto store = history->store();
    // The window reads the database directly, so a history that only implements the contract
    // cannot be shown.
    if (!store) throw std::logic_error("history store without a database behind it");
    return std::make_unique<RealHistoryWindow>(root(), std::move(store), std::move(on_copy),
                                               std::move(on_close));
  }
  std::unique_ptr<c::Window> open_settings(
      const Config& config, std::function<void(const Config&)> on_save, std::function<void()> on_close,
      std::shared_ptr<const c::Dictionary> dictionary, std::function<void(const Config&)> write_config,
      std::function<void(const wortfang::Dictionary&)> write_rules) override {
    // Starts from the machine environment and adds the two writers the caller supplies, so the
    // window saves through the application and not on its own.
    auto env = real_settings_environment();
    env.write_config = std::move(write_config);
    env.write_rules = std::move(write_rules);
    // A missing dictionary reaches the window as nullptr rules.
    return std::make_unique<RealSettingsWindow>(root(), config, std::move(on_save), std::move(on_close),
                                                dictionary ? dictionary->rules() : nullptr, std::move(env));
  }

 private:
  QWidget* root() const { return *ui_ ? (*ui_)->host.root() : nullptr; }
  std::shared_ptr<RealUi*> ui_;
};

}  // namespace

// Every member except wayland_session is a lambda that asks the unit each time it is called.
// wayland_session is read once, when the environment is built.
ui::SettingsEnvironment real_settings_environment() {
  ui::SettingsEnvironment env;
  env.input_devices = [] { return list_input_devices_detailed(); };
  env.wayland_session = platform::session_kind() == platform::SessionKind::wayland;
  env.hotkey_available = [](const std::vector<std::string>& m, const std::string& k) {
    return hotkey::is_available(m, k);
  };
  env.suggest_free = [](const std::vector<std::string>& m, const std::string& k) {
    return hotkey::suggest_free(hotkey::Combination{m, k});
  };
  env.autostart_enabled = [] { return autostart::is_enabled(); };
  env.set_autostart = [](bool on) { autostart::set_enabled(on); };
  env.available_engines = [] {
    std::vector<std::string> names;
    for (const auto& e : engines::available()) names.emplace_back(e);
    return names;
  };
  // Builds a fresh engine for the config being edited just to ask is_downloaded, so the answer
  // follows unsaved model choices.
  env.model_present = [](const Config& cfg) { return engines::build(cfg)->is_downloaded(); };
  // The clamp keeps a negative count from wrapping in the unsigned cast: -1 becomes 0, not
  // 4294967295.
  env.logical_processors = [] { return static_cast<unsigned>(std::max(0, platform::logical_processors())); };
  env.model_failure = [](const Config& cfg) { return engines::model_failure(cfg); };
  env.import_model = [](const Config& cfg, const std::filesystem::path& file,
                        const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
    return engines::import_model(cfg, file, progress);
  };
  return env;
}

// The factories build a new unit on each call; the members set at the end are built once and
// shared by every user.
contracts::Components real_components() {
  contracts::Components parts;
  parts.make_sounds = [](bool enabled) { return std::make_unique<RealSounds>(enabled); };
  parts.open_history = [](const std::filesystem::path& db) { return std::make_shared<RealHistory>(db); };
  // With load_rules false, the dictionary is an empty rule set still bound to the file path, so
  // later saves know where to write.
  parts.make_dictionary = [](const std::filesystem::path& file, bool load_rules) {
    return std::make_shared<const RealDictionary>(load_rules ? wortfang::Dictionary::load(file)
                                                             : wortfang::Dictionary({}, file));
  };
  parts.make_engine = [](const Config& cfg) { return std::shared_ptr<Engine>(engines::build(cfg)); };
  parts.describe_engine = [](const Config& cfg) { return engines::describe(cfg); };
  parts.make_recorder = [](long long rate, const std::string& device, double max_seconds, std::function<void()> on_limit) {
    return std::make_shared<RealRecorder>(rate, device, max_seconds, std::move(on_limit));
  };
  parts.save_wav = [](const Recording& r, const std::filesystem::path& folder) {
    return wortfang::save_wav(r, folder);
  };
  // The same slot is captured by make_ui and by RealWindows below. This lets windows built later
  // find the root widget of a host that does not exist yet when real_components returns.
  auto ui = std::make_shared<RealUi*>(nullptr);
  parts.make_ui = [ui] {
    auto host = std::make_unique<RealUi>();
    *ui = host.get();
    return host;
  };
  parts.make_tray = [](c::TrayCallbacks cb) { return std::make_unique<RealTray>(std::move(cb)); };
  // Works on a copy, so any change the update check makes to the Config stays in that copy; only
  // the remember callback carries results back.
  parts.pruefen_und_merken = [](const Config& cfg, const std::string& version,
                                std::function<void(const std::string&)> remember) {
    Config copy = cfg;
    return update::pruefen_und_merken(copy, version, std::nullopt, remember);
  };
  parts.load_config = [](const std::filesystem::path& path) { return Config::load(path); };
  parts.save_config = [](const Config& cfg) { cfg.save(); };
  parts.setup_logging = [](const Config& cfg) {
    // backup_count is narrowed to int for the logging setup.
    logging::setup_logging(cfg.log_file(), cfg.logging.level, cfg.logging.max_bytes,
                           static_cast<int>(cfg.logging.backup_count));
  };
  parts.hotkeys = std::make_shared<RealHotkeys>();
  parts.clipboard = std::make_shared<RealClipboard>();
  parts.autostart = std::make_shared<RealAutostart>();
  parts.system = std::make_shared<RealSystem>();
  parts.desktop = std::make_shared<RealDesktop>();
  parts.windows = std::make_shared<RealWindows>(ui);
  return parts;
}

}  // namespace wortfang
