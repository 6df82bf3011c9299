// Replacing a file we own in one step ("<name>.tmp", fsync, rename). Any thread; callers that
// share a target serialise their own writes.
#pragma once

#include <filesystem>
#include <string_view>

namespace wortfang {

// Writes `bytes` to "<target>.tmp", flushes it to the disk and renames it over `target`, so a
// crash leaves either the old or the new file. The folder must exist. Throws
// std::filesystem::filesystem_error naming the file and the system's reason.
void replace_file_atomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace wortfang
