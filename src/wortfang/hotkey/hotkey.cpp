/*
 * Turns modifier and key names into a MOD_* mask and virtual-key code, builds German descriptions
 * of combinations, probes whether a combination is free, and runs the listener that holds one
 * grabbed combination. is_available parses through parse_combo and then asks the current desktop
 * for a probe grab; suggest_free walks FALLBACKS in order with it and returns describe()'s text
 * for the first free entry. HotkeyListener parses at construction; start() runs Shared::run on its
 * own thread, which grabs through a HotkeySource, wakes wait_ready through the mutex and condition
 * variable, then dispatches events until the source stops. Listener and thread share one Shared
 * through shared_ptr, so the thread may outlive the listener.
 */
#include "wortfang/hotkey/hotkey.h"

#include <chrono>

#include <fmt/format.h>

#include "wortfang/base/logging_setup.h"
#include "wortfang/base/text_helpers.h"
#include "wortfang/base/utf8.h"
#include "wortfang/platform/os_texts.h"

namespace wortfang::hotkey {
namespace {

using ascii::lower;
using ascii::trim;

// "pageup" -> "Pageup"
std::string capitalized(std::string_view s) {
  // Lowering first makes "PAGEUP" and "pageup" give the same result; an empty input stays empty
  // because of the guard below.
  std::string out = lower(s);
  if (!out.empty()) out[0] = ascii::upper(out[0]);
  return out;
}

// Empty modifier names are skipped, so a blank slot never reaches parse_combo, where "" matches no
// flag and would make the fallback look unavailable.
Combination combination_of(const platform::ComboNames& names) {
  Combination c{{}, std::string(names.key)};
  for (std::string_view m : names.modifiers)
    if (!m.empty()) c.modifiers.emplace_back(m);
  return c;
}

// Keys are lower-case names, and several aliases share one code (space and leertaste, enter and
// return, escape and esc); std::less<> lets find() take a string_view.
std::map<std::string, int, std::less<>> build_vk_codes() {
  std::map<std::string, int, std::less<>> m{
      {"space", 0x20},     {"leertaste", 0x20}, {"enter", 0x0D},  {"return", 0x0D},      {"tab", 0x09},
      {"escape", 0x1B},    {"esc", 0x1B},       {"backspace", 0x08}, {"insert", 0x2D},   {"delete", 0x2E},
      {"pause", 0x13},     {"scrolllock", 0x91}, {"printscreen", 0x2C}, {"capslock", 0x14}, {"home", 0x24},
      {"end", 0x23},       {"pageup", 0x21},    {"pagedown", 0x22}, {"left", 0x25},        {"up", 0x26},
      {"right", 0x27},     {"down", 0x28},      {"plus", 0xBB},     {"minus", 0xBD},       {"comma", 0xBC},
      {"period", 0xBE},
  };
  // f1 to f24 map to 112 to 135, e.g. f5 gives 111 + 5 = 116.
  for (int n = 1; n <= 24; ++n) m["f" + std::to_string(n)] = 111 + n;
  // Each letter maps to its upper-case ASCII code, e.g. 'c' gives 2 + 0x41 = 0x43.
  for (char c = 'a'; c <= 'z'; ++c) m[std::string(1, c)] = c - 'a' + 0x41;
  // The digit row and the number pad get separate codes: "7" gives 0x37, "num7" gives 0x67.
  for (int d = 0; d <= 9; ++d) {
    m[std::to_string(d)] = 0x30 + d;
    m["num" + std::to_string(d)] = 0x60 + d;
  }
  return m;
}

}  // namespace

// "ctrl" and "control" give the same bit; MOD_NOREPEAT has no name here, so callers cannot request
// it as a modifier.
const std::map<std::string, unsigned, std::less<>> MODIFIER_FLAGS{
    {"alt", MOD_ALT}, {"ctrl", MOD_CONTROL}, {"control", MOD_CONTROL}, {"shift", MOD_SHIFT}, {"win", MOD_WIN}};
const std::map<std::string, std::string, std::less<>> MODIFIER_LABELS{
    {"alt", "Alt"},
    {"ctrl", "Strg"},
    {"control", "Strg"},
    {"shift", "Umschalt"},
    {"win", std::string(platform::OS_TEXTS.win_modifier)}};
const std::map<std::string, int, std::less<>> VK_CODES = build_vk_codes();
const std::map<std::string, std::string, std::less<>> KEY_LABELS{
    {"space", "Leertaste"}, {"enter", "Eingabe"}, {"escape", "Esc"}};
// The order is the order of preference: suggest_free returns the first entry whose probe succeeds.
const std::vector<Combination> FALLBACKS{
    {{"ctrl", "shift"}, "space"},
    {{"ctrl", "alt", "shift"}, "space"},
    {{"ctrl", "alt"}, "d"},
    {{"ctrl", "alt"}, "y"},
    combination_of(platform::OS_TEXTS.function_key_fallback),
    {{"ctrl", "alt"}, "insert"},
    {{"ctrl", "alt"}, "num0"},
};

// Names are trimmed and lowered before lookup, so " Ctrl " is accepted, while the error message
// quotes the name as given. Modifiers are checked before the key, so with both unknown the
// modifier error wins. Bits are ORed, so a repeated modifier changes nothing: {"ctrl","shift"}
// gives 0x0002 | 0x0004 = 0x0006, and an empty list gives 0.
Parsed parse_combo(const std::vector<std::string>& modifiers, std::string_view key) {
  Parsed p;
  for (const std::string& name : modifiers) {
    auto it = MODIFIER_FLAGS.find(lower(trim(name)));
    if (it == MODIFIER_FLAGS.end()) throw HotkeyError(fmt::format("Unbekannter Modifikator: '{}'", name));
    p.mask |= it->second;
  }
  auto it = VK_CODES.find(lower(trim(key)));
  if (it == VK_CODES.end()) throw HotkeyError(fmt::format("Unbekannte Taste: '{}'", key));
  p.vk = it->second;
  return p;
}

// An unknown modifier does not throw; it is shown capitalized. Example: ({"ctrl","alt"}, "space")
// gives "Strg+Alt+Leertaste".
std::string describe(const std::vector<std::string>& modifiers, std::string_view key) {
  std::string out;
  for (const std::string& name : modifiers) {
    const std::string l = lower(trim(name));
    auto it = MODIFIER_LABELS.find(l);
    out += it != MODIFIER_LABELS.end() ? it->second : capitalized(l);
    out += '+';
  }
  const std::string k = lower(trim(key));
  if (auto it = KEY_LABELS.find(k); it != KEY_LABELS.end()) {
    out += it->second;
  } else if (wortfang::utf8_decode(k).size() == 1) {
    out += k.size() == 1 ? std::string(1, ascii::upper(k[0])) : k;
  } else {
    // Longer names are only capitalized, e.g. "pagedown" gives "Pagedown".
    out += capitalized(k);
  }
  return out;
}

bool is_available(const std::vector<std::string>& modifiers, std::string_view key) {
  Parsed p;
  try {
    p = parse_combo(modifiers, key);
  } catch (const HotkeyError&) {
    return false;
  }
  // The probe includes MOD_NOREPEAT, as the listener does by default, so it asks about the same
  // registration the listener would make.
  return platform::desktop()->probe_grab(p.mask | MOD_NOREPEAT, p.vk).ok();
}

// exclude must equal a fallback exactly (same modifier order and spelling) to skip it. Each
// remaining candidate costs one probe grab; if every entry is taken or excluded, the result is
// nothing.
std::optional<std::string> suggest_free(const std::optional<Combination>& exclude) {
  for (const Combination& c : FALLBACKS) {
    if (exclude && *exclude == c) continue;
    if (is_available(c.modifiers, c.key)) return describe(c.modifiers, c.key);
  }
  return std::nullopt;
}

bool key_is_down(int vk) { return platform::desktop()->key_is_down(vk); }

// --- listener -----------------------------------------------------------------------------------

struct HotkeyListener::Shared {
  // Holds MOD_NOREPEAT when no_repeat is set. This field and the callbacks are written before the
  // thread starts and are only read afterwards, so the mutex does not guard them.
  unsigned mask = 0;
  int vk = 0;
  bool no_repeat = true;
  std::function<void()> callback;
  std::function<void()> on_release;

  // Guards the flags, error and source below, which the listener thread and the caller's threads
  // share.
  std::mutex mutex;
  std::condition_variable cv;
  bool ready = false;
  bool stopped = false;
  bool started = false;
  bool unsupported = false;
  bool events_tell_key_state = false;
  std::optional<std::string> error;
  // Created on the listener thread under the mutex, so that stop() from another thread can reach
  // it.
  std::unique_ptr<platform::HotkeySource> source;

  // Error and ready are set in one locked step, so a woken waiter never sees ready without the
  // matching error.
  void finish_ready(std::optional<std::string> why) {
    std::lock_guard lock(mutex);
    error = std::move(why);
    ready = true;
    cv.notify_all();
  }

  void run() {
    const auto log = logging::get_logger("hotkey");
    platform::HotkeySource* src = nullptr;
    {
      std::lock_guard lock(mutex);
      // stop() came before the thread ran: no source is created and ready is marked with no error
      // set.
      if (stopped) {
        ready = true;
        cv.notify_all();
        return;
      }
      // Creating the source under the lock means a concurrent stop() either came first and is seen
      // above, or finds the source and stops it, after which next_event yields nothing.
      source = platform::desktop()->hotkey_source();
      src = source.get();
    }
    // The grab runs outside the lock, so stop() and the query methods are not held up by it.
    const platform::GrabResult grab = src->grab(mask, vk);
    if (!grab.ok()) {
      const bool unsupported_here = grab.status == platform::GrabResult::Status::unsupported;
      // No hotkey service at all is how such a desktop is, not a fault of this start.
      if (unsupported_here)
        log.info("{}", grab.message);
      else
        log.error("{}", grab.message);
      {
        std::lock_guard lock(mutex);
        // Set before finish_ready, so a waiter that wakes on a failure already reads the right
        // value.
        unsupported = unsupported_here;
      }
      finish_ready(grab.message);
      return;
    }
    {
      std::lock_guard lock(mutex);
      events_tell_key_state = src->events_tell_key_state();
    }
    log.info("Hotkey registriert (Maske=0x{:04X}, VK=0x{:02X})", mask, vk);
    finish_ready(std::nullopt);
    // Ends when next_event yields nothing: after stop() or a broken link.
    while (auto event = src->next_event()) {
      const bool release = event->kind == platform::HotkeyEvent::Kind::release;
      // X servers repeat a held key; with no_repeat only the first press of a hold counts.
      if (!release && event->repeat && no_repeat) continue;
      // Releases go to on_release, presses to callback; an empty function just skips the event.
      const auto& call = release ? on_release : callback;
      if (!call) continue;
      try {
        call();
      } catch (...) {
        // The application's callback may throw anything; the listener must keep listening.
        log.exception(logging::Level::Error, "Fehler im Hotkey-Callback");
      }
    }
    // The grab is given back on the same thread that took it, once the loop has ended.
    src->release();
    log.info("Hotkey freigegeben");
  }
};

HotkeyListener::HotkeyListener(const std::vector<std::string>& modifiers, std::string_view key,
                               std::function<void()> callback, bool no_repeat,
                               std::function<void()> on_release)
    : shared_(std::make_shared<Shared>()) {
  // Parsing comes first, so an unknown name throws before any state is shared.
  const Parsed p = parse_combo(modifiers, key);
  // mask() therefore reports MOD_NOREPEAT too: Ctrl+Shift with no_repeat gives 0x4006.
  mask_ = p.mask | (no_repeat ? MOD_NOREPEAT : 0u);
  vk_ = p.vk;
  shared_->mask = mask_;
  shared_->vk = vk_;
  shared_->no_repeat = no_repeat;
  shared_->callback = std::move(callback);
  shared_->on_release = std::move(on_release);
}

HotkeyListener::~HotkeyListener() {
  // The thread keeps what it needs alive and ends on its own.
  stop();
}

void HotkeyListener::start() {
  {
    std::lock_guard lock(shared_->mutex);
    // Only the first call acts; a second start is ignored.
    if (shared_->started) return;
    shared_->started = true;
    // Stopped before starting: no thread runs, and the error makes wait_ready return false.
    if (shared_->stopped) {
      shared_->error = "Der Hotkey-Listener wurde vor dem Start beendet.";
      shared_->ready = true;
      shared_->cv.notify_all();
      return;
    }
  }
  // The thread captures its own copy of the pointer, which keeps Shared alive if the listener is
  // destroyed while the loop runs.
  auto shared = shared_;
  thread_ = NamedThread::start("HotkeyListener", [shared] { shared->run(); });
}

bool HotkeyListener::wait_ready(double timeout) {
  std::unique_lock lock(shared_->mutex);
  // A negative timeout counts as zero. If the time runs out before ready, error is still empty and
  // the result is true.
  shared_->cv.wait_for(lock, std::chrono::duration<double>(std::max(timeout, 0.0)), [&] { return shared_->ready; });
  return !shared_->error;
}

void HotkeyListener::stop() {
  std::lock_guard lock(shared_->mutex);
  shared_->stopped = true;
  // Taking the same lock as run() means the source is either stopped here or not created yet, in
  // which case run() sees stopped.
  if (shared_->source) shared_->source->stop();
}

// A listener whose thread never started counts as ended.
bool HotkeyListener::join(double timeout) { return !thread_.valid() || thread_.wait_for(timeout); }

std::optional<std::string> HotkeyListener::error() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->error;
}

bool HotkeyListener::unsupported() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->unsupported;
}

bool HotkeyListener::events_tell_key_state() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->events_tell_key_state;
}

}  // namespace wortfang::hotkey
