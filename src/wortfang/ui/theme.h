// Window theme, fonts, named styles, program icon and the shared layout blocks. GUI thread only
// (Bild handles may be copied and dropped on any thread).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QFont>
#include <QPixmap>
#include <QPointer>
#include <QScrollArea>
#include <QStringList>

class QFrame;
class QImage;
class QPushButton;
class QVBoxLayout;

namespace wortfang::theme {

inline constexpr const char* SCHRIFT = "Segoe UI";
inline constexpr int GROESSE = 10;
inline constexpr const char* AKZENT = "#56a2e8";
inline constexpr const char* NEBENTEXT = "#5a6676";
inline constexpr const char* KARTE = "#eef2f7";
inline constexpr int PADDING = 12;
inline constexpr const char* FIXED_FONT = "Consolas";

// Widgets take a named style ("Heading", "Title", "Subtle", "Claim", "Card", "Dot", "Accent",
// "Klapp") through this dynamic property, which the application style sheet selects on.
inline constexpr const char* STIL_PROPERTY = "stil";

// Style names to try, best first: Windows' own styles there, elsewhere the style the platform
// chose for itself; Fusion last everywhere.
std::vector<std::string> style_candidates();
// The first candidate found in `available` (compared case-insensitively), if any.
std::optional<std::string> choose_style(const std::vector<std::string>& candidates, const QStringList& available);

// Sets the application identity (desktop file name, WM_CLASS) before the first window exists.
void set_app_id();
// Installs Qt's own German texts (context menus of text fields, standard buttons of message boxes).
// Returns false when the translation files are not installed; the program then shows Qt's English.
bool install_german_qt_texts();
// Chooses the style, sets the fonts and the named styles for the whole application; returns the
// name of the style in use (lower case, e.g. "fusion").
std::string apply();

// SCHRIFT at GROESSE points when installed, else the desktop's UI font at GROESSE points.
QFont ui_font();
// FIXED_FONT at GROESSE points when installed, else the desktop's fixed-width font.
QFont fixed_font();
// The application style sheet for the named styles, written for the given font family.
QString style_sheet(const QString& family);

// Gives a widget one of the named styles and re-polishes it.
void apply_style(QWidget* widget, std::string_view name);

// A toolkit image owned by the registry. Handles may outlive the registry entry: after
// bilder_freigeben the handle is empty and its destruction touches nothing.
class Bild {
 public:
  Bild() = default;
  // Null once released.
  const QPixmap* pixmap() const;
  explicit operator bool() const { return pixmap() != nullptr; }

  struct Slot;  // the registry's entry

 private:
  friend Bild bild(const QImage& image);
  std::shared_ptr<Slot> slot_;
};

// Makes a pixmap of a drawn image and registers it.
Bild bild(const QImage& image);
// Releases every registered image, last first, and empties the registry.
void bilder_freigeben();
std::size_t image_count();

// Sets the application icon (16, 32, 64 px) on this window and as the default for later windows.
void set_window_icon(QWidget* window);

// A frame in style Card with a vertical layout of PADDING on every side.
QFrame* card(QWidget* parent);

// A collapsible group. `inner` carries a vertical layout (margins 18/6/0/10) for the caller's
// controls; it is in the outer frame's layout only while the group is open.
struct Klappgruppe {
  QFrame* outer = nullptr;
  QPushButton* header = nullptr;
  QWidget* inner = nullptr;
  std::function<void()> toggle;
  std::function<bool()> offen;
};
// The outer frame is appended to the parent's layout when the parent has one.
Klappgruppe klappgruppe(QWidget* parent, const QString& title, bool offen = false);

// A vertically scrollable area whose inner frame always spans the visible width, keeps the largest
// height it ever needed, and takes the mouse wheel while the pointer is inside it.
class Scrollbereich : public QScrollArea {
 public:
  Scrollbereich(QWidget* parent, int padding);
  ~Scrollbereich() override;
  QWidget* inner() const { return inner_; }
  int high_water() const { return high_water_; }
  // The wheel handler: scrolls by -delta/120 units (truncated) unless everything is visible;
  // returns the units scrolled.
  int wheel(int delta);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fit_();
  void bind_wheel_(bool on);

  QWidget* inner_ = nullptr;
  int high_water_ = 0;
  bool wheel_bound_ = false;
  bool fitting_ = false;
};
// The area is appended (stretching) to the parent's layout when the parent has one.
Scrollbereich* scrollbereich(QWidget* parent, int padding = PADDING);

}  // namespace wortfang::theme
