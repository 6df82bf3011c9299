// The test helpers that are the same on every system.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/test_support.h"

namespace wortfang::test {

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::filesystem::path source_dir() {
  return WORTFANG_SOURCE_DIR;
}
std::filesystem::path binary_dir() {
  return WORTFANG_BINARY_DIR;
}

static bool flag(const char* name) {
  const char* v = std::getenv(name);
  return v && std::string(v) == "1";
}
bool desktop_rig() {
  return flag("WORTFANG_RIG_DESKTOP") && std::getenv("DISPLAY");
}
bool audio_rig() {
  return flag("WORTFANG_RIG_AUDIO") && std::getenv("PULSE_SERVER");
}
std::string wayland_rig() {
  const char* socket = std::getenv("WORTFANG_RIG_WAYLAND");
  return socket ? socket : "";
}

}  // namespace wortfang::test
