#include "wortfang/platform/widget_style.h"

namespace wortfang::platform {

// The desktop's platform theme picks the style on Linux.
std::vector<std::string> native_widget_styles() { return {}; }

}  // namespace wortfang::platform
