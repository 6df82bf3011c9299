// Global hotkey on Windows: RegisterHotKey on a message-only window of the thread that grabs, whose
// queue alone receives WM_HOTKEY. Used by that one thread; stop() from any thread.
#pragma once

#include <atomic>

#include "wortfang/platform/desktop.h"

namespace wortfang::platform::win32 {

// Identifiers of the listener's registration and of a probe, so that a probe never touches it.
inline constexpr int HOTKEY_ID = 41342;
inline constexpr int PROBE_ID = 41343;

// Registers the combination for the calling thread under PROBE_ID and gives it back at once.
GrabResult probe_combination(unsigned mods, int vk);

// Windows delivers one WM_HOTKEY per press and nothing on release: every event is a press, and
// the key state tells when the key goes up.
class Win32HotkeySource final : public HotkeySource {
 public:
  Win32HotkeySource() = default;
  ~Win32HotkeySource() override;

  GrabResult grab(unsigned mods, int vk) override;
  std::optional<HotkeyEvent> next_event() override;
  void stop() override;
  void release() override;

 private:
  std::atomic<void*> window_{nullptr};  // HWND, created by the grabbing thread
  unsigned long owner_thread_ = 0;
  std::atomic<bool> stopped_{false};
  bool registered_ = false;
};

}  // namespace wortfang::platform::win32
