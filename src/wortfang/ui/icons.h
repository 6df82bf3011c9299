// Drawn state icons and application icon, their caches and icon-file writers. Any thread.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include <QImage>

#include "wortfang/base/error.h"

namespace wortfang::icons {

// Bad icon size or an icon file that cannot be written.
WORTFANG_ERROR_KIND(IconError);

struct Rgb {
  int r, g, b;
};

struct StateColor {
  std::string_view state;
  Rgb color;
};

// Edge length of the state icons.
inline constexpr int SIZE = 64;

inline constexpr std::array<StateColor, 5> COLORS{{
    {"idle", {110, 118, 129}},
    {"recording", {214, 48, 49}},
    {"transcribing", {225, 145, 20}},
    {"loading", {60, 130, 200}},
    {"error", {140, 20, 20}},
}};

inline constexpr Rgb APP_BG_TOP{46, 56, 76};
inline constexpr Rgb APP_BG_BOTTOM{26, 32, 44};
inline constexpr Rgb APP_FG{244, 246, 250};
inline constexpr Rgb APP_ACCENT{86, 162, 232};
inline constexpr std::array<int, 7> APP_ICON_SIZES{16, 24, 32, 48, 64, 128, 256};

inline constexpr int STATE_ICON_CACHE = 8;
inline constexpr int APP_ICON_CACHE = 4;
inline constexpr int MAX_APP_ICON = 1024;

// Shared, never to be changed by the caller: the same state or size gives the same object while cached.
using IconImage = std::shared_ptr<const QImage>;

// 64 x 64 ARGB image of a state; an unknown state gets the idle colour and no marker.
IconImage state_icon(std::string_view state);
// size x size ARGB image of the application icon (drawn at 4x, masked, Lanczos-scaled); size 1 to
// MAX_APP_ICON, else IconError.
IconImage app_icon(int size = 256);

// Uncached drawings behind the two functions above.
QImage draw_state_icon(std::string_view state);
QImage draw_app_icon(int size);

// Lanczos (a = 3) resampling of an image to width x height; works on premultiplied alpha so that
// transparent pixels do not bleed colour. The result is in Format_ARGB32 (straight alpha).
QImage lanczos_resize(const QImage& source, int width, int height);

// A Windows icon file holding the given images (PNG-encoded entries, each at most 256 pixels square),
// written to "<path>.tmp" and renamed into place. Throws IconError.
void write_ico(const std::filesystem::path& path, const std::vector<QImage>& images);

// The idle icon at 16, 32, 48 and 64 pixels.
void save_ico(const std::filesystem::path& path);
// The 256-pixel application icon scaled to every size of APP_ICON_SIZES.
void save_app_ico(const std::filesystem::path& path);

}  // namespace wortfang::icons
