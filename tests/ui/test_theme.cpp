/*
 * Tests the theme module against a live QApplication: choosing a style from candidate lists, Qt's
 * German texts, named label styles, cards, collapsible groups, the scroll area, the image registry
 * with the window icon, and the application's identity. ThemeTest applies the theme once per
 * suite, so it and ScrollFixture, which derives from it, measure widgets under the style and base
 * font that apply() set. Widget tests show a window and call settle before reading sizes or
 * pixels, so layout and polish events have run. Tests that count registered images first call
 * bilder_freigeben, so images left by earlier tests do not change the counts.
 */
#include <gtest/gtest.h>

#include <thread>

#include <QApplication>
#include <QEnterEvent>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "wortfang/ui/icons.h"
#include "wortfang/ui/theme.h"

using namespace wortfang;
using namespace wortfang::theme;

namespace {

// Several passes also handle events that were posted while earlier ones were being handled, such
// as a relayout that a resize or a show triggers.
void settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

struct ThemeTest : ::testing::Test {
  // Runs once before the first test of each suite built on ThemeTest, not before every test.
  static void SetUpTestSuite() { apply(); }
};

}  // namespace

TEST(StyleChoice, FirstAvailableCandidateWins) {
  const std::vector<std::string> windows{"windowsvista", "windows", "fusion"};
  struct Case {
    QStringList available;
    std::optional<std::string> expected;
  };
  // Matching ignores case, and the result is the candidate's own lower-case spelling: {"FUSION",
  // "Breeze"} gives "fusion". The first candidate in list order that is available wins, and an
  // empty list gives nullopt.
  const Case cases[] = {
      {{"windowsvista", "Windows", "Fusion"}, "windowsvista"},
      {{"Windows", "Fusion"}, "windows"},
      {{"Fusion"}, "fusion"},
      {{"FUSION", "Breeze"}, "fusion"},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.available.join(",").toStdString());
    EXPECT_EQ(choose_style(windows, c.available), c.expected);
  }
  // Off Windows the list always ends with Fusion and never offers the old "windows" look.
  auto here = style_candidates();
  ASSERT_FALSE(here.empty());
  EXPECT_EQ(here.back(), "fusion");
#ifndef Q_OS_WIN
  EXPECT_EQ(std::count(here.begin(), here.end(), "windows"), 0);
#endif
}

// Context menus of text fields and standard buttons come from Qt's own texts.
TEST_F(ThemeTest, QtsOwnTextsAreGerman) {
  ASSERT_TRUE(theme::install_german_qt_texts());
  EXPECT_TRUE(theme::install_german_qt_texts());  // a second call changes nothing
  // translate returns the source text unchanged unless an installed catalogue covers that context,
  // so a German result shows that the catalogue is loaded.
  EXPECT_EQ(QCoreApplication::translate("QLineEdit", "&Undo"), QStringLiteral("&Rückgängig"));
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Abbrechen"));
}

TEST_F(ThemeTest, ApplyReportsTheStyleInUseAndSetsTheBaseFont) {
  // apply() returns the name of the style it actually set, which must appear among the candidates
  // and among QStyleFactory's keys, ignoring case.
  std::string name = apply();
  EXPECT_TRUE(QStyleFactory::keys().contains(QString::fromStdString(name), Qt::CaseInsensitive)) << name;
  auto cands = style_candidates();
  EXPECT_NE(std::find(cands.begin(), cands.end(), name), cands.end()) << name << " of " << cands.front();
  EXPECT_EQ(QApplication::font().pointSize(), GROESSE);
  EXPECT_EQ(QApplication::font().family(), ui_font().family());
  EXPECT_EQ(fixed_font().pointSize(), GROESSE);
  // QFontInfo reports the font that was actually resolved, so this checks that the system
  // delivered a monospaced face and not merely that one was requested.
  EXPECT_TRUE(QFontInfo(fixed_font()).fixedPitch());
}

TEST_F(ThemeTest, NamedStylesSetSizeWeightAndColour) {
  struct Case {
    const char* name;
    int points;
    bool bold;
    const char* colour;  // nullptr: not checked
  };
  // Sizes are relative to GROESSE. Only Subtle and Claim check a colour, both NEBENTEXT.
  const Case cases[] = {
      {"Heading", GROESSE + 2, true, nullptr},
      {"Title", GROESSE + 6, true, nullptr},
      {"Subtle", GROESSE - 1, false, NEBENTEXT},
      {"Claim", GROESSE, false, NEBENTEXT},
      {"Dot", GROESSE + 4, false, nullptr},
  };
  QWidget window;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Parented to the window, so each label is deleted with it at the end of the test.
    auto* label = new QLabel(QStringLiteral("Text"), &window);
    apply_style(label, c.name);
    // Forces the style to be applied now, before font and palette are read, instead of waiting for
    // the first show.
    label->ensurePolished();
    EXPECT_EQ(label->font().pointSize(), c.points);
    EXPECT_EQ(label->font().bold(), c.bold);
    if (c.colour) {
      EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(QString::fromUtf8(c.colour)));
    }
  }
  auto* accent = new QPushButton(QStringLiteral("Speichern"), &window);
  apply_style(accent, "Accent");
  accent->ensurePolished();
  EXPECT_TRUE(accent->font().bold());
  EXPECT_EQ(accent->font().pointSize(), GROESSE);
}

TEST_F(ThemeTest, CardHasItsBackgroundAndPadding) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  // card() gives the frame a layout whose margins are PADDING on every side.
  QFrame* c = card(&window);
  layout->addWidget(c);
  c->layout()->addWidget(new QLabel(QStringLiteral("Modell bereit")));
  EXPECT_EQ(c->layout()->contentsMargins(), QMargins(PADDING, PADDING, PADDING, PADDING));
  window.resize(300, 120);
  window.show();
  settle();
  // Pixel (3, 3) of the card lies inside its padding, so it shows the card's own background and
  // not a child's.
  QImage shot = c->grab().toImage();
  EXPECT_EQ(QColor(shot.pixel(3, 3)), QColor(QString::fromUtf8(KARTE)));
  QImage outside = window.grab().toImage();
  // The window's layout margin keeps the card away from the window's corner, so (2, 2) shows the
  // window background, which must differ from KARTE.
  EXPECT_NE(QColor(outside.pixel(2, 2)), QColor(QString::fromUtf8(KARTE)));
}

TEST_F(ThemeTest, CollapsibleGroupFreesItsSpaceWhenClosed) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  // klappgruppe appends the group to the parent's existing layout and starts closed by default.
  Klappgruppe g = klappgruppe(&window, QStringLiteral("Erweitert"));
  ASSERT_EQ(layout->indexOf(g.outer), 0) << "appended to the parent's layout";
  for (int i = 0; i < 4; ++i) g.inner->layout()->addWidget(new QLabel(QStringLiteral("Zeile %1").arg(i)));
  window.show();
  settle();
  auto* box = g.outer->layout();
  EXPECT_FALSE(g.offen());
  EXPECT_EQ(g.header->text(), QStringLiteral("\u25B8  Erweitert"));
  // A screen reader hears the title, not the arrow, and whether the group is open.
  EXPECT_EQ(g.header->accessibleName(), QStringLiteral("Erweitert"));
  EXPECT_TRUE(g.header->isCheckable());
  EXPECT_FALSE(g.header->isChecked());
  // When closed, the inner widget is taken out of the outer layout, not just hidden, so it takes
  // no space. The closed size hint is recorded to show that closing again gives back exactly this
  // height.
  EXPECT_LT(box->indexOf(g.inner), 0);
  EXPECT_FALSE(g.inner->isVisible());
  const int closed = g.outer->sizeHint().height();

  g.toggle();
  settle();
  EXPECT_TRUE(g.offen());
  EXPECT_EQ(g.header->text(), QStringLiteral("\u25BE  Erweitert"));
  EXPECT_TRUE(g.header->isChecked());
  EXPECT_GE(box->indexOf(g.inner), 0);
  EXPECT_TRUE(g.inner->isVisible());
  // Four rows must add at least 10 px each.
  EXPECT_GT(g.outer->sizeHint().height(), closed + 4 * 10);
  EXPECT_EQ(g.inner->layout()->contentsMargins(), QMargins(18, 6, 0, 10));

  g.header->click();  // the header does the same as the toggle action
  settle();
  EXPECT_FALSE(g.offen());
  EXPECT_FALSE(g.header->isChecked());
  EXPECT_LT(box->indexOf(g.inner), 0);
  EXPECT_EQ(g.outer->sizeHint().height(), closed);

  // The third argument opens the group from the start, with the down arrow and the header checked.
  Klappgruppe open = klappgruppe(&window, QStringLiteral("Offen"), true);
  EXPECT_TRUE(open.offen());
  EXPECT_EQ(open.header->text(), QStringLiteral("\u25BE  Offen"));
  EXPECT_TRUE(open.header->isChecked());
  EXPECT_EQ(open.header->property(STIL_PROPERTY).toString(), QStringLiteral("Klapp"));
}

namespace {
// The window and its layout are members, built before SetUp. scrollbereich appends the area to
// that layout, as the first test checks.
struct ScrollFixture : ThemeTest {
  QWidget window;
  QVBoxLayout* layout = new QVBoxLayout(&window);
  Scrollbereich* area = nullptr;
  std::vector<QLabel*> rows;

  void SetUp() override {
    // With zero margins the viewport's width follows the window's width directly.
    layout->setContentsMargins(0, 0, 0, 0);
    area = scrollbereich(&window);
    window.resize(300, 200);
    window.show();
    settle();
  }
  void add_rows(int n) {
    for (int i = 0; i < n; ++i) {
      // Numbering by rows.size() keeps the labels' names running on across several add_rows calls.
      auto* l = new QLabel(QStringLiteral("Zeile %1").arg(rows.size()));
      l->setMinimumHeight(30);
      area->inner()->layout()->addWidget(l);
      rows.push_back(l);
    }
    settle();
  }
  int value() const { return area->verticalScrollBar()->value(); }
};
}  // namespace

TEST_F(ScrollFixture, InnerFrameSpansTheWidthAndKeepsItsLargestHeight) {
  EXPECT_EQ(layout->indexOf(area), 0);
  EXPECT_EQ(area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(area->inner()->width(), area->viewport()->width());
  EXPECT_EQ(area->inner()->height(), area->viewport()->height()) << "short content fills the view";

  add_rows(20);
  // high_water is the largest height the inner frame has reached. With 20 rows of at least 30 px
  // it exceeds 600.
  const int grown = area->high_water();
  EXPECT_GT(grown, 20 * 30);
  EXPECT_EQ(area->inner()->height(), grown);
  // The scroll range is the inner height minus the visible height: an inner height of 700 in a 200
  // px viewport gives a maximum of 500.
  EXPECT_EQ(area->verticalScrollBar()->maximum(), grown - area->viewport()->height());

  // Deleting rows shrinks the content, but the inner frame keeps its high-water height.
  for (int i = 0; i < 15; ++i) delete rows[i];
  settle();
  EXPECT_EQ(area->high_water(), grown) << "the scrollable height only grows";
  EXPECT_EQ(area->inner()->height(), grown);

  window.resize(420, 200);
  settle();
  EXPECT_EQ(area->inner()->width(), area->viewport()->width());
  EXPECT_EQ(area->inner()->layout()->contentsMargins(), QMargins(PADDING, PADDING, PADDING, PADDING));
}

TEST_F(ScrollFixture, WheelScrollsWholeNotchesOnlyWhenContentIsHidden) {
  add_rows(2);
  // wheel() returns the number of whole steps scrolled, positive for downward deltas. When nothing
  // is hidden it scrolls nothing and returns 0.
  EXPECT_EQ(area->wheel(-240), 0) << "everything visible: wheel ignored";
  EXPECT_EQ(value(), 0);

  add_rows(30);
  const int step = area->verticalScrollBar()->singleStep();
  ASSERT_GT(step, 0);
  // Each notch is 120 units, so 60 is less than one notch and gives 0. -240 gives 2 steps down,
  // and 120 gives 1 step back up.
  EXPECT_EQ(area->wheel(60), 0);
  EXPECT_EQ(value(), 0);
  EXPECT_EQ(area->wheel(-240), 2);
  EXPECT_EQ(value(), 2 * step);
  EXPECT_EQ(area->wheel(120), -1);
  EXPECT_EQ(value(), step);
  // -359 is 2.99 notches, which becomes 2 and not 3.
  EXPECT_EQ(area->wheel(-359), 2) << "truncated towards zero";
}

TEST_F(ScrollFixture, WheelOverAnyChildScrollsWhilePointerIsInside) {
  add_rows(30);
  QLabel* child = rows[1];
  auto wheel_at_child = [&](int delta) {
    QPointF pos(5, 5);
    // The angle delta (0, delta) carries the wheel movement; the pixel delta stays empty.
    QWheelEvent ev(pos, child->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(child, &ev);
  };
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  // Sending Enter to the inner frame binds wheel handling for the whole application, so a wheel
  // event sent straight to a child label still scrolls the area.
  QApplication::sendEvent(area->inner(), &enter);
  wheel_at_child(-240);
  const int step = area->verticalScrollBar()->singleStep();
  EXPECT_EQ(value(), 2 * step);

  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(area->inner(), &leave);
  wheel_at_child(-240);
  EXPECT_EQ(value(), 2 * step) << "after leaving, the application-wide binding is gone";
}

TEST(ImageRegistry, ReleaseEmptiesTheRegistryAndLeavesHandlesInert) {
  // Releasing first empties whatever earlier tests registered, so the count below starts from
  // zero.
  bilder_freigeben();
  QImage img(8, 8, QImage::Format_ARGB32);
  img.fill(Qt::red);
  Bild a = bild(img);
  // The registry keeps its own pixmap, so the handle reports the idle icon's 64 x 64 size.
  Bild b = bild(*icons::state_icon("idle"));
  EXPECT_EQ(image_count(), 2u);
  ASSERT_TRUE(a);
  EXPECT_EQ(a.pixmap()->size(), QSize(8, 8));
  EXPECT_EQ(b.pixmap()->size(), QSize(64, 64));

  bilder_freigeben();
  EXPECT_EQ(image_count(), 0u);
  // After release a handle is false and its pixmap() is nullptr, while the handle object itself
  // still exists.
  EXPECT_FALSE(a);
  EXPECT_EQ(b.pixmap(), nullptr);
  // The last handle may go on any thread once the pixmap itself is gone.
  std::thread([h = std::move(b)]() mutable { h = Bild(); }).join();
}

TEST_F(ThemeTest, WindowIconRegistersThreeSizes) {
  bilder_freigeben();
  QWidget window;
  // Registers 16, 32 and 64 px images and also sets the application-wide icon.
  set_window_icon(&window);
  EXPECT_EQ(image_count(), 3u);
  QList<QSize> sizes = window.windowIcon().availableSizes();
  EXPECT_TRUE(sizes.contains(QSize(16, 16)));
  EXPECT_TRUE(sizes.contains(QSize(32, 32)));
  EXPECT_TRUE(sizes.contains(QSize(64, 64)));
  EXPECT_FALSE(QApplication::windowIcon().isNull()) << "default for later windows";
  // Releases again so that later tests start with an empty registry.
  bilder_freigeben();
}

TEST(AppIdentity, ApplicationNameAndDesktopFile) {
  // set_app_id sets both the application name and the lower-case desktop file name.
  set_app_id();
  EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Wortfang"));
  EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("wortfang"));
}
