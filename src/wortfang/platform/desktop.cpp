/*
 * Keeps the process-wide replacement desktop and the consent file path behind one mutex. desktop()
 * prefers the replacement and otherwise falls back to native_desktop().
 */
#include "wortfang/platform/desktop.h"

#include <mutex>

namespace wortfang::platform {
namespace {

std::mutex g_mutex;
std::shared_ptr<Desktop> g_replacement;
std::filesystem::path g_consent_file;

}  // namespace

std::shared_ptr<Desktop> desktop() {
  {
    std::lock_guard lock(g_mutex);
    // A copy of the pointer is returned, so a later set_desktop does not pull it away from a
    // caller already using it.
    if (g_replacement) return g_replacement;
  }
  return native_desktop();
}

void set_desktop(std::shared_ptr<Desktop> replacement) {
  std::lock_guard lock(g_mutex);
  g_replacement = std::move(replacement);
}

void set_input_consent_file(const std::filesystem::path& file) {
  std::lock_guard lock(g_mutex);
  g_consent_file = file;
}

std::filesystem::path input_consent_file() {
  std::lock_guard lock(g_mutex);
  return g_consent_file;
}

}  // namespace wortfang::platform
