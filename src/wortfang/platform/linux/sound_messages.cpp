/*
 * Routes ALSA and JACK library messages to one replaceable sink as single-line text. Each
 * library's callback formats its text and strips trailing line breaks. It then calls the sink
 * under a mutex. Installing a sink also registers the callbacks with both libraries.
 */
#include "wortfang/platform/sound_messages.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace wortfang::platform {

namespace {

std::mutex sink_mutex;
std::function<void(const std::string&)>& sink() {
  static auto* s = new std::function<void(const std::string&)>();  // outlives exit-time callbacks
  return *s;
}

void deliver(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::lock_guard lock(sink_mutex);
  // With no sink set, the message is dropped.
  if (sink()) sink()(text);
}

void alsa_message(const char* file, int line, const char* function, int err, const char* format, ...) {
  char body[512];
  va_list args;
  va_start(args, format);
  // Bodies longer than 511 characters are cut off; vsnprintf always terminates the buffer.
  std::vsnprintf(body, sizeof body, format, args);
  va_end(args);
  char head[256];
  std::snprintf(head, sizeof head, "ALSA %s:%d (%s)%s", file ? file : "?", line, function ? function : "?",
                err ? " " : "");
  // With err set, the text reads head, error text, colon, body; without it, head, one space, body.
  std::string text =
      std::string(head) + (err ? std::string(snd_strerror(err)) + ": " : std::string(" ")) + body;
  deliver(std::move(text));
}

void jack_message(const char* message) {
  deliver(std::string("JACK ") + (message ? message : ""));
}

}  // namespace

void route_sound_library_messages(std::function<void(const std::string&)> new_sink) {
  {
    std::lock_guard lock(sink_mutex);
    sink() = std::move(new_sink);
  }
  snd_lib_error_set_handler(&alsa_message);
  jack_set_error_function(&jack_message);
  jack_set_info_function(&jack_message);
}

}  // namespace wortfang::platform
