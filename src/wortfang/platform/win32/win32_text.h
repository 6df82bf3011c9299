// Helpers shared by the Win32 side of the seams: UTF-8 <-> UTF-16 and the system's error texts.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace wortfang::platform::win32 {

std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
// The system's message for an error number (GetLastError()), without the trailing line break.
std::string error_text(DWORD code);

}  // namespace wortfang::platform::win32
