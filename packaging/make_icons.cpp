// Build tool: writes the application icon as <out>/<N>x<N>/apps/<name>.png for every size the icons
// unit draws, so the icon theme carries the same drawing as the tray; with --ico, one multi-size
// Windows icon file of the same drawing (the Windows build cannot run its own tools).
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "wortfang/ui/icons.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--ico") {
    try {
      wortfang::icons::save_app_ico(argv[2]);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUT_DIR ICON_NAME\n       %s --ico FILE.ico\n", argv[0], argv[0]);
    return 2;
  }
  const std::filesystem::path out = argv[1];
  for (int size : wortfang::icons::APP_ICON_SIZES) {
    const auto dir = out / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
    std::filesystem::create_directories(dir);
    const auto file = dir / (std::string(argv[2]) + ".png");
    if (!wortfang::icons::app_icon(size)->save(QString::fromStdString(file.string()), "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", file.c_str());
      return 1;
    }
  }
  return 0;
}
