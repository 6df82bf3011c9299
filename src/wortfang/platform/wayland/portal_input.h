// Typing through the desktop's RemoteDesktop portal, for desktops whose compositor lends no virtual
// keyboard (GNOME, KDE). The desktop asks the user once; the portal's restore token, kept in a file,
// spares the question on later runs. Any thread, one at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "wortfang/platform/desktop.h"

namespace wortfang::platform::wayland {

// The keysym the portal is sent for one event; nothing for a key it has no name for.
std::optional<std::uint32_t> portal_keysym(const KeyEvent& e);

class PortalKeyboard : public std::enable_shared_from_this<PortalKeyboard> {
 public:
  // `token_file` keeps the consent between runs; empty keeps it for this run only.
  explicit PortalKeyboard(std::filesystem::path token_file);
  ~PortalKeyboard();

  // Whether the session bus has a RemoteDesktop portal that offers a keyboard.
  bool offered();
  // A session on the portal, opened on first use and kept afterwards. InputUnavailable with `notice`
  // when there is no portal or the user declined (then not asked again in this run).
  std::unique_ptr<InputSession> begin(const char* notice);

 private:
  class Link;
  friend class PortalSession;
  // Sends one keysym press or release; false when the portal refused it (the session is then gone).
  bool notify(std::uint32_t keysym, bool up);

  std::filesystem::path token_file_;
  std::mutex mutex_;
  std::unique_ptr<Link> link_;
  bool declined_ = false;
};

// The process's portal keyboard, keeping its consent in input_consent_file().
std::shared_ptr<PortalKeyboard> portal_keyboard();

}  // namespace wortfang::platform::wayland
