#include "wortfang/platform/wayland/wayland_desktop.h"

#include <cstdlib>

#include "wortfang/base/logging_setup.h"
#include "wortfang/platform/wayland/connection.h"
#include "wortfang/platform/wayland/hotkeys.h"
#include "wortfang/platform/wayland/portal_input.h"
#include "wortfang/platform/wayland/virtual_keyboard.h"
#include "wortfang/platform/wayland/wl_desktop.h"

namespace wortfang::platform::wayland {
namespace {

constexpr const char* NO_COMPOSITOR =
    "Keine Verbindung zum Wayland-Compositor - Zwischenablage und Einfügen sind nicht erreichbar.";
constexpr const char* NO_ANSWER = "Zwischenablage konnte nicht geöffnet werden.";
// How long the clipboard thread may take to answer.
constexpr double CLIPBOARD_WAIT_S = 2.0;

const logging::Logger& log() {
  static const logging::Logger logger = logging::get_logger("desktop");
  return logger;
}

// A session on a compositor we cannot reach: nothing is delivered.
class NoInput final : public InputSession {
 public:
  SendResult send(std::span<const KeyEvent>) override { return {0, LINK_BROKEN}; }
};

}  // namespace

std::shared_ptr<Desktop> make_desktop() {
  return std::make_shared<WaylandDesktop>(WaylandDesktop::Use{});
}

WaylandDesktop::WaylandDesktop(Use use) : use_(use) {
  auto conn = Connection::open();
  if (!conn) throw DesktopError(NO_COMPOSITOR);
  has_virtual_keyboard_ = use_.virtual_keyboard && conn->virtual_keyboard();
  has_data_control_ = use_.data_control && conn->data_control();
  has_portal_input_ = !has_virtual_keyboard_ && use_.remote_desktop_portal && portal_keyboard()->offered();
  data_control_absent_ = !has_data_control_;
}

GrabResult WaylandDesktop::probe_grab(unsigned mods, int vk) {
  return wayland::probe_grab(mods, vk);
}

std::unique_ptr<HotkeySource> WaylandDesktop::hotkey_source() {
  return make_hotkey_source();
}

DataControlClipboard* WaylandDesktop::data_control() {
  if (data_control_absent_) return nullptr;
  if (data_control_ && data_control_->alive()) return data_control_.get();
  auto started = DataControlClipboard::start();
  if (!started.clipboard && started.absent == DataControlClipboard::Absent::no_protocol)
    data_control_absent_ = true;
  data_control_ = std::move(started.clipboard);
  return data_control_.get();
}

x11::SelectionOwner* WaylandDesktop::xwayland() {
  if (!use_.xwayland_clipboard) return nullptr;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return nullptr;
  if (!xwayland_ || !xwayland_->alive()) xwayland_ = x11::SelectionOwner::start();
  return xwayland_.get();
}

bool WaylandDesktop::try_set_clipboard(const std::string& utf8) {
  std::lock_guard lock(clipboard_mutex_);
  if (auto* clipboard = data_control()) return clipboard->own(utf8, CLIPBOARD_WAIT_S);
  if (auto* selection = xwayland()) return selection->own(utf8, CLIPBOARD_WAIT_S);
  throw DesktopError(data_control_absent_ ? NO_CLIPBOARD_TEXT : NO_COMPOSITOR);
}

std::string WaylandDesktop::clipboard_text() {
  std::lock_guard lock(clipboard_mutex_);
  std::optional<std::string> text;
  if (auto* clipboard = data_control())
    text = clipboard->read(CLIPBOARD_WAIT_S);
  else if (auto* selection = xwayland())
    text = selection->read(CLIPBOARD_WAIT_S);
  else
    throw DesktopError(data_control_absent_ ? NO_CLIPBOARD_TEXT : NO_COMPOSITOR);
  if (!text) throw DesktopError(NO_ANSWER);
  return *text;
}

std::unique_ptr<InputSession> WaylandDesktop::begin_input(std::span<const KeyEvent> planned) {
  if (!has_virtual_keyboard_) {
    if (has_portal_input_) return portal_keyboard()->begin(NO_INPUT_TEXT);
    throw InputUnavailable(NO_INPUT_TEXT);
  }
  VirtualKeyboard::Absent absent = VirtualKeyboard::Absent::none;
  auto keyboard = VirtualKeyboard::create(&absent);
  if (!keyboard) {
    log().warning("Die virtuelle Tastatur des Wayland-Compositors ist nicht verfügbar");
    if (absent == VirtualKeyboard::Absent::no_protocol) throw InputUnavailable(NO_INPUT_TEXT);
    return std::make_unique<NoInput>();
  }
  return std::make_unique<VirtualKeyboardSession>(std::move(keyboard), planned);
}

std::string WaylandDesktop::clipboard_api() const {
  if (has_data_control_) return "wlr-data-control (Wayland)";
  const char* display = std::getenv("DISPLAY");
  if (use_.xwayland_clipboard && display && *display) return "XWayland";
  return "keine (Wayland)";
}

std::string WaylandDesktop::input_api() const {
  if (has_virtual_keyboard_) return "virtual-keyboard (Wayland)";
  return has_portal_input_ ? "RemoteDesktop-Portal (Wayland)" : "keine (Wayland)";
}

}  // namespace wortfang::platform::wayland
