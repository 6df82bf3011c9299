// Replacing a file we own in one step ("<name>.tmp", fsync, rename). Any thread; callers that
// share a target serialise their own writes.
#pragma once

#include <filesystem>
#include <string_view>

namespace wortfang {

// Writes `bytes` to "<target>.tmp", flushes it to the disk and renames it over `target`, so a
// crash leaves either the old or the new file. A new file is readable by its owner only; a replaced
// one keeps its permissions. The folder must exist. Throws std::filesystem::filesystem_error naming
// the file and the system's reason; the ".tmp" file is gone then.
void replace_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// Keeps the file `target` beside it as "<name>.<label>-YYYYMMDD-HHMMSS" (local time; "-2", "-3", ...
// appended when that name is taken), so that what stands there survives the next replacement. A file
// we may not read gets a second name (a hard link) instead of a copy. Returns the name kept; throws
// std::filesystem::filesystem_error.
std::filesystem::path keep_beside(const std::filesystem::path& target, std::string_view label);

}  // namespace wortfang
