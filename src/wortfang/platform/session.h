#pragma once
// Main thread, before the GUI library starts.

#include <string>

namespace wortfang::platform {

// Empty when the GUI library will find a graphical session to draw in; otherwise a German sentence
// that says what is missing. The GUI library itself would end the process with an English hint.
std::string missing_graphical_session();

}  // namespace wortfang::platform
