// Capture devices: listing, the device spec text, resolution, refresh, channel choice. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "wortfang/base/error.h"

namespace wortfang {

// A failure of the recorder; the message is a complete German sentence for the user.
WORTFANG_ERROR_KIND(RecorderError);

// One capture device as PortAudio counts it.
struct InputDevice {
  int index = 0;
  std::string name;
  int channels = 1;     // largest number of input channels, at least 1
  std::string hostapi;  // empty when it cannot be read
  bool operator==(const InputDevice&) const = default;
};

inline constexpr std::string_view SPEC_TRENNER = " | ";

// Every device with at least one input channel, in index order, one entry per host API.
std::vector<InputDevice> list_input_devices_detailed();
std::vector<std::tuple<int, std::string, int>> list_input_devices();

// The index of PortAudio's default input device; nothing when there is none.
std::optional<int> default_input_device();

// "{name} | {hostapi}", the text stored in audio.device.
std::string device_spec(const InputDevice& device);

// Empty spec: nothing (the default device). Digits: that index. Otherwise name part and host-API
// part matched against the list. Throws RecorderError when no device matches.
std::optional<int> resolve_device(std::string_view spec, const std::vector<InputDevice>& devices);
std::optional<int> resolve_device(std::string_view spec);

// Makes PortAudio enumerate the devices afresh (terminate + initialise). Throws AudioLayerError.
void refresh_devices();

// 2 when the device offers two or more input channels, else 1.
int channels_to_request(int max_input_channels);
int device_channels(std::optional<int> device);

// "Standard", the index, or "{index} '{name}' über {hostapi}".
std::string describe_device(std::optional<int> device);

}  // namespace wortfang
