#include "wortfang/platform/single_instance.h"

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "wortfang/platform/win32/win32_text.h"

namespace wortfang::platform {
namespace {

// Handles of acquired mutexes stay open for the life of the process; the system releases them
// when it ends.
std::mutex g_mutex;
std::vector<HANDLE> g_held;

}  // namespace

// The mutex's name is fixed for the whole session: no second lock beside the data is needed.
InstanceLock acquire_single_instance(std::string_view name, const std::filesystem::path&) {
  HANDLE h = CreateMutexW(nullptr, FALSE, win32::wide(name).c_str());
  // A guard that cannot be set up never prevents a start.
  if (!h) return {};
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    // Closed at once: the refused process may wait on a hidden message box, and an open handle
    // would keep the mutex alive and refuse every later start.
    CloseHandle(h);
    return {InstanceLock::Status::taken, {}};
  }
  std::lock_guard lock(g_mutex);
  g_held.push_back(h);
  return {};
}

}  // namespace wortfang::platform
