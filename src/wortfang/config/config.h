// The settings record, its validation and the configuration file. A record is a plain value:
// readers on any thread; load/save from one thread at a time per file (save takes a lock).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "wortfang/base/error.h"
#include "wortfang/config/choices.h"

namespace wortfang {

// A configuration file that cannot be read, parsed or written; a parse fault names line and column.
WORTFANG_ERROR_KIND(ConfigError);

// The user's home folder ($HOME, else the password database).
std::filesystem::path home_dir();
// The folder that holds the data folder: $APPDATA when set and not empty, else $XDG_DATA_HOME
// (when absolute), else ~/.local/share. "%APPDATA%" in a stored path means this folder.
std::filesystem::path data_base();
// The data folder: <data_base()>/Wortfang.
std::filesystem::path app_dir();
std::filesystem::path config_path();

// Resolves a stored path text: leading ~, %NAME%, $NAME, ${NAME}; %APPDATA% falls back to the
// XDG data home when APPDATA is unset. "/" and "\" both count as separators; the result has the
// system's own.
std::string expand(const std::string& text);
// "%APPDATA%/Wortfang/<parts joined by slashes>", with backslashes on Windows
std::string default_path(const std::vector<std::string>& parts);

// The largest values validate keeps (it repairs anything above with a note). They follow the
// ranges of the settings window, so that the file and the window accept the same numbers.
namespace config_limits {
inline constexpr double MAX_SECONDS = 7200.0;
// Leaves room for the 60 s that a repaired max_seconds lies above min_seconds.
inline constexpr double MIN_SECONDS = MAX_SECONDS - 60.0;
// A peak is at most full scale; the file comment names the same range.
inline constexpr double SILENCE_PEAK = 1.0;
inline constexpr long long BEAM_SIZE = 10;
inline constexpr long long CPU_THREADS = 256;
inline constexpr long long UNLOAD_AFTER_SECONDS = 240 * 60;
inline constexpr long long PASTE_DELAY_MS = 2000;
// Far above the window's range on purpose: lowering a hand-set limit would prune the user's history.
inline constexpr long long MAX_ENTRIES = 1000000000;
inline constexpr long long LOG_MAX_BYTES = 1LL << 30;
// Every rotation looks at each kept name, under the log's lock.
inline constexpr long long LOG_BACKUP_COUNT = 100;
}  // namespace config_limits

struct HotkeyCfg {
  std::vector<std::string> modifiers{"ctrl", "alt"};
  std::string key = "space";
  bool no_repeat = true;
  bool push_to_talk = true;
  bool cancel_with_escape = true;
  bool operator==(const HotkeyCfg&) const = default;
};

struct AudioCfg {
  std::string device;
  long long samplerate = 16000;
  double min_seconds = 1.0;
  double max_seconds = 900.0;
  double silence_peak = 0.002;
  bool keep_audio = false;
  std::string audio_dir = default_path({"audio"});
  bool operator==(const AudioCfg&) const = default;
};

struct ModelCfg {
  std::string engine = "parakeet";
  std::string name = "small";
  std::string language = "de";
  std::string device = "auto";
  std::string compute_type = "auto";
  long long beam_size = 1;
  bool vad_filter = true;
  long long cpu_threads = 0;
  bool preload = true;
  long long unload_after_seconds = 0;
  bool auto_download = true;
  std::string preference;
  std::string cache_dir = default_path({"models"});
  bool operator==(const ModelCfg&) const = default;
  // The stored choices as values; an unrepaired spelling counts as the default.
  EngineKind engine_kind() const;
  ComputeDevice compute_device() const;
};

struct OutputCfg {
  bool auto_paste = true;
  long long paste_delay_ms = 150;
  bool trim_text = true;
  std::string paste_mode = "shortcut";
  bool operator==(const OutputCfg&) const = default;
  PasteMode mode() const;
};

struct HistoryCfg {
  std::string database = default_path({"history.sqlite3"});
  long long max_entries = 0;
  bool operator==(const HistoryCfg&) const = default;
};

struct UiCfg {
  bool sounds = true;
  bool notifications = true;
  bool operator==(const UiCfg&) const = default;
};

struct LoggingCfg {
  std::string file = default_path({"logs", "protokoll.log"});
  std::string level = "INFO";
  long long max_bytes = 1048576;
  long long backup_count = 5;
  bool operator==(const LoggingCfg&) const = default;
  LogLevel log_level() const;
};

struct SystemCfg {
  bool autostart = false;
  bool operator==(const SystemCfg&) const = default;
};

struct DictionaryCfg {
  bool enabled = true;
  std::string file = default_path({"woerterbuch.json"});
  bool operator==(const DictionaryCfg&) const = default;
};

struct UpdateCfg {
  bool enabled = true;
  std::string url;
  std::string last_check;
  bool operator==(const UpdateCfg&) const = default;
};

struct Config {
  HotkeyCfg hotkey;
  AudioCfg audio;
  ModelCfg model;
  OutputCfg output;
  HistoryCfg history;
  UiCfg ui;
  LoggingCfg logging;
  SystemCfg system;
  DictionaryCfg dictionary;
  UpdateCfg update;
  std::filesystem::path path = config_path();

  bool operator==(const Config&) const = default;

  // Derived paths, resolved at every call.
  std::filesystem::path log_file() const;
  std::filesystem::path database_file() const;
  std::filesystem::path dictionary_file() const;
  std::filesystem::path model_cache() const;
  std::filesystem::path audio_folder() const;
  // update.url trimmed, or the built-in address when empty.
  std::string update_url() const;

  // Reads, applies and validates the file (default: config_path()); a missing file is created from
  // the defaults. Throws ConfigError for an unreadable or malformed file (message with line/column).
  static Config load(const std::filesystem::path& path = {});
  // Writes the whole file from the template (UTF-8, the system's line ends) via "<name>.tmp" and a
  // rename, under a process-wide lock. Returns the path written; file-system errors are thrown as
  // ConfigError.
  std::filesystem::path save(const std::filesystem::path& path = {}) const;
  // Repairs the record in place; returns the German notes in rule order.
  std::vector<std::string> validate();
};

// The TOML text of the whole file for this record (what save writes).
std::string render_config(const Config& cfg);

namespace detail {
// The TOML form of one value as the file writer stores it.
std::string toml_(bool value);
std::string toml_(long long value);
std::string toml_(double value);
std::string toml_(const std::string& value);
std::string toml_(const char* value);
std::string toml_(const std::vector<std::string>& value);
// toml++'s description of a parse fault in German; "Syntaxfehler" for one it does not know.
std::string german_parse_error(std::string_view description);
}  // namespace detail

}  // namespace wortfang
