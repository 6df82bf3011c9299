// UTF-8 decoding and encoding that never fails. Any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace wortfang {

// Code points of a UTF-8 text; every malformed byte sequence becomes one U+FFFD.
std::u32string utf8_decode(std::string_view text);
std::string utf8_encode(std::u32string_view text);
// The text as valid UTF-8 (malformed sequences replaced by U+FFFD).
std::string utf8_clean(std::string_view text);
// UTF-16 (what Windows' wide-character calls take) and back; malformed input becomes U+FFFD.
std::u16string utf16_from_utf8(std::string_view text);
std::string utf8_from_utf16(std::u16string_view text);
// A path from UTF-8 text. A plain std::string would be read in the ANSI code page on Windows.
std::filesystem::path path_from_utf8(std::string_view text);
// The path as UTF-8, for libraries that take file names as UTF-8 on every system (SQLite, libcurl).
std::string utf8_from_path(const std::filesystem::path& path);

}  // namespace wortfang
