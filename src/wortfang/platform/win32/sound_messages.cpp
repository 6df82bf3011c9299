#include "wortfang/platform/sound_messages.h"

namespace wortfang::platform {

// PortAudio's Windows host APIs print nothing to the terminal; there is nothing to route.
void route_sound_library_messages(std::function<void(const std::string&)>) {}

}  // namespace wortfang::platform
