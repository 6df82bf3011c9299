// The global hotkey: names, descriptions, registration on the "HotkeyListener" thread, probing.
// Free functions: any thread. HotkeyListener: built, started and waited for by one thread; stop()
// and error() from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wortfang/base/error.h"
#include "wortfang/base/threads.h"
#include "wortfang/platform/desktop.h"

namespace wortfang {

WORTFANG_ERROR_KIND(HotkeyError);

}  // namespace wortfang

namespace wortfang::hotkey {

using platform::MOD_ALT;
using platform::MOD_CONTROL;
using platform::MOD_NOREPEAT;
using platform::MOD_SHIFT;
using platform::MOD_WIN;
using platform::VK_ESCAPE;

inline constexpr int HOTKEY_ID = 41342;
inline constexpr int PROBE_ID = 41343;
inline constexpr double HOLD_THRESHOLD_MS = 350.0;
inline constexpr double POLL_MS = 25.0;

// Modifier names and their flags; labels for descriptions.
extern const std::map<std::string, unsigned, std::less<>> MODIFIER_FLAGS;
extern const std::map<std::string, std::string, std::less<>> MODIFIER_LABELS;
// Key names (lower case) and their virtual-key codes, including f1-f24, a-z, 0-9, num0-num9.
extern const std::map<std::string, int, std::less<>> VK_CODES;
extern const std::map<std::string, std::string, std::less<>> KEY_LABELS;

struct Combination {
  std::vector<std::string> modifiers;
  std::string key;
  bool operator==(const Combination&) const = default;
};
// The combinations suggest_free tries, in order.
extern const std::vector<Combination> FALLBACKS;

struct Parsed {
  unsigned mask = 0;
  int vk = 0;
  bool operator==(const Parsed&) const = default;
};

// Throws HotkeyError "Unbekannter Modifikator: '…'" or "Unbekannte Taste: '…'".
Parsed parse_combo(const std::vector<std::string>& modifiers, std::string_view key);
// "Strg+Alt+Leertaste"; never throws.
std::string describe(const std::vector<std::string>& modifiers, std::string_view key);
// Whether the combination could be registered right now (a probe grab, given back at once).
bool is_available(const std::vector<std::string>& modifiers, std::string_view key);
// The description of the first free fallback other than `exclude`, or nothing.
std::optional<std::string> suggest_free(const std::optional<Combination>& exclude = std::nullopt);
// Whether the key with this virtual-key code is held down now.
bool key_is_down(int vk);

// Registers one combination on its own thread and calls `callback` there for every press
// (with `no_repeat`, once per physical press) and `on_release` when the key goes up. Used once: a
// new combination needs a new listener.
class HotkeyListener {
 public:
  // Throws HotkeyError for an unknown name.
  HotkeyListener(const std::vector<std::string>& modifiers, std::string_view key,
                 std::function<void()> callback, bool no_repeat = true,
                 std::function<void()> on_release = {});
  ~HotkeyListener();
  HotkeyListener(const HotkeyListener&) = delete;
  HotkeyListener& operator=(const HotkeyListener&) = delete;

  void start();
  // True unless the registration reported a failure within `timeout` seconds.
  bool wait_ready(double timeout = 5.0);
  // Ends the loop; from any thread, before or after start, any number of times.
  void stop();
  // Waits for the thread; true once it has ended (or never ran).
  bool join(double timeout);
  // The reason of a failed registration, in German.
  std::optional<std::string> error() const;
  // After a failed registration: the desktop has no global hotkeys for programs at all.
  bool unsupported() const;
  // After a registration: press and release tell the key's state themselves (see HotkeySource).
  bool events_tell_key_state() const;
  unsigned mask() const { return mask_; }
  int vk() const { return vk_; }

 private:
  struct Shared;
  unsigned mask_;
  int vk_;
  std::shared_ptr<Shared> shared_;
  NamedThread thread_;
};

}  // namespace wortfang::hotkey
