// The real units behind the application's contracts. Main thread (builds them once at start).
#pragma once

#include "wortfang/app/contracts.h"
#include "wortfang/ui/ui_settings.h"

namespace wortfang {

// Needs a running QApplication for the tray, the UI host, the windows and the desktop.
contracts::Components real_components();
// What the settings window asks of this machine: devices, hotkeys, autostart, engines and models.
ui::SettingsEnvironment real_settings_environment();

}  // namespace wortfang
