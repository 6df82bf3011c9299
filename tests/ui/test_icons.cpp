#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <QImage>
#include <QImageReader>

#include "support/test_support.h"
#include "wortfang/ui/icons.h"

using namespace wortfang;
using namespace wortfang::icons;

namespace {

bool near(QRgb px, Rgb c, int tolerance = 2) {
  return std::abs(qRed(px) - c.r) <= tolerance && std::abs(qGreen(px) - c.g) <= tolerance &&
         std::abs(qBlue(px) - c.b) <= tolerance;
}

// Pixels of the marker box (47, 47)-(56, 56) with any coverage, and those in the state's colour.
struct BoxCount {
  int covered = 0;
  int opaque_in_colour = 0;
};
BoxCount marker_box(const QImage& img, Rgb colour) {
  BoxCount n;
  for (int y = 47; y <= 56; ++y)
    for (int x = 47; x <= 56; ++x) {
      QRgb px = img.pixel(x, y);
      if (qAlpha(px) > 0) ++n.covered;
      if (qAlpha(px) == 255 && near(px, colour)) ++n.opaque_in_colour;
    }
  return n;
}

Rgb colour_of(std::string_view state) {
  for (const auto& c : COLORS)
    if (c.state == state) return c.color;
  return COLORS[0].color;
}

}  // namespace

TEST(StateIcons, EveryStateDrawsItsMicrophoneAndMarker) {
  struct Case {
    const char* state;
    int min_marker;  // pixels fully in colour inside the marker box
  };
  // Circle, square, triangle and cross cover different parts of the 10 x 10 box.
  const Case cases[] = {{"recording", 45}, {"transcribing", 100}, {"loading", 28}, {"error", 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    IconImage img = state_icon(c.state);
    ASSERT_EQ(img->size(), QSize(SIZE, SIZE));
    EXPECT_TRUE(img->hasAlphaChannel());
    Rgb colour = colour_of(c.state);
    EXPECT_TRUE(near(img->pixel(32, 20), colour)) << "capsule";
    EXPECT_EQ(qAlpha(img->pixel(32, 20)), 255);
    EXPECT_TRUE(near(img->pixel(32, 50), colour)) << "stem";
    EXPECT_TRUE(near(img->pixel(30, 55), colour)) << "base";
    EXPECT_TRUE(near(img->pixel(17, 36), colour)) << "holder, left side";
    EXPECT_EQ(qAlpha(img->pixel(32, 40)), 0) << "gap between capsule and holder";
    EXPECT_EQ(qAlpha(img->pixel(2, 2)), 0) << "background";
    EXPECT_GE(marker_box(*img, colour).opaque_in_colour, c.min_marker);
  }
}

TEST(StateIcons, IdleHasNoMarkerAndUnknownStatesLookIdle) {
  IconImage idle = state_icon("idle");
  EXPECT_EQ(marker_box(*idle, colour_of("idle")).covered, 0);
  EXPECT_TRUE(near(idle->pixel(32, 20), colour_of("idle")));
  for (const char* other : {"no_model", "", "Recording"}) {
    SCOPED_TRACE(other);
    IconImage img = state_icon(other);
    EXPECT_EQ(marker_box(*img, colour_of("idle")).covered, 0);
    EXPECT_EQ(*img, *idle);
  }
}

TEST(StateIcons, MarkerShapesDiffer) {
  // The triangle points up: its top row is narrow, its bottom row full; the square is full at both.
  auto row_cover = [](const QImage& img, int y) {
    int n = 0;
    for (int x = 47; x <= 56; ++x) n += qAlpha(img.pixel(x, y)) > 128;
    return n;
  };
  IconImage tri = state_icon("loading");
  IconImage square = state_icon("transcribing");
  EXPECT_LE(row_cover(*tri, 47), 3);
  EXPECT_GE(row_cover(*tri, 56), 9);
  EXPECT_EQ(row_cover(*square, 47), 10);
  EXPECT_EQ(row_cover(*square, 56), 10);
  // The cross has its centre covered but the middle of each edge free.
  IconImage cross = state_icon("error");
  EXPECT_EQ(qAlpha(cross->pixel(51, 51)), 255);
  EXPECT_EQ(qAlpha(cross->pixel(51, 47)), 0);
  EXPECT_EQ(qAlpha(cross->pixel(47, 51)), 0);
}

TEST(IconCaches, SameKeyGivesSameObject) {
  EXPECT_EQ(state_icon("recording").get(), state_icon("recording").get());
  EXPECT_NE(state_icon("recording").get(), state_icon("idle").get());
  EXPECT_EQ(app_icon(20).get(), app_icon(20).get());
}

TEST(IconCaches, StateCacheDropsTheLeastRecentlyUsedBeyondEight) {
  // Held here, so an evicted image stays alive and its address cannot be reused.
  std::vector<IconImage> first;
  for (int i = 0; i < STATE_ICON_CACHE; ++i) first.push_back(state_icon("lru-" + std::to_string(i)));
  // Touch lru-0, then one more state pushes out lru-1, the oldest untouched one.
  EXPECT_EQ(state_icon("lru-0"), first[0]);
  state_icon("lru-8");
  EXPECT_EQ(state_icon("lru-0"), first[0]);
  EXPECT_EQ(state_icon("lru-2"), first[2]);
  EXPECT_NE(state_icon("lru-1"), first[1]);
}

TEST(IconCaches, AppCacheHoldsFourSizes) {
  IconImage s17 = app_icon(17);  // held so that its address cannot be reused
  for (int s : {18, 19, 21}) app_icon(s);
  EXPECT_EQ(app_icon(17).get(), s17.get()) << "four sizes fit";
  app_icon(22);
  app_icon(23);
  app_icon(24);
  app_icon(25);
  EXPECT_NE(app_icon(17).get(), s17.get()) << "pushed out by four newer sizes";
}

TEST(AppIcon, SmallIconIsDrawnLargeAndHasTransparentCorners) {
  IconImage img = app_icon(16);
  ASSERT_EQ(img->size(), QSize(16, 16));
  for (QPoint corner : {QPoint(0, 0), QPoint(15, 0), QPoint(0, 15), QPoint(15, 15)})
    EXPECT_EQ(qAlpha(img->pixel(corner)), 0) << corner.x() << "," << corner.y();
  EXPECT_EQ(qAlpha(img->pixel(8, 1)), 255) << "edge middle is inside the rounded square";
  EXPECT_EQ(qAlpha(img->pixel(1, 8)), 255);
}

TEST(AppIcon, LargeIconGeometryAndColours) {
  IconImage img = app_icon(256);
  ASSERT_EQ(img->size(), QSize(256, 256));
  // Corner radius 225 at 4x is 56 px here: the corner pixel and the diagonal near it are cut off.
  EXPECT_EQ(qAlpha(img->pixel(0, 0)), 0);
  EXPECT_EQ(qAlpha(img->pixel(10, 10)), 0);
  EXPECT_EQ(qAlpha(img->pixel(20, 20)), 255);
  // Gradient from top to bottom along the left edge region (no foreground there).
  EXPECT_TRUE(near(img->pixel(128, 4), APP_BG_TOP, 1));
  EXPECT_TRUE(near(img->pixel(128, 251), APP_BG_BOTTOM, 1));
  EXPECT_TRUE(near(img->pixel(30, 128), {36, 44, 60}, 1)) << "half way down";
  // Microphone capsule and stem in the foreground colour, the middle wave in the accent colour.
  EXPECT_TRUE(near(img->pixel(128, 90), APP_FG, 1));
  EXPECT_TRUE(near(img->pixel(128, 202), APP_FG, 1));
  EXPECT_TRUE(near(img->pixel(194, 99), APP_ACCENT, 2));
  EXPECT_TRUE(near(img->pixel(172, 99), APP_ACCENT, 2));
  // Between the capsule (ends at x = 160) and the first wave (from x = 167) lies background.
  EXPECT_FALSE(near(img->pixel(163, 99), APP_ACCENT, 20));
  EXPECT_FALSE(near(img->pixel(163, 99), APP_FG, 20));
  // The waves lie only to the right of the capsule.
  EXPECT_FALSE(near(img->pixel(128 - 66, 99), APP_ACCENT, 40));
}

TEST(AppIcon, BadSizesAreRefused) {
  EXPECT_THROW(app_icon(0), IconError);
  EXPECT_THROW(app_icon(-3), IconError);
  EXPECT_THROW(app_icon(MAX_APP_ICON + 1), IconError);
}

TEST(Lanczos, UniformAreasStayUniformAndTransparencyDoesNotBleed) {
  QImage src(64, 64, QImage::Format_ARGB32);
  src.fill(qRgba(200, 100, 50, 255));
  for (int y = 0; y < 64; ++y)
    for (int x = 32; x < 64; ++x) src.setPixel(x, y, qRgba(255, 255, 255, 0));
  for (QSize out : {QSize(16, 16), QSize(48, 48), QSize(24, 10)}) {
    QImage r = lanczos_resize(src, out.width(), out.height());
    ASSERT_EQ(r.size(), out);
    EXPECT_EQ(r.format(), QImage::Format_ARGB32);
    QRgb left = r.pixel(0, out.height() / 2);
    EXPECT_EQ(qAlpha(left), 255);
    EXPECT_TRUE(near(left, {200, 100, 50}, 1));
    EXPECT_EQ(qAlpha(r.pixel(out.width() - 1, 0)), 0);
    // Next to the edge the colour is still the opaque half's, only less covering.
    QRgb edge = r.pixel(out.width() / 2, out.height() / 2);
    if (qAlpha(edge) > 40) {
      EXPECT_TRUE(near(edge, {200, 100, 50}, 8)) << qAlpha(edge);
    }
  }
  EXPECT_THROW(lanczos_resize(src, 0, 5), IconError);
}

namespace {
struct IcoEntry {
  int width, height;
  QImage image;
};
std::vector<IcoEntry> read_ico(const std::string& bytes) {
  auto u16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes.at(at))) |
           static_cast<unsigned>(static_cast<unsigned char>(bytes.at(at + 1))) << 8;
  };
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  std::vector<IcoEntry> out;
  EXPECT_EQ(u16(0), 0u);
  EXPECT_EQ(u16(2), 1u);
  unsigned count = u16(4);
  for (unsigned i = 0; i < count; ++i) {
    std::size_t e = 6 + 16 * i;
    int w = static_cast<unsigned char>(bytes.at(e)), h = static_cast<unsigned char>(bytes.at(e + 1));
    EXPECT_EQ(u16(e + 6), 32u) << "bits per pixel";
    unsigned size = u32(e + 8), offset = u32(e + 12);
    QImage img = QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()) + offset, static_cast<int>(size), "PNG");
    out.push_back({w == 0 ? 256 : w, h == 0 ? 256 : h, img});
  }
  return out;
}
}  // namespace

TEST(IconFiles, AppIconFileHoldsSevenSizes) {
  test::TempDir dir;
  auto path = dir / "wortfang.ico";
  save_app_ico(path);
  EXPECT_FALSE(std::filesystem::exists(dir / "wortfang.ico.tmp"));
  auto entries = read_ico(test::read_file(path));
  ASSERT_EQ(entries.size(), APP_ICON_SIZES.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(APP_ICON_SIZES[i]);
    EXPECT_EQ(entries[i].width, APP_ICON_SIZES[i]);
    EXPECT_EQ(entries[i].height, APP_ICON_SIZES[i]);
    ASSERT_FALSE(entries[i].image.isNull());
    EXPECT_EQ(entries[i].image.size(), QSize(APP_ICON_SIZES[i], APP_ICON_SIZES[i]));
    // The filter reaches a little into the rounded square at strong reductions.
    EXPECT_LE(qAlpha(entries[i].image.pixel(0, 0)), 8);
  }
  // Qt's own ICO reader agrees on the number of images.
  QImageReader reader(QString::fromStdString(path.string()));
  if (reader.canRead()) {
    EXPECT_EQ(reader.imageCount(), 7);
  }
}

TEST(IconFiles, StateIconFileHoldsFourSizesOfTheIdleIcon) {
  test::TempDir dir;
  auto path = dir / "idle.ico";
  save_ico(path);
  auto entries = read_ico(test::read_file(path));
  ASSERT_EQ(entries.size(), 4u);
  const int sizes[] = {16, 32, 48, 64};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(entries[i].image.size(), QSize(sizes[i], sizes[i]));
  }
  EXPECT_EQ(entries[3].image.convertToFormat(QImage::Format_ARGB32), *state_icon("idle"));
}

TEST(IconFiles, UnwritablePlaceGivesGermanErrorAndLeavesNothing) {
  test::TempDir dir;
  auto path = dir / "fehlt" / "x.ico";
  try {
    save_ico(path);
    FAIL() << "no error";
  } catch (const IconError& e) {
    EXPECT_NE(std::string(e.what()).find("konnte nicht geschrieben werden"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  QImage too_big(300, 300, QImage::Format_ARGB32);
  too_big.fill(0);
  EXPECT_THROW(write_ico(dir / "big.ico", {too_big}), IconError);
  EXPECT_FALSE(std::filesystem::exists(dir / "big.ico"));
}
