// The rotating log file, named loggers and thread names. Any thread; setup_logging from one thread at a time.
#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace wortfang::logging {

enum class Level : int { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

// Case-insensitive; anything that is not a level name gives Info.
Level parse_level(std::string_view name);
std::string_view level_name(Level level);

// A named logger ("wortfang.<unit>"). Cheap to copy; every record goes to the root's handlers.
class Logger {
 public:
  explicit Logger(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  bool enabled(Level level) const;

  // Writes one record; `details` (the lines describing an error) follow on further lines.
  void write(Level level, std::string_view message, std::string_view details = {}) const;

  template <class... A>
  void debug(fmt::format_string<A...> f, A&&... a) const { log_formatted(Level::Debug, f, std::forward<A>(a)...); }
  template <class... A>
  void info(fmt::format_string<A...> f, A&&... a) const { log_formatted(Level::Info, f, std::forward<A>(a)...); }
  template <class... A>
  void warning(fmt::format_string<A...> f, A&&... a) const { log_formatted(Level::Warning, f, std::forward<A>(a)...); }
  template <class... A>
  void error(fmt::format_string<A...> f, A&&... a) const { log_formatted(Level::Error, f, std::forward<A>(a)...); }
  template <class... A>
  void critical(fmt::format_string<A...> f, A&&... a) const { log_formatted(Level::Critical, f, std::forward<A>(a)...); }

  // A record followed by the kind, message and origin of the error (default: the one being handled).
  void exception(Level level, std::string_view message, std::exception_ptr error = std::current_exception()) const;

 private:
  template <class... A>
  void log_formatted(Level level, fmt::format_string<A...> f, A&&... a) const {
    if (enabled(level)) write(level, fmt::format(f, std::forward<A>(a)...));
  }
  std::string name_;
};

// The logger of a unit: get_logger("recorder") is "wortfang.recorder".
Logger get_logger(std::string_view unit);
// The root logger; its own records carry the name "root".
const Logger& root();

// Installs the rotating file (and a console copy when stderr is a terminal) and the hooks for
// uncaught errors. Replaces whatever an earlier call installed. Files and folders it creates are the
// owner's alone. Throws std::filesystem::filesystem_error when the folder or the file cannot be made;
// records then go to stderr until a later call succeeds.
const Logger& setup_logging(const std::filesystem::path& log_file, std::string_view level = "INFO",
                            long long max_bytes = 1048576, int backups = 5);

// Creates the missing folders of `folder` readable by their owner only; folders that exist stay as
// they are. `ec` tells why it failed.
void make_private_folders(const std::filesystem::path& folder, std::error_code& ec);

// The reason of a system error in German, for messages a user reads; a code without a German text
// is named by its number (base/error_texts.h has the variants for log lines and errno values).
std::string german_reason(const std::error_code& ec);

// Flushes and closes every handler; later records are dropped until the next setup.
void shutdown_logging();

// The lines written after a record that carries an error: kind, message, origin.
std::string describe_error(std::exception_ptr error);

// Thread names as the log writes them in brackets.
void set_thread_name(std::string_view name);
std::string thread_name();

// The main thread's name in the log.
inline constexpr const char* MAIN_THREAD_NAME = "MainThread";

}  // namespace wortfang::logging
