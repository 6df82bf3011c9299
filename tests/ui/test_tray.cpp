/*
 * Tests the tray against a live QApplication: tooltip and cutting helpers, the order and labels of
 * the menu entries, label providers that are asked again on every menu opening, the optional
 * update entry, clicks on the icon, state changes sent from other threads, failing commands, and
 * the run and stop loop. TrayFixture starts logging to a temporary file before it builds the tray,
 * and in TearDown destroys the tray before logging stops. Each callback increments an atomic
 * counter. The label providers read their strings under a mutex, because refresh_menu may call
 * them from another thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

#include "support/test_support.h"
#include "wortfang/base/logging_setup.h"
#include "wortfang/base/threads.h"
#include "wortfang/ui/icons.h"
#include "wortfang/ui/tray.h"
#include "wortfang/ui/ui_about.h"

using namespace wortfang;

namespace {

void settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

std::string repeat(std::string_view piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

// A tray with counting callbacks and labels the test can change.
struct TrayFixture : ::testing::Test {
  test::TempDir dir;
  // Guards toggle_text and update_text, which the tests change while a worker thread may call the
  // providers.
  std::mutex labels;
  std::string toggle_text = "Aufnahme starten (Strg+Alt+Leertaste)";
  std::string update_text;
  std::atomic<int> toggles{0}, histories{0}, settings{0}, logs{0}, reloads{0}, quits{0}, updates{0};
  // Counts calls of the toggle label provider, to show that each menu opening asks it again.
  std::atomic<int> toggle_label_asked{0};
  std::unique_ptr<Tray> tray;

  void SetUp() override {
    logging::setup_logging(dir / "protokoll.log", "DEBUG");
    tray = make(true);
  }
  void TearDown() override {
    tray.reset();
    logging::shutdown_logging();
  }
  std::unique_ptr<Tray> make(bool with_update) {
    // Each callback holds a reference to a fixture counter, so the fixture must outlive every tray
    // that make builds.
    auto count = [](std::atomic<int>& n) { return [&n] { ++n; }; };
    return std::make_unique<Tray>(
        count(toggles), count(histories), count(settings), count(logs), count(reloads), count(quits),
        [this] {
          ++toggle_label_asked;
          std::lock_guard lock(labels);
          return toggle_text;
        },
        with_update ? Tray::Action(count(updates)) : Tray::Action(),
        [this] {
          std::lock_guard lock(labels);
          return update_text;
        });
  }
  QList<QAction*> entries() { return tray->menu().actions(); }
  void open_menu() {
    // Emitting the signal stands in for opening the menu without showing a popup; the following
    // tests show that the tray reads its labels on it.
    Q_EMIT tray->menu().aboutToShow();
  }
  std::string log_text() { return test::read_file(dir / "protokoll.log"); }
};

QImage shown_image(Tray& tray) {
  // Renders at 64 x 64 and converts to ARGB32 so the result can be compared pixel for pixel with a
  // state_icon image.
  return tray.icon().icon().pixmap(QSize(64, 64)).toImage().convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

TEST(TrayTexts, TooltipForStatesAndDetails) {
  struct Case {
    const char* state;
    const char* detail;
    const char* tooltip;
  };
  // A detail, when given, is appended in parentheses. An unknown state such as "no_model" appears
  // as its raw name.
  const Case cases[] = {
      {"idle", "", "Wortfang - Bereit"},
      {"recording", "0:00", "Wortfang - Nimmt auf (0:00)"},
      {"recording", "1:05 (noch 25 s)", "Wortfang - Nimmt auf (1:05 (noch 25 s))"},
      {"transcribing", "", "Wortfang - Transkribiert"},
      {"loading", "", "Wortfang - Modell wird geladen"},
      {"error", "kein Modell", "Wortfang - Fehler (kein Modell)"},
      {"no_model", "", "Wortfang - no_model"},
  };
  for (const auto& c : cases) EXPECT_EQ(tooltip_for(c.state, c.detail), c.tooltip);
}

TEST(TrayTexts, CutCountsCharactersNotBytes) {
  // cut_chars keeps the first n characters: 70 "ä" of two bytes each are cut to 60 characters, 120
  // bytes. Strings that are already short enough, including the empty one, come back unchanged.
  EXPECT_EQ(cut_chars(repeat("a", 300), 250), repeat("a", 250));
  EXPECT_EQ(cut_chars(repeat("ä", 70), 60), repeat("ä", 60));
  EXPECT_EQ(cut_chars(repeat("\xF0\x9F\x8E\xA4", 5), 2), repeat("\xF0\x9F\x8E\xA4", 2));  // four-byte characters
  EXPECT_EQ(cut_chars("kurz", 250), "kurz");
  EXPECT_EQ(cut_chars("", 60), "");
  EXPECT_EQ(cut_chars(repeat("x", 60), 60), repeat("x", 60));
}

TEST_F(TrayFixture, ConstructionPreparesIconAndMenuButShowsNothing) {
  // Building the tray sets the tooltip, the idle image and the context menu but does not show the
  // icon.
  EXPECT_FALSE(tray->icon().isVisible());
  EXPECT_EQ(tray->icon().objectName(), QStringLiteral("wortfang"));
  EXPECT_EQ(tray->icon().toolTip(), QStringLiteral("Wortfang - Bereit"));
  EXPECT_EQ(shown_image(*tray), *icons::state_icon("idle"));
  EXPECT_EQ(tray->icon().contextMenu(), &tray->menu());
}

TEST_F(TrayFixture, MenuEntriesInOrderWithProviderLabels) {
  open_menu();
  auto a = entries();
  // 13 entries: a disabled title, separators at 1, 4, 8 and 11, and a hidden update entry at 3
  // until a label arrives.
  ASSERT_EQ(a.size(), 13);
  EXPECT_EQ(a[0]->text(), QStringLiteral("Wortfang 1.3.1"));
  EXPECT_FALSE(a[0]->isEnabled()) << "the title can never be clicked";
  for (int sep : {1, 4, 8, 11}) EXPECT_TRUE(a[sep]->isSeparator()) << sep;
  EXPECT_EQ(a[2]->text(), QStringLiteral("Aufnahme starten (Strg+Alt+Leertaste)"));
  EXPECT_EQ(tray->menu().defaultAction(), a[2]);
  EXPECT_FALSE(a[3]->isVisible()) << "no update label, no entry";
  EXPECT_EQ(a[5]->text(), QStringLiteral("Verlauf\u2026"));
  EXPECT_EQ(a[6]->text(), QStringLiteral("Einstellungen\u2026"));
  EXPECT_EQ(a[7]->text(), QStringLiteral("Über Wortfang\u2026"));
  EXPECT_EQ(a[9]->text(), QStringLiteral("Protokoll öffnen"));
  EXPECT_EQ(a[10]->text(), QStringLiteral("Einstellungen neu laden"));
  EXPECT_EQ(a[12]->text(), QStringLiteral("Beenden"));

  // The title is triggered too; every counter still ending at 1 shows that it runs no command.
  a[0]->trigger();
  for (int i : {2, 5, 6, 9, 10, 12}) a[i]->trigger();
  EXPECT_EQ(toggles, 1);
  EXPECT_EQ(histories, 1);
  EXPECT_EQ(settings, 1);
  EXPECT_EQ(logs, 1);
  EXPECT_EQ(reloads, 1);
  EXPECT_EQ(quits, 1);

  // The about entry opens the tray's own window without blocking the loop, once however often chosen.
  const auto abouts = [] {
    int visible = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (dynamic_cast<ui::AboutDialog*>(w) && w->isVisible()) ++visible;
    return visible;
  };
  EXPECT_EQ(abouts(), 0);
  a[7]->trigger();
  a[7]->trigger();
  EXPECT_EQ(abouts(), 1);
}

TEST_F(TrayFixture, LabelsAreAskedAgainEachTimeTheMenuOpens) {
  open_menu();
  int asked = toggle_label_asked;
  {
    std::lock_guard lock(labels);
    toggle_text = "Aufnahme beenden (Strg+Alt+Leertaste)";
  }
  open_menu();
  EXPECT_GT(toggle_label_asked, asked);
  EXPECT_EQ(entries()[2]->text(), QStringLiteral("Aufnahme beenden (Strg+Alt+Leertaste)"));
  {
    std::lock_guard lock(labels);
    toggle_text = "Speichern & weiter";
  }
  open_menu();
  // A '&' in a label is doubled so that Qt shows it as text.
  EXPECT_EQ(entries()[2]->text(), QStringLiteral("Speichern && weiter")) << "'&' is text, not a mnemonic";
}

TEST_F(TrayFixture, UpdateEntryAppearsAfterRefreshMenu) {
  QAction* update = entries()[3];
  EXPECT_FALSE(update->isVisible());
  {
    std::lock_guard lock(labels);
    update_text = "Neue Fassung 1.4.0 herunterladen\u2026";
  }
  // refresh_menu is called from a worker thread, and the entry only changes once the GUI thread
  // handles the posted events in settle.
  auto t = NamedThread::start("Update", [&] { tray->refresh_menu(); });
  ASSERT_TRUE(t.wait_for(5));
  settle();
  EXPECT_TRUE(update->isVisible());
  EXPECT_EQ(update->text(), QStringLiteral("Neue Fassung 1.4.0 herunterladen\u2026"));
  update->trigger();
  EXPECT_EQ(updates, 1);
}

TEST_F(TrayFixture, UpdateEntryWithoutActionDoesNothing) {
  auto plain = make(false);
  {
    std::lock_guard lock(labels);
    update_text = "Neue Fassung 2.0.0 herunterladen\u2026";
  }
  // Without an update action the entry still appears with its label, but triggering it calls no
  // callback at all.
  plain->refresh_menu();
  settle();
  QAction* update = plain->menu().actions()[3];
  EXPECT_TRUE(update->isVisible());
  update->trigger();
  EXPECT_EQ(updates, 0);
  EXPECT_EQ(toggles, 0);
}

TEST_F(TrayFixture, ClickOnTheIconTriggersTheToggle) {
  // Only the Trigger reason, a plain click, toggles; the Context reason opens the menu and leaves
  // the counter alone.
  Q_EMIT tray->icon().activated(QSystemTrayIcon::Trigger);
  EXPECT_EQ(toggles, 1);
  Q_EMIT tray->icon().activated(QSystemTrayIcon::Context);
  EXPECT_EQ(toggles, 1);
}

TEST_F(TrayFixture, StateFromAnotherThreadChangesImageAndTooltipOnTheGuiThread) {
  auto t = NamedThread::start("Ticker", [&] {
    tray->set_state("recording", "0:00");
    tray->set_state("recording", "0:01");
  });
  ASSERT_TRUE(t.wait_for(5));
  // set_state off the GUI thread posts its change, so the tooltip stays the same until events are
  // processed; then the last state sent wins.
  EXPECT_EQ(tray->icon().toolTip(), QStringLiteral("Wortfang - Bereit")) << "nothing changes off the GUI thread";
  settle();
  EXPECT_EQ(tray->icon().toolTip(), QStringLiteral("Wortfang - Nimmt auf (0:01)"));
  EXPECT_EQ(shown_image(*tray), *icons::state_icon("recording"));

  // An unknown state shows the idle image and its raw name in the tooltip.
  tray->set_state("no_model");
  settle();
  EXPECT_EQ(tray->icon().toolTip(), QStringLiteral("Wortfang - no_model"));
  EXPECT_EQ(shown_image(*tray), *icons::state_icon("idle"));
}

TEST_F(TrayFixture, FailingMenuCommandIsLoggedNotRaised) {
  // No update action or label is passed here, so the defaults apply.
  auto throwing = std::make_unique<Tray>([] { throw std::runtime_error("Aufnahme kaputt"); }, [] {}, [] {}, [] {},
                                         [] {}, [] {}, [] { return std::string("Aufnahme starten"); });
  // The exception thrown by the command is caught inside the tray and written to the log, so
  // trigger returns normally.
  throwing->menu().actions()[2]->trigger();
  EXPECT_NE(log_text().find("Menübefehl fehlgeschlagen"), std::string::npos) << log_text();
  EXPECT_NE(log_text().find("Aufnahme kaputt"), std::string::npos);
}

TEST_F(TrayFixture, RunShowsTheIconBeforeSetupAndStopFromAnotherThreadEndsIt) {
  bool visible_in_setup = false;
  NamedThread quitter;
  // run shows the icon before it calls setup, then runs the event loop until stop is called, here
  // from another thread, and hides the icon when the loop ends.
  tray->run([&](QSystemTrayIcon& icon) {
    visible_in_setup = icon.isVisible();
    quitter = NamedThread::start("Quit", [&] { tray->stop(); });
  });
  EXPECT_TRUE(visible_in_setup);
  EXPECT_FALSE(tray->icon().isVisible()) << "hidden when the loop ends";
  EXPECT_TRUE(quitter.wait_for(5));
}

TEST_F(TrayFixture, StopBeforeRunMakesRunReturn) {
  // A stop before run is remembered: run still calls setup once and then returns instead of
  // waiting.
  tray->stop();
  int setups = 0;
  tray->run([&](QSystemTrayIcon&) { ++setups; });
  EXPECT_EQ(setups, 1);
}

TEST_F(TrayFixture, RunOffTheMainThreadIsRefused) {
  std::atomic<bool> refused{false};
  auto t = NamedThread::start("Falsch", [&] {
    try {
      // run refuses to start on any thread but the main one and throws Error.
      tray->run();
    } catch (const Error&) {
      refused = true;
    }
  });
  ASSERT_TRUE(t.wait_for(5));
  EXPECT_TRUE(refused);
}
