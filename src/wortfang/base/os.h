// The few operating-system primitives the floor itself needs: private files and folders, durable
// writes, local time, thread names. Any thread. One implementation per operating system is compiled
// into this library (see base/CMakeLists.txt); everything else reaches the system through platform/.
#pragma once

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace wortfang::os {

// Opens `path` for appending, creating it readable and writable by its owner only; the handle is
// not inherited by child processes. Nothing (with errno set) when it cannot be opened.
std::FILE* open_private_append(const std::filesystem::path& path);

// Creates the empty file `path` readable by its owner only; fails when it exists already.
std::error_code create_private_file(const std::filesystem::path& path);

// Creates the one folder `path` readable by its owner only; an existing entry is no error.
std::error_code make_private_folder(const std::filesystem::path& path);

// The permission bits of the file `path` (following links), nothing when it cannot be asked.
std::optional<std::filesystem::perms> file_permissions(const std::filesystem::path& path);

// Writes `bytes` to `file` (created or truncated, then given `perms`) and flushes it to the disk
// before returning. Throws std::filesystem::filesystem_error naming the failed step and the file;
// a file it opened is removed then, one it could not open is left as it stands.
void write_durably(const std::filesystem::path& file, std::string_view bytes, std::filesystem::perms perms);

// Makes renames inside `folder` durable. A system or folder that cannot do so is no error.
void flush_folder(const std::filesystem::path& folder);

// Whether `ec` says the user's disk quota is used up.
bool is_quota_exceeded(const std::error_code& ec);

// Whether the standard error stream is a terminal.
bool stderr_is_terminal();
// Whether the standard output stream is a terminal (a pipe or file is not).
bool stdout_is_terminal();

// Local calendar time of `t`; the current one with its milliseconds.
std::tm local_time(std::time_t t);
struct Now {
  std::tm local{};
  int millisecond = 0;
};
Now now();

// Names the calling thread for the system's tools; longer names are cut to what the system takes
// (15 bytes on Linux). A system without thread names ignores it.
void set_thread_name(std::string_view name);
// The calling thread's name as the system knows it; empty when it has none or cannot tell.
std::string thread_name();
// Whether the calling thread is the process's first thread; false where the system cannot tell.
bool is_main_thread();

}  // namespace wortfang::os
