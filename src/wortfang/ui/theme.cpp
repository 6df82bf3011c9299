/*
 * Sets the application's look and builds its shared widget blocks. apply picks a widget style
 * through style_candidates and choose_style, sets the UI font and installs a style sheet whose
 * rules match the STIL_PROPERTY dynamic property, which apply_style sets on single widgets. Images
 * made by bild sit in a mutex-guarded registry of shared slots, so handles stay usable while
 * bilder_freigeben drops the pixmaps on the GUI thread. klappgruppe keeps its open flag in shared
 * state that its returned functions capture. Scrollbereich sizes an inner widget to the viewport
 * and, while the pointer is over it, takes wheel events through an application-wide event filter.
 */
#include "wortfang/ui/theme.h"

#include <mutex>

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QIcon>
#include <QImage>
#include <QLibraryInfo>
#include <QLocale>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTranslator>
#include <QWheelEvent>

#include "wortfang/base/logging_setup.h"
#include "wortfang/base/version.h"
#include "wortfang/platform/widget_style.h"
#include "wortfang/ui/icons.h"

namespace wortfang::theme {
namespace {

const logging::Logger& log() {
  static const logging::Logger logger = logging::get_logger("theme");
  return logger;
}

// Takes the font by value and sets the family only when one is given, so the system-font fallbacks
// keep their own family; the size is always forced to GROESSE points.
QFont sized(QFont font, const QString& family) {
  if (!family.isEmpty()) font.setFamily(family);
  font.setPointSize(GROESSE);
  return font;
}

// Exact family name looked up in the font database; a family not listed there sends the caller to
// the desktop font.
bool installed(const char* family) { return QFontDatabase::families().contains(QString::fromUtf8(family)); }

// Box layouts get the stretch factor, any other layout a plain addWidget; with no parent or no
// layout nothing is added and the caller must place the widget itself.
void add_to_parent_layout(QWidget* parent, QWidget* child, int stretch) {
  if (!parent) return;
  if (auto* box = qobject_cast<QBoxLayout*>(parent->layout()))
    box->addWidget(child, stretch);
  else if (parent->layout())
    parent->layout()->addWidget(child);
}

}  // namespace

std::vector<std::string> style_candidates() {
  // A non-empty platform list wins outright and the desktop style is never asked.
  if (auto fixed = platform::native_widget_styles(); !fixed.empty()) return fixed;
  // The style Qt picked from the desktop before we changed anything; "windows" there is only the
  // portable fallback look and would be worse than Fusion.
  static const std::string native = [] {
    // Runs once, on the first call, so later calls still see the desktop's style after apply has
    // replaced it.
    QStyle* s = QApplication::style();
    return s ? s->name().toLower().toStdString() : std::string();
  }();
  // Example: a desktop style "breeze" gives {"breeze", "fusion"}; an empty name, "windows" or
  // "fusion" gives only {"fusion"}, so Fusion is never listed twice.
  if (native.empty() || native == "windows" || native == "fusion") return {"fusion"};
  return {native, "fusion"};
}

std::optional<std::string> choose_style(const std::vector<std::string>& candidates, const QStringList& available) {
  // Candidate order decides, not the order of `available`, and the returned name keeps the
  // candidate's own spelling even when the match differed only in case.
  for (const auto& c : candidates)
    if (available.contains(QString::fromStdString(c), Qt::CaseInsensitive)) return c;
  return std::nullopt;
}

bool install_german_qt_texts() {
  // Lives as long as the application: Qt keeps a pointer to it.
  static QTranslator* translator = nullptr;
  // After one success later calls return true without loading again; after a failure the pointer
  // stays null, so the next call tries again.
  if (translator) return true;
  // Parented to the application object, which deletes it when the application goes.
  auto* t = new QTranslator(QCoreApplication::instance());
  // The file name is built from "qtbase", the "_" prefix and the German locale, and is searched in
  // Qt's translations directory.
  if (!t->load(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("qtbase"), QStringLiteral("_"),
               QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    log().info("Qt-Übersetzungen (qtbase_de) nicht gefunden - Standardtexte von Qt bleiben englisch");
    // The failed translator is deleted at once, so it does not linger as a child of the
    // application.
    delete t;
    return false;
  }
  QCoreApplication::installTranslator(t);
  translator = t;
  return true;
}

void set_app_id() {
  // A failure is logged only at debug level and startup carries on.
  try {
    // WM_CLASS takes its class from the application name, Wayland and portals the desktop file name.
    QCoreApplication::setApplicationName(QString::fromUtf8(APP_ID));
    // The desktop file name is APP_NAME in lower case, not APP_ID.
    QGuiApplication::setDesktopFileName(QString::fromUtf8(APP_NAME).toLower());
  } catch (...) {
    log().exception(logging::Level::Debug, "Anwendungskennung nicht setzbar");
  }
}

QFont ui_font() {
  // Both branches end in sized, so the size is GROESSE either way; only the family differs.
  if (installed(SCHRIFT)) return sized(QFont(), QString::fromUtf8(SCHRIFT));
  return sized(QFontDatabase::systemFont(QFontDatabase::GeneralFont), {});
}

QFont fixed_font() {
  if (installed(FIXED_FONT)) return sized(QFont(), QString::fromUtf8(FIXED_FONT));
  return sized(QFontDatabase::systemFont(QFontDatabase::FixedFont), {});
}

QString style_sheet(const QString& family) {
  // Every rule repeats the family, so styled widgets use the family that apply also set on the
  // application font.
  const QString f = QStringLiteral("font-family: \"%1\";").arg(family);
  const QString base = QString::number(GROESSE);
  QString css;
  // Example: rule("QLabel", "Heading", body) appends QLabel[stil="Heading"] { font-family:
  // "<family>"; body } as one line.
  auto rule = [&](const char* widget, const char* name, const QString& body) {
    css += QStringLiteral("%1[%2=\"%3\"] { %4 %5 }\n")
               .arg(QString::fromUtf8(widget), QString::fromUtf8(STIL_PROPERTY), QString::fromUtf8(name), f, body);
  };
  // Sizes follow GROESSE: with 10 points Heading is 12, Title 16, Subtle 9 and Dot 14, while Claim
  // and both button styles stay at 10.
  rule("QLabel", "Heading", QStringLiteral("font-size: %1pt; font-weight: bold;").arg(GROESSE + 2));
  rule("QLabel", "Title", QStringLiteral("font-size: %1pt; font-weight: bold;").arg(GROESSE + 6));
  rule("QLabel", "Subtle", QStringLiteral("color: %1; font-size: %2pt;").arg(NEBENTEXT).arg(GROESSE - 1));
  // The two-argument arg fills %1 and %2 in one pass.
  rule("QLabel", "Claim", QStringLiteral("color: %1; font-size: %2pt;").arg(NEBENTEXT, base));
  // QLabel is a QFrame, so this rule also gives card labels the card's background.
  rule("QFrame", "Card", QStringLiteral("background-color: %1;").arg(KARTE));
  rule("QLabel", "Dot", QStringLiteral("background-color: %1; font-size: %2pt;").arg(KARTE).arg(GROESSE + 4));
  rule("QPushButton", "Accent", QStringLiteral("font-size: %1pt; font-weight: bold;").arg(base));
  rule("QPushButton", "Klapp",
       QStringLiteral("font-size: %1pt; font-weight: bold; text-align: left; padding: 8px 12px;").arg(base));
  return css;
}

std::string apply() {
  // Once the style sheet is set, QApplication::style() is a sheet proxy without a name, so the
  // name in use is remembered here.
  static std::string in_use = [] {
    QStyle* s = QApplication::style();
    return s ? s->name().toLower().toStdString() : std::string();
  }();
  auto chosen = choose_style(style_candidates(), QStyleFactory::keys());
  // create can still return null for a listed key; that case takes the logging branch below.
  QStyle* style = chosen ? QStyleFactory::create(QString::fromStdString(*chosen)) : nullptr;
  if (style) {
    QApplication::setStyle(style);
    in_use = *chosen;
  } else {
    log().debug("Kein bekanntes Thema gesetzt, es bleibt beim Werkszustand");
  }

  QFont font = ui_font();
  // Differs when SCHRIFT is not installed and ui_font fell back to the desktop font.
  if (font.family() != QString::fromUtf8(SCHRIFT)) log().debug("Schrift {} nicht setzbar", SCHRIFT);
  QApplication::setFont(font);
  // Set after the font, so the sheet names the family really in use.
  qApp->setStyleSheet(style_sheet(font.family()));
  return in_use;
}

void apply_style(QWidget* widget, std::string_view name) {
  // Built from the view's length, so the name needs no terminating zero.
  widget->setProperty(STIL_PROPERTY, QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
  // Property selectors are matched when a widget is polished, so without unpolish and polish the
  // new property would not change the look.
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
}

// ---- image registry ----

struct Bild::Slot {
  // Shared by the registry and every Bild copy; emptying the optional frees the pixmap while
  // handles still point at the slot.
  std::optional<QPixmap> pixmap;
};

namespace {
std::mutex registry_mutex;
// Every access goes through registry_mutex.
std::vector<std::shared_ptr<Bild::Slot>>& registry() {
  static std::vector<std::shared_ptr<Bild::Slot>> all;
  return all;
}
}  // namespace

// Null for a default-constructed handle, which has no slot, and after bilder_freigeben has reset
// the pixmap.
const QPixmap* Bild::pixmap() const { return slot_ && slot_->pixmap ? &*slot_->pixmap : nullptr; }

Bild bild(const QImage& image) {
  Bild b;
  b.slot_ = std::make_shared<Bild::Slot>();
  // The pixmap is made before the lock is taken; only the push happens under the mutex.
  b.slot_->pixmap = QPixmap::fromImage(image);
  std::lock_guard lock(registry_mutex);
  registry().push_back(b.slot_);
  return b;
}

void bilder_freigeben() {
  // One slot per lock, reset outside the lock, so no pixmap is destroyed while the mutex is held;
  // the loop ends only on an empty registry, which includes entries added meanwhile.
  for (;;) {
    std::shared_ptr<Bild::Slot> slot;
    {
      std::lock_guard lock(registry_mutex);
      if (registry().empty()) return;
      slot = std::move(registry().back());
      registry().pop_back();
    }
    slot->pixmap.reset();  // the pixmap goes here, on the GUI thread
  }
}

std::size_t image_count() {
  std::lock_guard lock(registry_mutex);
  return registry().size();
}

void set_window_icon(QWidget* window) {
  try {
    QIcon icon;
    // Each size adds a new entry to the registry; the temporary handle is dropped, but the
    // registry keeps the slot until bilder_freigeben.
    for (int size : {16, 32, 64}) icon.addPixmap(*bild(*icons::app_icon(size)).pixmap());
    if (window) window->setWindowIcon(icon);
    QApplication::setWindowIcon(icon);
  } catch (...) {
    // An IconError from app_icon, or any other failure, is only logged; the window keeps its icon.
    log().exception(logging::Level::Debug, "Fenstersymbol nicht setzbar");
  }
}

// ---- layout blocks ----

QFrame* card(QWidget* parent) {
  // Unlike klappgruppe and scrollbereich, the frame is not added to the parent's layout.
  auto* frame = new QFrame(parent);
  apply_style(frame, "Card");
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(PADDING, PADDING, PADDING, PADDING);
  return frame;
}

Klappgruppe klappgruppe(QWidget* parent, const QString& title, bool offen) {
  auto* outer = new QFrame(parent);
  auto* layout = new QVBoxLayout(outer);
  layout->setContentsMargins(0, 0, 0, 2);
  layout->setSpacing(0);
  auto* header = new QPushButton(outer);
  apply_style(header, "Klapp");
  // Checked while open: a screen reader hears the title and whether the group is expanded.
  header->setCheckable(true);
  // The '&' mnemonic marker is removed only for the screen reader; the button text keeps it.
  header->setAccessibleName(QString(title).remove(u'&'));
  header->setAccessibleDescription(QStringLiteral("Gruppe zum Aufklappen"));
  header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  layout->addWidget(header);
  auto* inner = new QWidget(outer);
  auto* inner_layout = new QVBoxLayout(inner);
  inner_layout->setContentsMargins(18, 6, 0, 10);

  // Shared by show_state, toggle and the returned offen. The QPointer fields turn null when their
  // widgets are destroyed, so a stored toggle does nothing afterwards instead of touching freed
  // widgets.
  struct State {
    bool open;
    QPointer<QFrame> outer;
    QPointer<QPushButton> header;
    QPointer<QWidget> inner;
    QString title;
  };
  auto state = std::make_shared<State>(State{offen, outer, header, inner, title});
  auto show_state = [state] {
    if (!state->outer || !state->header || !state->inner) return;
    // Relies on the outer frame's layout being the QVBoxLayout created above.
    auto* box = static_cast<QVBoxLayout*>(state->outer->layout());
    state->header->setText((state->open ? QStringLiteral("\u25BE  ") : QStringLiteral("\u25B8  ")) + state->title);
    state->header->setChecked(state->open);
    if (state->open) {
      // The indexOf check keeps inner from being added twice; it goes back at the end of the
      // layout, below the header.
      if (box->indexOf(state->inner) < 0) box->addWidget(state->inner);
      state->inner->show();
    } else {
      // Out of the layout, not merely hidden, so that its space is given back.
      box->removeWidget(state->inner);
      state->inner->hide();
    }
  };
  auto toggle = [state, show_state] {
    state->open = !state->open;
    show_state();
  };
  // For a group created closed, inner was never in the layout, so it is only hidden.
  show_state();
  // A click also flips the checkable button's own state; show_state then sets it from state->open,
  // so both always agree. The connection ends with outer.
  QObject::connect(header, &QPushButton::clicked, outer, [toggle] { toggle(); });
  add_to_parent_layout(parent, outer, 0);
  return {outer, header, inner, toggle, [state] { return state->open; }};
}

Scrollbereich::Scrollbereich(QWidget* parent, int padding) : QScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::NoFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The area does not size inner itself; fit_ does it.
  setWidgetResizable(false);
  // Created without a parent; setWidget then gives it to the scroll area.
  inner_ = new QWidget;
  auto* layout = new QVBoxLayout(inner_);
  layout->setContentsMargins(padding, padding, padding, padding);
  setWidget(inner_);
  // Lets eventFilter see inner's layout requests and the pointer entering and leaving it.
  inner_->installEventFilter(this);
  fit_();
}

// Removes the application-wide filter, which would otherwise still call into this object.
Scrollbereich::~Scrollbereich() { bind_wheel_(false); }

void Scrollbereich::fit_() {
  // fitting_ stops re-entry while inner is being resized.
  if (fitting_ || !inner_) return;
  fitting_ = true;
  const int width = viewport()->width();
  const int wanted = inner_->hasHeightForWidth() ? inner_->heightForWidth(width) : inner_->sizeHint().height();
  // Never shrinks. Example: content needing 500 and later 300 keeps 500, and it is never less than
  // the viewport height, so inner always fills the visible area.
  high_water_ = std::max({high_water_, wanted, viewport()->height()});
  inner_->resize(width, high_water_);
  fitting_ = false;
}

void Scrollbereich::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  fit_();
}

void Scrollbereich::bind_wheel_(bool on) {
  // Repeating the current setting does nothing, and without an application nothing is bound.
  if (on == wheel_bound_ || !qApp) return;
  wheel_bound_ = on;
  if (on)
    qApp->installEventFilter(this);
  else
    qApp->removeEventFilter(this);
}

int Scrollbereich::wheel(int delta) {
  QScrollBar* bar = verticalScrollBar();
  if (bar->maximum() <= bar->minimum()) return 0;  // all content visible
  // Example: delta 120 gives -1 and scrolls up one single step; delta 60 gives 0 and nothing
  // moves; delta -240 gives 2.
  const int units = -delta / 120;                   // truncates towards zero
  bar->setValue(bar->value() + units * bar->singleStep());
  return units;
}

bool Scrollbereich::eventFilter(QObject* watched, QEvent* event) {
  if (watched == inner_) {
    switch (event->type()) {
      case QEvent::LayoutRequest:
        fit_();
        break;
      case QEvent::Enter:
        bind_wheel_(true);
        break;
      case QEvent::Leave:
        bind_wheel_(false);
        break;
      default:
        break;
    }
  }
  // While bound, the filter sees events of every object in the application, not only inner's.
  if (wheel_bound_ && event->type() == QEvent::Wheel) {
    // A list or text field with its own scrolling inside the area keeps its wheel.
    for (auto* w = qobject_cast<QWidget*>(watched); w && w != this; w = w->parentWidget())
      if (qobject_cast<QAbstractScrollArea*>(w)) return QScrollArea::eventFilter(watched, event);
    wheel(static_cast<QWheelEvent*>(event)->angleDelta().y());
    // Returning true consumes the event, so no other widget scrolls as well.
    return true;
  }
  return QScrollArea::eventFilter(watched, event);
}

Scrollbereich* scrollbereich(QWidget* parent, int padding) {
  auto* area = new Scrollbereich(parent, padding);
  // Stretch 1 gives the area the spare height of a box layout.
  add_to_parent_layout(parent, area, 1);
  return area;
}

}  // namespace wortfang::theme
