// The desktop seam: hotkey grabs, key state, clipboard, synthetic input, foreground probes. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wortfang/base/error.h"

namespace wortfang::platform {

// Raised by the seam with a German message when the desktop cannot be reached at all.
WORTFANG_ERROR_KIND(DesktopError);
// Raised by begin_input with a German notice for the user when the desktop offers no way at all
// to send input to other windows.
WORTFANG_ERROR_KIND(InputUnavailable);

// The program's key identity is the Windows virtual-key code; modifiers are MOD_* bits.
inline constexpr unsigned MOD_ALT = 0x0001;
inline constexpr unsigned MOD_CONTROL = 0x0002;
inline constexpr unsigned MOD_SHIFT = 0x0004;
inline constexpr unsigned MOD_WIN = 0x0008;
inline constexpr unsigned MOD_NOREPEAT = 0x4000;

inline constexpr int VK_BACK = 0x08;
inline constexpr int VK_TAB = 0x09;
inline constexpr int VK_RETURN = 0x0D;
inline constexpr int VK_SHIFT = 0x10;
inline constexpr int VK_CONTROL = 0x11;
inline constexpr int VK_MENU = 0x12;
inline constexpr int VK_ESCAPE = 0x1B;
inline constexpr int VK_V = 0x56;
inline constexpr int VK_LWIN = 0x5B;
inline constexpr int VK_RWIN = 0x5C;

// Outcome of grabbing a combination.
struct GrabResult {
  // unsupported: the desktop gives no global hotkeys to programs at all; the control command serves.
  enum class Status { ok, taken, failed, unsupported };
  Status status = Status::ok;
  std::string message;  // German; empty when ok
  bool ok() const { return status == Status::ok; }
};

// One key event of a grabbed combination: a press (`repeat` when the key was already down, as with
// keyboard auto-repeat) or the release of its key. A release only says "look now": the key state
// stays the authority on whether the key is up.
struct HotkeyEvent {
  enum class Kind { press, release };
  Kind kind = Kind::press;
  bool repeat = false;
};

// A hotkey registration on a connection of its own. Used by one thread; stop() from any thread.
class HotkeySource {
 public:
  virtual ~HotkeySource() = default;
  virtual GrabResult grab(unsigned mods, int vk) = 0;
  // Blocks until the next event; nothing once stop() was called (also before) or the link broke.
  virtual std::optional<HotkeyEvent> next_event() = 0;
  virtual void stop() = 0;
  // Gives the grab back; harmless when nothing is grabbed.
  virtual void release() = 0;
  // True when press and release arrive as the key really goes down and up, so that the events
  // themselves tell the key's state (a desktop that lets nobody read the keyboard).
  virtual bool events_tell_key_state() const { return false; }
};

// One synthetic input event: a key by virtual-key code, or a character by Unicode code point.
struct KeyEvent {
  enum class Kind { key, character };
  Kind kind = Kind::key;
  std::uint32_t code = 0;
  bool up = false;

  static KeyEvent key(int vk, bool up) { return {Kind::key, static_cast<std::uint32_t>(vk), up}; }
  static KeyEvent character(char32_t cp, bool up) {
    return {Kind::character, static_cast<std::uint32_t>(cp), up};
  }
  bool operator==(const KeyEvent&) const = default;
};

struct SendResult {
  std::size_t delivered = 0;  // events taken, from the front
  int error_code = 0;         // the platform's code for the first refused event, 0 when none
};

// A run of synthetic input. The backend may change the keymap for the session's characters and
// puts it back when the session ends. Used by one thread.
class InputSession {
 public:
  virtual ~InputSession() = default;
  virtual SendResult send(std::span<const KeyEvent> events) = 0;
  // Waits until the receiving window has read everything sent and puts the keymap back; false
  // when the receiver did not confirm it in time.
  virtual bool settle() { return true; }
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Whether the key with that code is held now; false when it cannot be told.
  virtual bool key_is_down(int vk) = 0;
  // The modifiers held now, in the order VK_CONTROL, VK_MENU, VK_SHIFT, VK_LWIN, VK_RWIN.
  virtual std::vector<int> held_modifiers() = 0;

  // Grabs the combination on a connection of its own and gives it back at once.
  virtual GrabResult probe_grab(unsigned mods, int vk) = 0;
  virtual std::unique_ptr<HotkeySource> hotkey_source() = 0;

  // Takes the clipboard with this UTF-8 text; false when another program kept it. DesktopError
  // when there is no desktop to talk to.
  virtual bool try_set_clipboard(const std::string& utf8) = 0;
  // The clipboard's text, empty when it holds none; DesktopError when its owner does not answer.
  virtual std::string clipboard_text() = 0;

  // `planned` is every event the session will send, so that the backend can prepare at once.
  // InputUnavailable when the desktop lets no program type into others.
  virtual std::unique_ptr<InputSession> begin_input(std::span<const KeyEvent> planned) = 0;
  // Name of the input mechanism for log lines ("XTest").
  virtual std::string input_api() const = 0;
  // Name of the clipboard mechanism for log lines; empty when it has none of its own to name.
  virtual std::string clipboard_api() const { return {}; }

  // "{name} (PID {pid})", "PID {pid} (kein Zugriff)", "PID {pid}" or empty.
  virtual std::string foreground_process() = 0;
  // True, false, or nothing when it cannot be told.
  virtual std::optional<bool> foreground_is_elevated() = 0;
};

// Puts back at once what input sessions of the native desktop changed (the keymap), also while
// one runs on another thread, and changes nothing more: for the program's last moments, when no
// destructor runs. Harmless when the native desktop was never used.
void restore_native_input();

// The file in which a desktop that asks the user before letting us type keeps the consent, so that
// the next run does not ask again; empty (the default) keeps it for this run only.
void set_input_consent_file(const std::filesystem::path& file);
std::filesystem::path input_consent_file();

// The desktop in use: the one set by set_desktop, else the native one (built on first use).
std::shared_ptr<Desktop> desktop();
// Replaces the desktop for the whole process (tests); nullptr goes back to the native one.
void set_desktop(std::shared_ptr<Desktop> replacement);
// The native desktop of this platform.
std::shared_ptr<Desktop> native_desktop();

}  // namespace wortfang::platform
