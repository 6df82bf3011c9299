/*
 * Returns three widget style names, in a fixed order, for Windows.
 */
#include "wortfang/platform/widget_style.h"

namespace wortfang::platform {

std::vector<std::string> native_widget_styles() { return {"windowsvista", "windows", "fusion"}; }

}  // namespace wortfang::platform
