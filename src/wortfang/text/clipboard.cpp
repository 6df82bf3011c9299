/*
 * Puts text on the clipboard and inserts text into the foreground window, either as one Ctrl+V
 * chord or by typing each character as key events. Both insertion paths first wait for the
 * hotkey's modifiers to come up, then sleep the delay, then prepend releases for modifiers still
 * held. The whole batch is given to begin_input before anything is sent. Typing sends it in slices
 * and then asks the session to settle.
 */
#include "wortfang/text/clipboard.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "wortfang/base/logging_setup.h"
#include "wortfang/base/utf8.h"

namespace wortfang::clipboard {
namespace {

using platform::KeyEvent;
using Clock = std::chrono::steady_clock;

constexpr auto RELEASE_STEP = std::chrono::milliseconds(20);

const logging::Logger& log() {
  static const logging::Logger logger = logging::get_logger("clipboard");
  return logger;
}

// Zero, negative, NaN and infinite durations do not sleep, so a bad delay value cannot block
// forever.
void sleep_seconds(double s) {
  if (s > 0 && std::isfinite(s)) std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

// Waits for the user to let go of the hotkey's modifiers, then the delay; returns a release for
// every modifier still held except `except`. They open the caller's batch.
std::vector<KeyEvent> release_held_modifiers(platform::Desktop& d, long long delay_ms, double wait_for_release,
                                 int except) {
  // NaN or infinity counts as no wait and a negative wait is clamped to zero, so the deadline is
  // now and the loop below never sleeps.
  const double wait = std::isfinite(wait_for_release) ? std::max(wait_for_release, 0.0) : 0.0;
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait));
  while (!d.held_modifiers().empty() && Clock::now() < deadline) std::this_thread::sleep_for(RELEASE_STEP);
  if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  std::vector<KeyEvent> out;
  // Modifiers are read again after the delay, so one let go during it gets no event. The true flag
  // is the key-up form, as the down/up pairs in typing_events show.
  for (int vk : d.held_modifiers())
    if (vk != except) out.push_back(KeyEvent::key(vk, true));
  return out;
}

// An empty span sends nothing and counts as success. A partial delivery logs the input API, both
// counts and the platform error code, and returns false.
bool send_all(platform::Desktop& d, platform::InputSession& session, std::span<const KeyEvent> events) {
  if (events.empty()) return true;
  const platform::SendResult r = session.send(events);
  if (r.delivered == events.size()) return true;
  log().warning("{} hat nur {} von {} Ereignissen zugestellt (Fehler {})", d.input_api(), r.delivered,
                events.size(), r.error_code);
  return false;
}

}  // namespace

// Retries only while try_set_clipboard returns false. A DesktopError ends at once as
// ClipboardError. An attempts value below 1 still makes one try, and the defaults sleep at most 12
// × 0.05 = 0.6 s.
void set_text(const std::string& text, int attempts, double delay) {
  auto d = platform::desktop();
  for (int i = 0; i < std::max(attempts, 1); ++i) {
    try {
      if (d->try_set_clipboard(text)) return;
    } catch (const platform::DesktopError& e) {
      throw ClipboardError(e.what());
    }
    sleep_seconds(delay);
  }
  throw ClipboardError("Die Zwischenablage wird von einem anderen Programm blockiert.");
}

std::string get_text() {
  try {
    return platform::desktop()->clipboard_text();
  } catch (const platform::DesktopError& e) {
    throw ClipboardError(e.what());
  }
}

bool paste(long long delay_ms, double wait_for_release) {
  auto d = platform::desktop();
  // Ctrl is pressed next anyway: a held Ctrl gets no release of its own.
  std::vector<KeyEvent> batch = release_held_modifiers(*d, delay_ms, wait_for_release, VK_CONTROL);
  // The chord is Ctrl down, V down, V up, Ctrl up. The closing Ctrl up also lets go of a Ctrl the
  // user was still holding.
  batch.push_back(KeyEvent::key(VK_CONTROL, false));
  batch.push_back(KeyEvent::key(VK_V, false));
  batch.push_back(KeyEvent::key(VK_V, true));
  batch.push_back(KeyEvent::key(VK_CONTROL, true));
  // Only delivery counts here; unlike type_text, there is no settle step.
  auto session = d->begin_input(batch);
  return send_all(*d, *session, batch);
}

// Decodes UTF-8 to code points and emits one down/up pair per character. For example, "a\r\nb" has
// four code points but gives a, Enter, b: six events.
std::vector<KeyEvent> typing_events(std::string_view text) {
  const std::u32string chars = wortfang::utf8_decode(text);
  std::vector<KeyEvent> out;
  out.reserve(chars.size() * 2);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (c == U'\r' || c == U'\n') {
      // CR LF is one line end, and so is a lone CR.
      if (c == U'\r' && i + 1 < chars.size() && chars[i + 1] == U'\n') ++i;
      out.push_back(KeyEvent::key(VK_RETURN, false));
      out.push_back(KeyEvent::key(VK_RETURN, true));
    } else {
      out.push_back(KeyEvent::character(c, false));
      out.push_back(KeyEvent::character(c, true));
    }
  }
  return out;
}

// Counts code points, not bytes, against MAX_TYPE_CHARS. A longer text is refused before any
// waiting or sending. Passing 0 as except releases every held modifier.
bool type_text(const std::string& text, long long delay_ms, double wait_for_release, int block) {
  const std::size_t length = wortfang::utf8_decode(text).size();
  if (length > MAX_TYPE_CHARS) {
    log().warning("Text mit {} Zeichen ist zu lang zum Tippen (höchstens {}); es wurde nichts getippt",
                  length, MAX_TYPE_CHARS);
    return false;
  }
  auto d = platform::desktop();
  std::vector<KeyEvent> batch = release_held_modifiers(*d, delay_ms, wait_for_release, 0);
  const auto keys = typing_events(text);
  batch.insert(batch.end(), keys.begin(), keys.end());
  // Empty text with no held modifiers has nothing to send and counts as delivered.
  if (batch.empty()) return true;

  auto session = d->begin_input(batch);
  // block is raised to at least 2. For example, 450 events with block 200 go out as 200, 200 and
  // 50, with BLOCKPAUSE_S between slices but not after the last.
  const std::size_t slice = static_cast<std::size_t>(std::max(2, block));
  for (std::size_t off = 0; off < batch.size(); off += slice) {
    const std::size_t n = std::min(slice, batch.size() - off);
    if (!send_all(*d, *session, std::span<const KeyEvent>(batch).subspan(off, n))) return false;
    if (off + n < batch.size()) sleep_seconds(BLOCKPAUSE_S);
  }
  // Reached only after every slice was delivered. A false settle still fails the call.
  if (!session->settle()) {
    log().warning("Das Zielfenster hat nicht bestätigt, dass alle getippten Zeichen angekommen sind");
    return false;
  }
  return true;
}

std::string foreground_process() {
  return platform::desktop()->foreground_process();
}

std::optional<bool> foreground_is_elevated() {
  return platform::desktop()->foreground_is_elevated();
}

}  // namespace wortfang::clipboard
