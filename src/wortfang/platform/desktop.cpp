#include "wortfang/platform/desktop.h"

#include <mutex>

namespace wortfang::platform {
namespace {

std::mutex g_mutex;
std::shared_ptr<Desktop> g_replacement;

}  // namespace

std::shared_ptr<Desktop> desktop() {
  {
    std::lock_guard lock(g_mutex);
    if (g_replacement) return g_replacement;
  }
  return native_desktop();
}

void set_desktop(std::shared_ptr<Desktop> replacement) {
  std::lock_guard lock(g_mutex);
  g_replacement = std::move(replacement);
}

}  // namespace wortfang::platform
