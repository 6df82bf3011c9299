// Single-instance guard. Main thread (any thread is safe).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace wortfang::platform {

struct InstanceLock {
  enum class Status {
    acquired,  // this process may run
    taken,     // another live process holds the lock
    unsafe,    // the lock's folder belongs to someone else or others may write to it
  };
  Status status = Status::acquired;
  // For `unsafe`: what is wrong, in German, naming the folder (no final full stop).
  std::string problem;
};

// Takes the process-wide lock named `name` and keeps it until the process ends. A guard that cannot
// be set up for an innocent reason (no space, no /tmp) answers `acquired`: that never prevents a
// start. A folder that someone else could have prepared answers `unsafe` instead, since running
// unguarded there would let another user switch the protection off.
// Where the lock's place depends on the environment (XDG_RUNTIME_DIR), a second lock of the same
// name in `data_folder` (when given) stops a start without the session's variables from running
// beside one with them on the same data; where it does not, the folder is not needed.
InstanceLock acquire_single_instance(std::string_view name, const std::filesystem::path& data_folder = {});

// Where the lock for `name` lives: a file in $XDG_RUNTIME_DIR when that folder is ours, no symlink
// and not writable by group or others; else in /tmp/wortfang-<uid>. The file's name is made of the
// safe characters of `name`.
std::filesystem::path single_instance_lock_path(std::string_view name);

namespace detail {
// The same with the fallback folder placed under `tmp_base` instead of /tmp.
InstanceLock acquire_single_instance_under(std::string_view name, const std::filesystem::path& tmp_base,
                                           const std::filesystem::path& data_folder = {});
std::filesystem::path single_instance_lock_path_under(std::string_view name,
                                                      const std::filesystem::path& tmp_base);
}  // namespace detail

}  // namespace wortfang::platform
