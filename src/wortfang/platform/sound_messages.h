#pragma once
// Any thread; the sink is called from whichever thread the sound libraries print on.

#include <functional>
#include <string>

namespace wortfang::platform {

// The sound libraries under PortAudio print their device probing (absent cards, a JACK server that
// is not running) straight to the terminal, about a hundred lines at every start. This hands those
// messages to `sink` instead. Call before the first Pa_Initialize; a later call replaces the sink.
void route_sound_library_messages(std::function<void(const std::string&)> sink);

}  // namespace wortfang::platform
