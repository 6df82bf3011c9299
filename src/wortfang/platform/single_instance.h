// Single-instance guard. Main thread (any thread is safe).
#pragma once

#include <filesystem>
#include <string_view>

namespace wortfang::platform {

// Takes the process-wide lock named `name` and keeps it until the process ends. True when this
// process may run; false when another live process holds it. A guard that cannot be set up at all
// answers true: it never prevents a start.
bool acquire_single_instance(std::string_view name);

// Where the lock for `name` lives: a file in $XDG_RUNTIME_DIR, else in /tmp/wortfang-<uid>, its
// name made of the safe characters of `name`.
std::filesystem::path single_instance_lock_path(std::string_view name);

}  // namespace wortfang::platform
