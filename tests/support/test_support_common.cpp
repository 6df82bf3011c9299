// The test helpers that are the same on every system.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/test_support.h"

namespace wortfang::test {

// Reads the whole file as raw bytes; when it can't be opened nothing is streamed and the result is
// an empty string.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
  // Missing parent folders are created first; an existing file is truncated, and a failed open or
  // write of the stream is not reported.
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::filesystem::path source_dir() {
  return WORTFANG_SOURCE_DIR;
}
std::filesystem::path binary_dir() {
  return WORTFANG_BINARY_DIR;
}

double time_scale() {
  // Read once per process by the static's initializer: a missing or unparsable value gives 0 and
  // any value outside 1 to 20 falls back to 1, so "3" gives 3 while "50" or "abc" give 1.
  static const double scale = [] {
    const char* text = std::getenv("WORTFANG_TEST_TIME_SCALE");
    const double value = text ? std::atof(text) : 1.0;
    return value >= 1.0 && value <= 20.0 ? value : 1.0;
  }();
  return scale;
}

std::chrono::milliseconds scaled(std::chrono::milliseconds limit) {
  // Example: with a scale of 2.5, 5000 ms becomes 12500 ms; the product is cut down to whole
  // milliseconds.
  return std::chrono::duration_cast<std::chrono::milliseconds>(limit * time_scale());
}

bool poll_until(const std::function<bool()>& cond, std::chrono::milliseconds limit,
                const std::function<void()>& between) {
  const auto end = std::chrono::steady_clock::now() + scaled(limit);
  // Checks about every 5 ms; the extra cond() after the loop lets a condition that became true
  // during the last sleep still count.
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    if (between) between();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  return poll_until(cond, limit, nullptr);
}

void Gate::open() {
  {
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  cv_.notify_all();
}

void Gate::wait() {
  std::unique_lock lock(mutex_);
  reached_ = true;
  cv_.notify_all();
  // Returns after the scaled ten seconds even if open() never came; the result of wait_for is
  // dropped, so the caller cannot tell which happened.
  cv_.wait_for(lock, scaled(std::chrono::seconds(10)), [this] { return open_; });
}

bool Gate::was_reached() {
  std::lock_guard lock(mutex_);
  return reached_;
}

static bool flag(const char* name) {
  const char* v = std::getenv(name);
  return v && std::string(v) == "1";
}
bool desktop_rig() {
  // Each needs its flag set to exactly "1" and the display or sound server variable present as
  // well.
  return flag("WORTFANG_RIG_DESKTOP") && std::getenv("DISPLAY");
}
bool audio_rig() {
  return flag("WORTFANG_RIG_AUDIO") && std::getenv("PULSE_SERVER");
}
std::string wayland_rig() {
  const char* socket = std::getenv("WORTFANG_RIG_WAYLAND");
  return socket ? socket : "";
}

}  // namespace wortfang::test
