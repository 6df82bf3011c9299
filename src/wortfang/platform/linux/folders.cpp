#include "wortfang/platform/folders.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace wortfang::platform {

std::filesystem::path user_data_folder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (!xdg || !*xdg) return {};
  std::filesystem::path p(xdg);
  return p.is_absolute() ? p : std::filesystem::path();
}

namespace {

std::filesystem::path env_path(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return {};
  std::filesystem::path p(value);
  return p.is_absolute() ? p : std::filesystem::path();
}

// The value of XDG_DOWNLOAD_DIR in the user-dirs file, as xdg-user-dirs writes it: a quoted absolute
// path or one starting "$HOME/". Anything else counts as not set.
std::filesystem::path user_dirs_download(const std::filesystem::path& file,
                                         const std::filesystem::path& home) {
  std::ifstream in(file);
  std::string line;
  std::filesystem::path found;
  const std::string key = "XDG_DOWNLOAD_DIR=";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    if ((value == "$HOME" || value == "$HOME/") && !home.empty())
      found = home;
    else if (value.rfind("$HOME/", 0) == 0 && !home.empty())
      found = home / value.substr(6);
    else if (!value.empty() && value.front() == '/')
      found = value;
  }
  return found;
}

}  // namespace

std::filesystem::path downloads_folder() {
  const std::filesystem::path home = env_path("HOME");
  std::filesystem::path config = env_path("XDG_CONFIG_HOME");
  if (config.empty() && !home.empty()) config = home / ".config";
  if (!config.empty()) {
    std::filesystem::path named = user_dirs_download(config / "user-dirs.dirs", home);
    // xdg-user-dirs points a folder it gave up on at the home folder itself.
    if (!named.empty() && named != home) return named;
  }
  return home.empty() ? std::filesystem::path() : home / "Downloads";
}

}  // namespace wortfang::platform
