// Small helpers shared by the tests.
#pragma once

#include <cstdlib>
#include <filesystem>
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
