#include "wortfang/platform/folders.h"

#include <cstdlib>

namespace wortfang::platform {

std::filesystem::path user_data_folder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (!xdg || !*xdg) return {};
  std::filesystem::path p(xdg);
  return p.is_absolute() ? p : std::filesystem::path();
}

}  // namespace wortfang::platform
