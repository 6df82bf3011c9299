// Clipboard and text insertion into the foreground window. Any thread; every wait (clipboard
// retries, waiting for released modifiers, the delay, the pauses between slices) blocks the caller.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wortfang/base/error.h"
#include "wortfang/config/choices.h"
#include "wortfang/platform/desktop.h"

namespace wortfang {

WORTFANG_ERROR_KIND(ClipboardError);

}  // namespace wortfang

namespace wortfang::clipboard {

using platform::VK_CONTROL;
using platform::VK_LWIN;
using platform::VK_MENU;
using platform::VK_RETURN;
using platform::VK_RWIN;
using platform::VK_SHIFT;
using platform::VK_V;

// Input events per send call when typing, and the pause between two such calls.
inline constexpr int BLOCK = 200;
inline constexpr double BLOCKPAUSE_S = 0.004;
// Longer texts are not typed (it would take minutes); they stay on the clipboard only.
inline constexpr std::size_t MAX_TYPE_CHARS = 20000;

// Puts the text on the clipboard, trying `attempts` times with `delay` seconds after each failed
// try. Throws ClipboardError with a German message.
void set_text(const std::string& text, int attempts = 12, double delay = 0.05);
// The clipboard's text, empty when it holds none. Throws ClipboardError.
std::string get_text();

// Sends Ctrl+V to the foreground window; true when every event was delivered. Both throw
// platform::InputUnavailable when the desktop lets no program type into others.
bool paste(long long delay_ms = 150, double wait_for_release = 1.0);
// Types the text; line ends become Enter. True when every event was delivered.
bool type_text(const std::string& text, long long delay_ms = 150, double wait_for_release = 1.0, int block = BLOCK);

// "{name} (PID {pid})" of the foreground window's process, for the log; empty when there is none.
std::string foreground_process();
// True, false or nothing (unknown).
std::optional<bool> foreground_is_elevated();

// The events that type `text` (after the modifier releases): exposed for tests and benchmarks.
std::vector<platform::KeyEvent> typing_events(std::string_view text);

}  // namespace wortfang::clipboard
