// The desktop seam on Windows: RegisterHotKey, GetAsyncKeyState, the clipboard, SendInput and the
// foreground window's process. Any thread; the hotkey source is used by one thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "wortfang/platform/desktop.h"

namespace wortfang::platform::win32 {

// What a look at one process's token gave.
struct TokenAnswer {
  enum class Open { ok, access_denied, failed };
  Open open = Open::ok;
  std::optional<bool> elevated;  // nothing when the token could not be read
};

// Reads process tokens; replaced by tests, since under wine every token reads elevated.
class TokenReader {
 public:
  virtual ~TokenReader() = default;
  virtual TokenAnswer process(unsigned long pid) = 0;
  // Whether this process runs elevated; nothing when it cannot be told.
  virtual std::optional<bool> own() = 0;
};
std::unique_ptr<TokenReader> system_token_reader();

// Whether insertion into the target would be refused by the system: only a process with higher
// rights than ours is shielded from our input. A target we may not even open counts as elevated.
std::optional<bool> elevation_verdict(const TokenAnswer& target, std::optional<bool> own_elevated);

class Win32Desktop final : public Desktop {
 public:
  explicit Win32Desktop(std::unique_ptr<TokenReader> tokens = system_token_reader());
  bool key_is_down(int vk) override;
  std::vector<int> held_modifiers() override;
  GrabResult probe_grab(unsigned mods, int vk) override;
  std::unique_ptr<HotkeySource> hotkey_source() override;
  bool try_set_clipboard(const std::string& utf8) override;
  std::string clipboard_text() override;
  std::unique_ptr<InputSession> begin_input(std::span<const KeyEvent> planned) override;
  std::string input_api() const override { return "SendInput"; }
  std::string foreground_process() override;
  std::optional<bool> foreground_is_elevated() override;

 private:
  std::unique_ptr<TokenReader> tokens_;
};

}  // namespace wortfang::platform::win32
