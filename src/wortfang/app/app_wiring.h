// The real units behind the application's contracts. Main thread (builds them once at start).
#pragma once

#include "wortfang/app/contracts.h"

namespace wortfang {

// Needs a running QApplication for the tray, the UI host, the windows and the desktop.
contracts::Components real_components();

}  // namespace wortfang
