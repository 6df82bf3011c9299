// The control channel's named pipe on Windows, with the user it admits spelled out, so that the
// refusals on both ends can be shown where every process runs as the same user.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "wortfang/platform/control_channel.h"

namespace wortfang::platform::win32 {

// The user running this process, as a SID string ("S-1-5-21-…"); empty when it cannot be read.
std::string own_sid();

// send_control and listen_control, with `owner` (a SID string) as the one user whose processes
// count as ours at the other end.
ControlResult send_control_as(const std::filesystem::path& pipe, std::string_view command, double timeout_s,
                              const std::string& owner);
std::unique_ptr<ControlServer> listen_control_as(const std::filesystem::path& pipe, ControlHandler handler,
                                                 std::string* problem, const std::string& owner);

}  // namespace wortfang::platform::win32
