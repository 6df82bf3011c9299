/*
 * Turns the device text from the configuration into a PortAudio device index, and forwards device
 * queries to the shared audio input. A spec is either a plain index or a name with an optional
 * host API after SPEC_TRENNER, as device_spec writes it. Names match as substrings regardless of
 * case, and a given host API chooses among the matches. Blank text means the default device; text
 * that matches nothing throws RecorderError.
 */
#include "wortfang/audio/devices.h"

#include <charconv>

#include <fmt/format.h>

#include "wortfang/audio/audio_input.h"
#include "wortfang/base/logging_setup.h"
#include "wortfang/base/text_helpers.h"

namespace wortfang {

namespace {

using ascii::trim;
using unicode::lower;

// Accepts an optional leading minus followed only by digits: "12" and "-1" pass, while "-", "" and
// "1a" do not. The range is checked later by from_chars.
bool is_index(std::string_view s) {
  if (!s.empty() && s.front() == '-') s.remove_prefix(1);
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Device names can be long and specs come from a hand-edited file: keep the message readable.
std::string quoted_for_message(std::string_view spec) {
  // Specs of up to 120 bytes are quoted whole; longer ones are cut to 120 bytes by utf8::cut_bytes
  // and end in "...".
  constexpr std::size_t LIMIT = 120;
  if (spec.size() <= LIMIT) return std::string(spec);
  return std::string(utf8::cut_bytes(spec, LIMIT)) + "...";
}

[[noreturn]] void no_match(std::string_view spec) {
  throw RecorderError(
      fmt::format("Kein Eingabegerät gefunden, das zu '{}' passt.", quoted_for_message(spec)));
}

}  // namespace

std::vector<InputDevice> list_input_devices_detailed() {
  return portaudio_input()->devices();
}

std::vector<std::tuple<int, std::string, int>> list_input_devices() {
  std::vector<std::tuple<int, std::string, int>> out;
  for (auto& d : list_input_devices_detailed()) out.emplace_back(d.index, d.name, d.channels);
  return out;
}

std::string device_spec(const InputDevice& device) {
  return fmt::format("{}{}{}", device.name, SPEC_TRENNER, device.hostapi);
}

// The index path returns without reading devices. An out-of-range number such as "99999999999"
// makes from_chars fail and is refused through no_match.
std::optional<int> resolve_device(std::string_view raw, const std::vector<InputDevice>& devices) {
  std::string_view spec = trim(raw);
  if (spec.empty()) return std::nullopt;
  if (is_index(spec)) {
    int index = 0;
    auto [end, ec] = std::from_chars(spec.data(), spec.data() + spec.size(), index);
    if (ec != std::errc() || end != spec.data() + spec.size()) no_match(spec);  // no device has such an index
    return index;
  }

  // The last separator splits name from host API, so a name that contains the separator keeps it.
  // Without a separator, a trimmed spec starting with "| " is read as API only, and one ending
  // with " |" as name only.
  std::string_view name_part = spec, api_part;
  if (auto cut = spec.rfind(SPEC_TRENNER); cut != std::string_view::npos) {
    name_part = spec.substr(0, cut);
    api_part = spec.substr(cut + SPEC_TRENNER.size());
  } else if (spec.starts_with("| ")) {  // " | API" after trimming lost its leading blank
    name_part = {};
    api_part = spec.substr(2);
  } else if (spec.ends_with(" |")) {
    name_part = spec.substr(0, spec.size() - 2);
  }
  name_part = trim(name_part);
  api_part = trim(api_part);
  const std::string name_lc = lower(name_part), api_lc = lower(api_part);

  // An empty name part matches every device, since an empty string is found in any name, so an
  // API-only spec picks the first device on that API.
  std::vector<const InputDevice*> candidates;
  for (const auto& d : devices)
    if (lower(d.name).find(name_lc) != std::string::npos) candidates.push_back(&d);
  if (candidates.empty()) no_match(spec);

  // A host API that no candidate uses only causes a warning; the first name match in device order
  // is taken instead.
  if (!api_lc.empty()) {
    for (const auto* d : candidates)
      if (lower(d->hostapi) == api_lc) return d->index;
    const InputDevice& first = *candidates.front();
    logging::get_logger("recorder")
        .warning("Host-API '{}' für '{}' nicht gefunden, nehme '{}' über {}", api_part, name_part, first.name,
                 first.hostapi.empty() ? "unbekannt" : first.hostapi);
  }
  return candidates.front()->index;
}

std::optional<int> resolve_device(std::string_view spec) {
  // Blank specs and indices need no device list, so the enumeration, which takes a PortAudio
  // lease, is skipped for them.
  if (trim(spec).empty() || is_index(trim(spec))) return resolve_device(spec, {});
  return resolve_device(spec, list_input_devices_detailed());
}

void refresh_devices() {
  portaudio_input()->refresh();
}

// Caps the request at two channels: 6 gives 2, while 1, 0 or a negative count give 1.
int channels_to_request(int max_input_channels) {
  return max_input_channels >= 2 ? 2 : 1;
}

int device_channels(std::optional<int> device) {
  return portaudio_input()->channels(device);
}

std::string describe_device(std::optional<int> device) {
  return portaudio_input()->describe(device);
}

}  // namespace wortfang
