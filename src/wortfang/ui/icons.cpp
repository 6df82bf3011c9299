/*
 * Paints the tray icons for the dictation states and the application icon with QPainter, shrinks
 * images with a Lanczos filter and writes ICO files that embed PNG data. The application icon is
 * drawn at four times its size on a 256-unit design grid and then filtered down. Both kinds of
 * icon are kept in process-wide LRU caches, each guarded by its own mutex. The save functions take
 * their images from those caches.
 */
#include "wortfang/ui/icons.h"

#include "wortfang/base/atomic_file.h"
#include "wortfang/base/logging_setup.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <numbers>
#include <string>
#include <system_error>

#include <QBuffer>
#include <QPainter>
#include <QPainterPath>

#include <fmt/format.h>

namespace wortfang::icons {
namespace {

// Least-recently-used cache of shared images; concurrent callers may draw the same image twice,
// the first one stored wins.
template <class Key>
class LruCache {
 public:
  explicit LruCache(std::size_t limit) : limit_(limit) {}

  // The lock is released while drawing, so a slow draw does not stall callers asking for other
  // keys. The second lookup under the lock drops an image that a racing caller drew and stored
  // first, so every caller gets the stored image. If draw throws, nothing is stored.
  template <class Draw>
  IconImage get(const Key& key, Draw&& draw) {
    {
      std::lock_guard lock(mutex_);
      if (auto hit = find_locked(key)) return hit;
    }
    auto made = std::make_shared<const QImage>(draw());
    std::lock_guard lock(mutex_);
    if (auto hit = find_locked(key)) return hit;
    order_.push_front(key);
    entries_[key] = {made, order_.begin()};
    // The new key sits at the front, so the back holds the least recently used key. With limit 2
    // and keys A then B stored, adding C evicts A, unless A was read after B was stored.
    if (entries_.size() > limit_) {
      entries_.erase(order_.back());
      order_.pop_back();
    }
    return made;
  }

 private:
  IconImage find_locked(const Key& key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    // A hit moves its key to the front. splice keeps the list nodes, so the iterators stored in
    // entries_ stay valid.
    order_.splice(order_.begin(), order_, it->second.second);
    return it->second.first;
  }

  std::size_t limit_;
  std::mutex mutex_;
  std::list<Key> order_;
  std::map<Key, std::pair<IconImage, typename std::list<Key>::iterator>> entries_;
};

QColor qcolor(Rgb c) { return QColor(c.r, c.g, c.b); }

// The drawing conventions: a pixel (x, y) is the unit square at (x, y); boxes include both corner
// pixels; coordinates of the design grid are scaled by m.
QRectF box(double x0, double y0, double x1, double y1, double m = 1.0) {
  // The +1 makes both corner pixels part of the box: box(23, 8, 41, 38) is 19 by 31 pixels
  // starting at (23, 8). The scale m applies to the corners, never to the extra pixel.
  return QRectF(x0 * m, y0 * m, (x1 - x0) * m + 1.0, (y1 - y0) * m + 1.0);
}

// A line of the given width centred between the two end pixels, covering both of them.
void line(QPainter& p, QPointF a, QPointF b, double width, double m = 1.0) {
  // The end pixels are moved to their centres, and each end is pushed out by half a pixel along
  // the line so that flat caps still cover both pixels. The stem from (32, 46) to (32, 54) becomes
  // a segment from (32.5, 46.0) to (32.5, 55.0), 4 wide, covering x 30.5 to 34.5.
  QPointF pa(a.x() * m + 0.5, a.y() * m + 0.5), pb(b.x() * m + 0.5, b.y() * m + 0.5);
  QPointF d = pb - pa;
  double len = std::hypot(d.x(), d.y());
  if (len > 0) {
    d *= 0.5 / len;
    pa -= d;
    pb += d;
  }
  // The pen takes the current brush colour, so callers must set the brush before drawing a line.
  QPen pen(p.brush().color(), width, Qt::SolidLine, Qt::FlatCap);
  p.save();
  p.setPen(pen);
  p.drawLine(pa, pb);
  p.restore();
}

// An arc lying inside its box, `width` pixels inwards from the box's ellipse. Angles in degrees,
// 0 at 3 o'clock, clockwise (y grows downwards).
void arc(QPainter& p, QRectF outer, double from, double to, double width) {
  // The stroke is centred on an ellipse inset by half the width, so its outer edge touches the
  // box. Qt counts angles counter-clockwise, hence the negated values. A sweep from 0 to 180 here
  // passes through 6 o'clock and draws the lower half of the box.
  double h = width / 2.0;
  QRectF mid = outer.adjusted(h, h, -h, -h);
  QPainterPath path;
  path.arcMoveTo(mid, -from);
  path.arcTo(mid, -from, -(to - from));
  p.save();
  p.setPen(QPen(p.brush().color(), width, Qt::SolidLine, Qt::FlatCap));
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
  p.restore();
}

const StateColor* find_state(std::string_view state) {
  for (const auto& s : COLORS)
    if (s.state == state) return &s;
  return nullptr;
}

QImage blank(int edge) {
  QImage img(edge, edge, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  return img;
}

// Lanczos kernel with three lobes. Near zero the quotient would be 0/0, so its limit of 1 is
// returned; from 3 outwards the kernel is zero.
double lanczos3(double x) {
  x = std::abs(x);
  if (x < 1e-9) return 1.0;
  if (x >= 3.0) return 0.0;
  double px = std::numbers::pi * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

struct Taps {
  int first = 0;
  std::vector<double> w;
};

// Normalised filter taps for each output position; the kernel widens with the reduction factor.
std::vector<Taps> taps_for(int in, int out) {
  double scale = static_cast<double>(in) / out;
  double stretch = std::max(scale, 1.0);
  double support = 3.0 * stretch;
  std::vector<Taps> all(out);
  for (int i = 0; i < out; ++i) {
    double centre = (i + 0.5) * scale;
    int lo = std::max(0, static_cast<int>(std::floor(centre - support)));
    int hi = std::min(in, static_cast<int>(std::ceil(centre + support)));
    Taps& t = all[i];
    t.first = lo;
    double sum = 0;
    for (int j = lo; j < hi; ++j) {
      double w = lanczos3((j + 0.5 - centre) / stretch);
      t.w.push_back(w);
      sum += w;
    }
    if (sum != 0)
      for (double& w : t.w) w /= sum;
  }
  return all;
}

// The upper bound is a parameter so that colour channels can be capped at the pixel's alpha.
std::uint8_t clamp_byte(double v, double hi = 255.0) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, hi)));
}

}  // namespace

// An unknown state is drawn in the colour of COLORS[0]. Because s is then empty, it gets no corner
// badge.
QImage draw_state_icon(std::string_view state) {
  const StateColor* known = find_state(state);
  const StateColor& sc = known ? *known : COLORS[0];
  QImage img = blank(SIZE);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QColor c = qcolor(sc.color);
  p.setPen(Qt::NoPen);
  p.setBrush(c);

  p.drawRoundedRect(box(23, 8, 41, 38), 9, 9);  // capsule
  arc(p, box(15, 22, 49, 48), 0, 180, 4);        // holder
  line(p, {32, 46}, {32, 54}, 4);                // stem
  line(p, {23, 55}, {41, 55}, 4);                // base

  const std::string_view s = known ? sc.state : std::string_view{};
  if (s == "recording") {
    p.drawEllipse(box(47, 47, 56, 56));
  } else if (s == "transcribing") {
    p.drawRect(box(47, 47, 56, 56));
  } else if (s == "loading") {
    // Filled with a one-pixel outline so that the corner pixels belong to the triangle.
    p.setPen(QPen(c, 1.0));
    const QPointF tri[3] = {{47.5, 56.5}, {56.5, 56.5}, {52.5, 47.5}};
    p.drawPolygon(tri, 3);
  } else if (s == "error") {
    line(p, {47, 47}, {56, 56}, 4);
    line(p, {47, 56}, {56, 47}, 4);
  }
  p.end();
  return img.convertToFormat(QImage::Format_ARGB32);
}

QImage draw_app_icon(int size) {
  if (size < 1 || size > MAX_APP_ICON)
    throw IconError(fmt::format("Ungültige Symbolgröße {} (erlaubt: 1 bis {} Pixel)", size, MAX_APP_ICON));
  // Drawing at four times the target and then filtering down smooths the shapes. m maps the
  // 256-unit design grid onto k pixels: size 64 gives k 256 and m 1.
  const int k = 4 * size;
  const double m = k / 256.0;

  QImage canvas(k, k, QImage::Format_ARGB32_Premultiplied);
  const double span = std::max(1, k - 1);
  for (int y = 0; y < k; ++y) {
    auto channel = [&](int top, int bottom) {
      // nearbyint rounds halves to even in the default rounding mode.
      return static_cast<int>(std::nearbyint(top + (bottom - top) * y / span));
    };
    // One colour per row: y 0 takes the top colour exactly, y k-1 the bottom colour exactly, and
    // the rows in between are interpolated and rounded.
    QRgb row = qRgb(channel(APP_BG_TOP.r, APP_BG_BOTTOM.r), channel(APP_BG_TOP.g, APP_BG_BOTTOM.g),
                    channel(APP_BG_TOP.b, APP_BG_BOTTOM.b));
    std::fill_n(reinterpret_cast<QRgb*>(canvas.scanLine(y)), k, row);
  }

  QImage mask = blank(k);
  {
    QPainter mp(&mask);
    mp.setRenderHint(QPainter::Antialiasing);
    mp.setPen(Qt::NoPen);
    mp.setBrush(Qt::white);
    const double r = std::floor(0.22 * k);
    mp.drawRoundedRect(box(0, 0, k - 1, k - 1), r, r);
  }

  QPainter p(&canvas);
  // DestinationIn keeps each canvas pixel only as far as the mask covers it, which cuts the
  // gradient to the rounded square. The composition mode is set back before the foreground is
  // painted.
  p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
  p.drawImage(0, 0, mask);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);

  p.setBrush(qcolor(APP_FG));
  const double fg = std::floor(13 * m);
  p.drawRoundedRect(box(97, 48, 159, 150, m), 31 * m, 31 * m);
  arc(p, box(72, 104, 184, 196, m), 0, 180, fg);
  line(p, {128, 190}, {128, 214}, fg, m);
  line(p, {95, 216}, {161, 216}, fg, m);

  p.setBrush(qcolor(APP_ACCENT));
  const int radii[3] = {48, 70, 92};
  const int widths[3] = {9, 8, 7};
  // Three nested arcs centred on the design point (128, 99), each spanning 42 degrees on either
  // side of 3 o'clock, thinner the further out they lie.
  for (int i = 0; i < 3; ++i) {
    int r = radii[i];
    arc(p, box(128 - r, 99 - r, 128 + r, 99 + r, m), -42, 42, std::floor(widths[i] * m));
  }
  p.end();
  return lanczos_resize(canvas, size, size);
}

QImage lanczos_resize(const QImage& source, int width, int height) {
  if (width < 1 || height < 1 || source.isNull())
    throw IconError(fmt::format("Ungültige Zielgröße {} x {} beim Verkleinern", width, height));
  // Filtering premultiplied values keeps the colour of fully transparent pixels from bleeding into
  // visible edges.
  const QImage src = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const int sw = src.width(), sh = src.height();
  const auto tx = taps_for(sw, width);
  const auto ty = taps_for(sh, height);

  // Horizontal pass into floats (4 channels, premultiplied), then vertical pass into bytes.
  std::vector<float> mid(static_cast<std::size_t>(sh) * width * 4);
  for (int y = 0; y < sh; ++y) {
    const QRgb* in = reinterpret_cast<const QRgb*>(src.constScanLine(y));
    float* out = &mid[static_cast<std::size_t>(y) * width * 4];
    for (int x = 0; x < width; ++x) {
      double a = 0, r = 0, g = 0, b = 0;
      const Taps& t = tx[x];
      for (std::size_t j = 0; j < t.w.size(); ++j) {
        QRgb px = in[t.first + j];
        double w = t.w[j];
        a += w * qAlpha(px);
        r += w * qRed(px);
        g += w * qGreen(px);
        b += w * qBlue(px);
      }
      out[x * 4 + 0] = static_cast<float>(a);
      out[x * 4 + 1] = static_cast<float>(r);
      out[x * 4 + 2] = static_cast<float>(g);
      out[x * 4 + 3] = static_cast<float>(b);
    }
  }
  QImage dst(width, height, QImage::Format_ARGB32_Premultiplied);
  std::vector<double> acc(static_cast<std::size_t>(width) * 4);
  for (int y = 0; y < height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0);
    const Taps& t = ty[y];
    for (std::size_t j = 0; j < t.w.size(); ++j) {
      const float* row = &mid[static_cast<std::size_t>(t.first + j) * width * 4];
      double w = t.w[j];
      for (int i = 0; i < width * 4; ++i) acc[i] += w * row[i];
    }
    QRgb* out = reinterpret_cast<QRgb*>(dst.scanLine(y));
    for (int x = 0; x < width; ++x) {
      std::uint8_t a = clamp_byte(acc[x * 4]);
      // Ringing may push a colour above its alpha, which premultiplied pixels cannot hold.
      out[x] = qRgba(clamp_byte(acc[x * 4 + 1], a), clamp_byte(acc[x * 4 + 2], a), clamp_byte(acc[x * 4 + 3], a), a);
    }
  }
  return dst.convertToFormat(QImage::Format_ARGB32);
}

IconImage state_icon(std::string_view state) {
  // Function-local statics are initialised only once, even when the first calls come from several
  // threads at the same time.
  static LruCache<std::string> cache(STATE_ICON_CACHE);
  return cache.get(std::string(state), [&] { return draw_state_icon(state); });
}

IconImage app_icon(int size) {
  static LruCache<int> cache(APP_ICON_CACHE);
  return cache.get(size, [&] { return draw_app_icon(size); });
}

void write_ico(const std::filesystem::path& path, const std::vector<QImage>& images) {
  auto fail = [&](const std::string& why) {
    return IconError(fmt::format("Symboldatei {} konnte nicht geschrieben werden: {}", path.string(), why));
  };
  // The image count must fit the header's two-byte field. Each image must fit the one-byte size
  // fields, where 256 is written as 0.
  if (images.empty() || images.size() > 0xFFFF) throw fail("keine oder zu viele Bilder");
  std::vector<QByteArray> pngs;
  for (const QImage& img : images) {
    if (img.isNull() || img.width() > 256 || img.height() > 256) throw fail("Bildgröße über 256 Pixel");
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    if (!img.convertToFormat(QImage::Format_ARGB32).save(&buf, "PNG")) throw fail("PNG-Kodierung fehlgeschlagen");
    pngs.push_back(bytes);
  }

  std::string out;
  auto u16 = [&](unsigned v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
  };
  auto u32 = [&](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  u16(0);  // reserved
  u16(1);  // type: icon
  u16(static_cast<unsigned>(images.size()));
  // Image data starts after the 6-byte header and one 16-byte directory entry per image. With four
  // images the first PNG starts at byte 70, and each later PNG follows the previous one's length.
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    out.push_back(static_cast<char>(images[i].width() >= 256 ? 0 : images[i].width()));
    out.push_back(static_cast<char>(images[i].height() >= 256 ? 0 : images[i].height()));
    out.push_back(0);  // palette size
    out.push_back(0);  // reserved
    u16(1);            // colour planes
    u16(32);           // bits per pixel
    u32(static_cast<std::uint32_t>(pngs[i].size()));
    u32(offset);
    offset += static_cast<std::uint32_t>(pngs[i].size());
  }
  for (const QByteArray& png : pngs) out.append(png.constData(), static_cast<std::size_t>(png.size()));

  try {
    replace_file_atomically(path, out);
  } catch (const std::filesystem::filesystem_error& e) {
    // File-system errors become an IconError that carries the German reason; other exceptions pass
    // through unchanged.
    throw fail(logging::german_reason(e.code()));
  }
}

void save_ico(const std::filesystem::path& path) {
  IconImage idle = state_icon("idle");
  std::vector<QImage> images;
  // The size equal to SIZE uses the cached image itself; the other sizes are filtered down from
  // it.
  for (int s : {16, 32, 48, 64}) images.push_back(s == SIZE ? *idle : lanczos_resize(*idle, s, s));
  write_ico(path, images);
}

void save_app_ico(const std::filesystem::path& path) {
  IconImage big = app_icon(256);
  std::vector<QImage> images;
  for (int s : APP_ICON_SIZES) images.push_back(s == 256 ? *big : lanczos_resize(*big, s, s));
  write_ico(path, images);
}

}  // namespace wortfang::icons
