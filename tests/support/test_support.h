// Small helpers shared by the tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace wortfang::test {

// A fresh folder under /tmp, removed again when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets (or unsets, with nullopt) an environment variable for the life of the object.
class EnvGuard {
 public:
  EnvGuard(std::string name, std::optional<std::string> value);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  void set(const std::optional<std::string>& value);
  std::string name_;
  std::optional<std::string> old_;
};

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);

// Files may not grow past `bytes` while the object lives, as on a full disk: a write beyond fails
// (EFBIG) instead of ending the process. Works for root too.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(unsigned long long bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  unsigned long long old_soft_ = 0;
  void (*old_signal_)(int) = nullptr;
};

// Permission bits of a file or folder (not following a link); 0xFFFF when it is missing.
unsigned mode_of(const std::filesystem::path& p);

// Source and build folders of this checkout.
std::filesystem::path source_dir();
std::filesystem::path binary_dir();

// --- waiting ------------------------------------------------------------------------------------
// Sanitizer builds run everything several times slower: every limit below is stretched by
// WORTFANG_TEST_TIME_SCALE (1 to 20, else 1), so that such a run tests behaviour, not speed.
double time_scale();
std::chrono::milliseconds scaled(std::chrono::milliseconds limit);

// Asks `cond` until it holds or the scaled limit has passed, and once more at the end; `between`
// runs after each unsuccessful question (an event loop's turn, or nothing).
bool poll_until(const std::function<bool()>& cond, std::chrono::milliseconds limit,
                const std::function<void()>& between);
// Polls `cond` from this thread until it holds or the scaled limit has passed.
bool eventually(const std::function<bool()>& cond,
                std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

// Holds the threads that call wait() until the test opens it. A test that fails before opening
// must not leave them hanging: wait() gives up after 10 s (scaled).
class Gate {
 public:
  void open();
  void wait();
  // Whether a thread has come to wait() yet.
  bool was_reached();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
  bool reached_ = false;
};

// True when scripts/test started the headless desktop / fake sound card for this run.
bool desktop_rig();
bool audio_rig();
// The socket of the rig's sway session, empty when scripts/test started none.
std::string wayland_rig();

}  // namespace wortfang::test

// Tests that need the desktop or the fake microphone skip only when run outside scripts/test.
#define WORTFANG_REQUIRE_DESKTOP()                                                                  \
  do {                                                                                              \
    if (!::wortfang::test::desktop_rig()) GTEST_SKIP() << "no headless desktop (run scripts/test)"; \
  } while (0)
#define WORTFANG_REQUIRE_WAYLAND()                                                                      \
  do {                                                                                                  \
    if (::wortfang::test::wayland_rig().empty()) GTEST_SKIP() << "no headless sway (run scripts/test)"; \
  } while (0)
#define WORTFANG_REQUIRE_AUDIO()                                                     \
  do {                                                                               \
    if (!::wortfang::test::audio_rig()) GTEST_SKIP() << "no fake sound card (run scripts/test)"; \
  } while (0)
