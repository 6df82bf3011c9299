#include "wortfang/base/logging_setup.h"

#include <cxxabi.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <system_error>

#include "wortfang/base/error.h"
#include "wortfang/base/error_texts.h"
#include "wortfang/base/line_end.h"
#include "wortfang/base/os.h"
#include "wortfang/base/text_helpers.h"

namespace wortfang::logging {
namespace {

thread_local std::string t_thread_name;

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The one set of handlers; a single lock serialises records and their exchange, so lines never
// interleave and no record is lost while setup_logging swaps files.
struct Sink {
  std::mutex mutex;
  Level level = Level::Info;
  std::filesystem::path path;
  File file;
  long long size = 0;
  long long max_bytes = 1048576;
  int backups = 5;
  bool console = false;
};

Sink& sink() {
  static Sink* s = new Sink;  // never destroyed: background threads may log during exit
  return *s;
}

std::string timestamp() {
  const os::Now now = os::now();
  const std::tm& tm = now.local;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d,%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, now.millisecond);
  return buf;
}

// The log tells what was dictated when and from which program: only its owner may read it.
File open_private(const std::filesystem::path& path) {
  return File(os::open_private_append(path));
}

// Shifts backups up by one and starts a new file. Called with the lock held.
void rotate(Sink& s) {
  s.file.reset();
  std::error_code ec;
  auto name = [&](int n) { return std::filesystem::path(s.path.string() + "." + std::to_string(n)); };
  for (int n = s.backups - 1; n >= 1; --n) {
    if (std::filesystem::exists(name(n), ec)) {
      std::filesystem::remove(name(n + 1), ec);
      std::filesystem::rename(name(n), name(n + 1), ec);
    }
  }
  if (std::filesystem::exists(s.path, ec)) {
    std::filesystem::remove(name(1), ec);
    std::filesystem::rename(s.path, name(1), ec);
  }
  s.file = open_private(s.path);
  s.size = 0;
}

std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// "src/wortfang/x/y.cpp:12 (wortfang::ns::f)" rather than the build machine's path and full signature.
std::string origin(const std::source_location& w) {
  // This file's own path tells where the source tree starts.
  constexpr std::string_view self = __FILE__, tail = "src/wortfang/base/logging_setup.cpp";
  constexpr std::string_view root = self.ends_with(tail) ? self.substr(0, self.size() - tail.size()) : "";
  std::string_view file = w.file_name();
  if (!root.empty() && file.starts_with(root)) file.remove_prefix(root.size());
  std::string_view fn = w.function_name();
  if (size_t paren = fn.find('('); paren != std::string_view::npos) fn = fn.substr(0, paren);
  if (size_t space = fn.rfind(' '); space != std::string_view::npos) fn.remove_prefix(space + 1);
  return fmt::format("{}:{} ({})", file, w.line(), fn);
}

void terminate_hook();

void install_hooks() {
  std::set_terminate(terminate_hook);
}

}  // namespace

Level parse_level(std::string_view name) {
  const std::string u = ascii::upper(name);
  if (u == "DEBUG") return Level::Debug;
  if (u == "INFO") return Level::Info;
  if (u == "WARNING") return Level::Warning;
  if (u == "ERROR") return Level::Error;
  if (u == "CRITICAL") return Level::Critical;
  return Level::Info;
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warning:
      return "WARNING";
    case Level::Error:
      return "ERROR";
    case Level::Critical:
      return "CRITICAL";
  }
  return "INFO";
}

bool Logger::enabled(Level level) const {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  return static_cast<int>(level) >= static_cast<int>(s.level) && (s.file || s.console);
}

void Logger::write(Level level, std::string_view message, std::string_view details) const {
  Sink& s = sink();
  std::string tname = thread_name();
  std::string line =
      fmt::format("{} {:<8} [{}] {}: {}", timestamp(), level_name(level), tname, name_, message);
  if (!details.empty()) {
    line += '\n';
    line += details;
    while (!line.empty() && line.back() == '\n') line.pop_back();
  }
  // Files we own end their lines as the system's editors expect; the console gets plain line feeds.
  std::string file_text;
  file_text.reserve(line.size() + 8);
  for (char c : line) {
    if (c == '\n')
      file_text += wortfang::kLineEnd;
    else
      file_text += c;
  }
  file_text += wortfang::kLineEnd;

  std::lock_guard lock(s.mutex);
  if (static_cast<int>(level) < static_cast<int>(s.level)) return;
  if (s.file) {
    if (s.size + static_cast<long long>(file_text.size()) >= s.max_bytes && s.size > 0) rotate(s);
    if (s.file) {
      const bool written =
          std::fwrite(file_text.data(), 1, file_text.size(), s.file.get()) == file_text.size();
      // A full disk: the console is the only place left for this and the following records.
      if (std::fflush(s.file.get()) != 0 || !written) s.console = true;
      s.size += static_cast<long long>(file_text.size());
    }
  }
  if (s.console) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
  }
}

void Logger::exception(Level level, std::string_view message, std::exception_ptr error) const {
  if (!enabled(level)) return;
  write(level, message, describe_error(error));
}

Logger get_logger(std::string_view unit) {
  return Logger("wortfang." + std::string(unit));
}

const Logger& root() {
  static const Logger* r = new Logger("root");
  return *r;
}

std::string describe_error(std::exception_ptr error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    return fmt::format("  Art: {}\n  Meldung: {}\n  Ort: {}", demangle(typeid(e).name()), e.what(),
                       origin(e.where()));
  } catch (const std::filesystem::filesystem_error& e) {
    // The library words these in English: the German reason first, its own text after it.
    const std::string reason = e.path1().empty()
                                   ? german_reason(e.code())
                                   : fmt::format("{}: {}", e.path1().string(), german_reason(e.code()));
    return fmt::format("  Art: {}\n  Meldung: {} ({})", demangle(typeid(e).name()), reason, e.what());
  } catch (const std::system_error& e) {
    return fmt::format("  Art: {}\n  Meldung: {} ({})", demangle(typeid(e).name()), german_reason(e.code()),
                       e.what());
  } catch (const std::exception& e) {
    return fmt::format("  Art: {}\n  Meldung: {}", demangle(typeid(e).name()), e.what());
  } catch (...) {
    const std::type_info* t = abi::__cxa_current_exception_type();
    return fmt::format("  Art: {}", t ? demangle(t->name()) : std::string("unbekannt"));
  }
}

const Logger& setup_logging(const std::filesystem::path& log_file, std::string_view level,
                            long long max_bytes, int backups) {
  // First, so that an error right after a failed setup is still recorded on the console.
  install_hooks();
  Sink& s = sink();
  File f;
  std::error_code failure;
  if (log_file.has_parent_path()) make_private_folders(log_file.parent_path(), failure);
  if (!failure) {
    f = open_private(log_file);
    if (!f) failure = std::error_code(errno, std::generic_category());
  }
  std::lock_guard lock(s.mutex);
  s.level = parse_level(level);
  s.file.reset();  // closing errors are of no interest
  s.path = log_file;
  s.max_bytes = std::max<long long>(max_bytes, 16384);
  s.backups = std::max(backups, 1);
  if (failure) {
    // Without a file the console is the only place left; the program goes on.
    s.console = true;
    throw std::filesystem::filesystem_error("Protokolldatei kann nicht geöffnet werden", log_file, failure);
  }
  std::fseek(f.get(), 0, SEEK_END);
  s.size = std::ftell(f.get());
  s.file = std::move(f);
  s.console = os::stderr_is_terminal();
  return root();
}

void make_private_folders(const std::filesystem::path& folder, std::error_code& ec) {
  ec.clear();
  if (folder.empty()) return;
  std::error_code probe;
  if (std::filesystem::is_directory(folder, probe)) return;
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    make_private_folders(folder.parent_path(), ec);
    if (ec) return;
  }
  if (ec = os::make_private_folder(folder); ec) return;
  if (!std::filesystem::is_directory(folder, probe)) ec = std::make_error_code(std::errc::not_a_directory);
}

std::string german_reason(const std::error_code& ec) {
  if (os::is_quota_exceeded(ec)) return "Speicherkontingent erschöpft";
  // The system's own codes (Windows' error numbers) are compared by their portable meaning.
  const std::error_condition cond = ec.category() == std::system_category()
                                        ? ec.default_error_condition()
                                        : std::error_condition(ec.value(), ec.category());
  if (cond.category() == std::generic_category()) return error_texts::errno_text(cond.value());
  return error_texts::with_original(fmt::format("Systemfehler {}", ec.value()), ec.message());
}

void shutdown_logging() {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  if (s.file) std::fflush(s.file.get());
  s.file.reset();
  s.console = false;
}

void set_thread_name(std::string_view name) {
  t_thread_name = std::string(name);
  // The system may keep only a short name; the log keeps the full one.
  os::set_thread_name(name);
}

std::string thread_name() {
  if (!t_thread_name.empty()) return t_thread_name;
  if (os::is_main_thread()) return MAIN_THREAD_NAME;
  std::string name = os::thread_name();
  return name.empty() ? std::string("?") : name;
}

namespace {
void terminate_hook() {
  std::exception_ptr error = std::current_exception();
  root().write(Level::Critical, "Unbehandelte Ausnahme", describe_error(error));
  shutdown_logging();
  std::_Exit(1);
}
}  // namespace

}  // namespace wortfang::logging
