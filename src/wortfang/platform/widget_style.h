// The widget styles the system's own look is made of. Any thread.
#pragma once

#include <string>
#include <vector>

namespace wortfang::platform {

// The Qt styles to try in order on a system with a fixed native look (Windows); empty where the
// desktop chooses the style itself.
std::vector<std::string> native_widget_styles();

}  // namespace wortfang::platform
