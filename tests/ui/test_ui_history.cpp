// The history window, driven offscreen: search as you type, copy, delete, clear, close.
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "ui/test_ui_windows_support.h"
#include "wortfang/history/history.h"
#include "wortfang/ui/ask.h"
#include "wortfang/ui/ui_history.h"

namespace wortfang::ui {
namespace {

using namespace std::chrono;
using test::click_button;
using test::press_key;
using test::type_text;

// Builds a local time on the given day of March of a fixed year, so tests can compare it with the
// window's row labels and the wording of the delete question.
LocalTime at(int day, int hour, int minute, int second) {
  return local_days{year{2026} / March / day} + hours{hour} + minutes{minute} + seconds{second};
}

// Each test gets a fresh database file in its own temporary directory; the window is built only by
// open() or by the test itself, so the store can be filled first.
class HistoryWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { store = std::make_shared<History>(dir / "history.sqlite3"); }
  // Destroys the window first, then delivers pending deferred deletes so widgets scheduled with
  // deleteLater are gone before the next test builds its own.
  void TearDown() override {
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Entry i has the text "Diktat {i}" unless given; ids grow with i.
  void fill(int n, const std::string& extra_every_fifth = {}) {
    // Each entry lasts 65 s in language de, dated day 1 + i % 28 at 14:07 with second i % 60, so
    // days repeat every 28 entries; with extra_every_fifth set to "Äpfel" entry 5 reads "Diktat 5
    // Äpfel".
    for (int i = 1; i <= n; ++i) {
      std::string text = "Diktat " + std::to_string(i);
      if (!extra_every_fifth.empty() && i % 5 == 0) text += " " + extra_every_fifth;
      store->add(at(1 + i % 28, 14, 7, i % 60), 65.0, text, "de");
    }
  }

  // The copy callback records each handed-over text and the close callback counts calls, so tests
  // check both without a clipboard.
  void open() {
    window = std::make_unique<HistoryWindow>(
        nullptr, store, [this](const std::string& text) { copied.push_back(text); }, [this] { ++closed; });
  }

  int rows() const { return window->list()->topLevelItemCount(); }
  std::string status() const { return window->status_line()->text().toStdString(); }
  std::string detail() const { return window->detail()->toPlainText().toStdString(); }
  // Making an item current also selects it in this single-selection list, which the button tests
  // rely on.
  void select_row(int row) { window->list()->setCurrentItem(window->list()->topLevelItem(row)); }

  test::TempDir dir;
  std::shared_ptr<History> store;
  std::unique_ptr<HistoryWindow> window;
  std::vector<std::string> copied;
  int closed = 0;
};

TEST_F(HistoryWindowTest, BuildsTheWindowAsLaidOut) {
  fill(3);
  open();
  QWidget* w = window->window();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->windowTitle().toStdString(), "Wortfang - Verlauf");
  EXPECT_EQ(w->size(), QSize(920, 600));
  EXPECT_EQ(w->minimumSize(), QSize(720, 440));
  EXPECT_TRUE(w->isVisible());

  auto* list = window->list();
  ASSERT_EQ(list->columnCount(), 4);
  const char* headings[] = {"Zeitpunkt", "Dauer", "Sprache", "Transkript"};
  for (int c = 0; c < 4; ++c) EXPECT_EQ(list->headerItem()->text(c).toStdString(), headings[c]);
  EXPECT_EQ(list->columnWidth(0), 150);
  EXPECT_EQ(list->columnWidth(1), 60);
  EXPECT_EQ(list->columnWidth(2), 70);
  EXPECT_EQ(list->header()->sectionResizeMode(3), QHeaderView::Stretch);
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_TRUE(window->detail()->isReadOnly());
  // Typing goes to the search field as soon as the window opens.
  EXPECT_EQ(w->focusWidget(), window->search_field());
  for (const char* text :
       {"Suche leeren", "In Zwischenablage", "Eintrag löschen", "Alles löschen", "Schließen"}) {
    EXPECT_NE(test::find_button(w, text), nullptr) << text;
  }
}

TEST_F(HistoryWindowTest, EmptyHistoryShowsNoRowsAndZeroEntries) {
  open();
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(status(), "0 Einträge");
  EXPECT_EQ(detail(), "");
}

TEST_F(HistoryWindowTest, ListsNewestFirstWithLabels) {
  store->add(at(5, 14, 7, 9), 65.0, "erste   Zeile\nzweite Zeile", "de");
  store->add(at(6, 9, 0, 0), 3725.0, "später", "en");
  open();
  ASSERT_EQ(rows(), 2);
  auto* newest = window->list()->topLevelItem(0);
  EXPECT_EQ(newest->text(0).toStdString(), "06.03.2026 09:00:00");
  // Durations print as minutes:seconds with no hour field: 3725 s is 62 min 5 s, so "62:05", and
  // 65 s gives "1:05".
  EXPECT_EQ(newest->text(1).toStdString(), "62:05");
  EXPECT_EQ(newest->text(2).toStdString(), "en");
  auto* older = window->list()->topLevelItem(1);
  EXPECT_EQ(older->text(0).toStdString(), "05.03.2026 14:07:09");
  EXPECT_EQ(older->text(1).toStdString(), "1:05");
  // Newlines and runs of spaces collapse to single spaces in the list column.
  EXPECT_EQ(older->text(3).toStdString(), "erste Zeile zweite Zeile");
  EXPECT_EQ(older->textAlignment(1) & Qt::AlignHorizontal_Mask, Qt::AlignRight);
  EXPECT_EQ(older->textAlignment(2) & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  EXPECT_EQ(status(), "2 Einträge");
}

struct SearchCase {
  const char* typed;
  int rows;
  const char* status;
};

class HistorySearchTest : public HistoryWindowTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(HistorySearchTest, SearchesAsYouType) {
  fill(10, "Äpfel");  // entries 5 and 10 mention apples
  open();
  type_text(window->search_field(), QString::fromUtf8(GetParam().typed));
  EXPECT_EQ(rows(), GetParam().rows);
  EXPECT_EQ(status(), GetParam().status);
  EXPECT_EQ(detail(), "");
}

// Matching ignores case for umlauts too, so "äpfel" and "ÄPF" both find entries 5 and 10; a field
// of spaces still counts as a search and reports hits rather than "10 Einträge"; "Diktat 1" is a
// substring of "Diktat 10", hence two hits.
INSTANTIATE_TEST_SUITE_P(Cases, HistorySearchTest,
                         ::testing::Values(SearchCase{"äpfel", 2, "2 Treffer von 10 Einträgen"},
                                           SearchCase{"ÄPF", 2, "2 Treffer von 10 Einträgen"},
                                           SearchCase{"   ", 10, "10 Treffer von 10 Einträgen"},
                                           SearchCase{"Birne", 0, "0 Treffer von 10 Einträgen"},
                                           SearchCase{"Diktat 1", 2, "2 Treffer von 10 Einträgen"}));

TEST_F(HistoryWindowTest, EveryKeystrokeRefreshesTheList) {
  fill(12);
  open();
  type_text(window->search_field(), "1");
  EXPECT_EQ(status(), "4 Treffer von 12 Einträgen");  // 1, 10, 11, 12
  type_text(window->search_field(), "1");
  EXPECT_EQ(status(), "1 Treffer von 12 Einträgen");  // 11
  press_key(window->search_field(), Qt::Key_Backspace);
  EXPECT_EQ(status(), "4 Treffer von 12 Einträgen");
  // Stored meanwhile, seen at the next keystroke only.
  store->add(at(3, 8, 0, 0), 1.0, "Diktat 100", "de");
  // An entry stored while the window is open stays unseen: the store itself does not refresh the
  // list.
  EXPECT_EQ(status(), "4 Treffer von 12 Einträgen");
  // End leaves the text unchanged yet still refreshes, now also finding "Diktat 100": 5 hits out
  // of 13 entries.
  press_key(window->search_field(), Qt::Key_End);
  EXPECT_EQ(status(), "5 Treffer von 13 Einträgen");
}

TEST_F(HistoryWindowTest, MoreThanTwoHundredHitsListsTheNewestTwoHundred) {
  fill(250);
  open();
  // Without a search the list is capped at 200 rows too.
  EXPECT_EQ(rows(), 200);
  type_text(window->search_field(), "Diktat");
  EXPECT_EQ(rows(), 200);
  // The hit count reports the listed rows, 200, although all 250 entries contain "Diktat".
  EXPECT_EQ(status(), "200 Treffer von 250 Einträgen");
  // The 200 kept are the last 200 stored, 250 down to 51, although fill's dates wrap every 28
  // entries; newest here means last stored.
  EXPECT_EQ(window->entries().front().text, "Diktat 250");
  EXPECT_EQ(window->entries().back().text, "Diktat 51");
}

TEST_F(HistoryWindowTest, LeerenEmptiesTheFieldAndListsAllAgain) {
  fill(10, "Äpfel");
  open();
  type_text(window->search_field(), "pfel");
  ASSERT_EQ(rows(), 2);
  click_button(window->window(), "Suche leeren");
  EXPECT_EQ(window->search_field()->text().toStdString(), "");
  EXPECT_EQ(rows(), 10);
  // With an empty field the status drops the hit count and names only the total.
  EXPECT_EQ(status(), "10 Einträge");
}

TEST_F(HistoryWindowTest, SelectingARowShowsTheFullText) {
  const std::string long_text(300, 'x');
  store->add(at(2, 10, 0, 0), 5.0, long_text, "de");
  open();
  select_row(0);
  EXPECT_EQ(detail(), long_text);
  // The list column shows a shortened form under 91 characters while the detail shows all 300.
  EXPECT_LT(window->list()->topLevelItem(0)->text(3).size(), 91);
}

TEST_F(HistoryWindowTest, SelectionButtonsAreActiveOnlyWithASelection) {
  fill(3);
  open();
  auto active = [&] {
    return std::pair{window->copy_button()->isEnabled(), window->delete_button()->isEnabled()};
  };
  EXPECT_EQ(active(), std::pair(false, false));
  select_row(1);
  EXPECT_EQ(active(), std::pair(true, true));
  // The search empties the list and with it the selection.
  type_text(window->search_field(), "x");  // no hit: the list is empty again
  EXPECT_EQ(active(), std::pair(false, false));
  press_key(window->search_field(), Qt::Key_Backspace);
  select_row(0);
  // Answers yes to the deletion question without showing a box.
  ScopedAnswerer answers(true);
  window->delete_selected();
  EXPECT_EQ(store->count(), 2);
  // A successful deletion leaves nothing selected, so both buttons are disabled again.
  EXPECT_EQ(active(), std::pair(false, false));
}

TEST_F(HistoryWindowTest, CopyWithoutSelectionOnlySaysSo) {
  fill(2);
  open();
  ScopedAnswerer answers(true);
  click_button(window->window(), "In Zwischenablage");  // disabled: nothing happens
  EXPECT_TRUE(status().find("Einträge") != std::string::npos) << status();
  window->copy_selected();  // what Return on the list does
  EXPECT_EQ(status(), "Kein Eintrag ausgewählt.");
  EXPECT_TRUE(copied.empty());
  // A missing selection is reported in the status line only, with no message box.
  EXPECT_TRUE(answers.boxes().empty());
}

TEST_F(HistoryWindowTest, CopyHandsTheFullTextOverByButtonReturnAndDoubleClick) {
  store->add(at(2, 10, 0, 0), 5.0, "Zeile eins\nZeile zwei", "de");
  open();
  select_row(0);
  click_button(window->window(), "In Zwischenablage");
  press_key(window->list(), Qt::Key_Return);
  auto* item = window->list()->topLevelItem(0);
  Q_EMIT window->list()->itemDoubleClicked(item, 0);
  // Button, Return and double-click each hand over the text once, newline intact.
  ASSERT_EQ(copied.size(), 3u);
  for (const auto& text : copied) EXPECT_EQ(text, "Zeile eins\nZeile zwei");
  EXPECT_EQ(status(), "In die Zwischenablage kopiert.");
}

TEST_F(HistoryWindowTest, FailingCopyShowsAnErrorBoxAndKeepsTheWindow) {
  fill(1);
  // Built directly with a copy callback that throws and no close callback; the exception's text
  // becomes the error box's text.
  window = std::make_unique<HistoryWindow>(
      nullptr, store, [](const std::string&) { throw std::runtime_error("Zwischenablage belegt"); });
  select_row(0);
  ScopedAnswerer answers(true);
  window->copy_selected();
  ASSERT_EQ(answers.boxes().size(), 1u);
  EXPECT_EQ(answers.boxes()[0].kind, BoxKind::Error);
  EXPECT_EQ(answers.boxes()[0].title, "Fehler");
  EXPECT_EQ(answers.boxes()[0].text, "Zwischenablage belegt");
  EXPECT_EQ(answers.boxes()[0].parent, window->window());
  // The status line keeps its count wording, "1 Einträge" included, after the failed copy.
  EXPECT_EQ(status(), "1 Einträge");
  EXPECT_NE(window->window(), nullptr);
}

TEST_F(HistoryWindowTest, DeleteWithoutSelectionNeitherAsksNorDeletes) {
  fill(3);
  open();
  ScopedAnswerer answers(true);
  click_button(window->window(), "Eintrag löschen");
  press_key(window->list(), Qt::Key_Delete);
  EXPECT_TRUE(answers.boxes().empty());
  EXPECT_EQ(store->count(), 3);
}

TEST_F(HistoryWindowTest, DeleteAsksWithTheTimestampAndHonoursTheAnswer) {
  store->add(at(5, 14, 7, 9), 1.0, "weg damit", "de");
  store->add(at(6, 9, 0, 0), 1.0, "bleibt", "de");
  open();
  select_row(1);
  {
    ScopedAnswerer no(false);
    window->delete_selected();
    ASSERT_EQ(no.boxes().size(), 1u);
    EXPECT_EQ(no.boxes()[0].kind, BoxKind::Question);
    EXPECT_EQ(no.boxes()[0].title, "Eintrag löschen");
    EXPECT_EQ(no.boxes()[0].text, "Eintrag vom 05.03.2026 14:07:09 wirklich löschen?");
    EXPECT_EQ(store->count(), 2);
  }
  {
    ScopedAnswerer yes(true);
    // Delete on the list asks the same question; this time yes removes the entry.
    press_key(window->list(), Qt::Key_Delete);
    ASSERT_EQ(yes.boxes().size(), 1u);
  }
  EXPECT_EQ(store->count(), 1);
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(window->list()->topLevelItem(0)->text(3).toStdString(), "bleibt");
  // Deleting clears the selection and with it the detail text.
  EXPECT_TRUE(window->list()->selectedItems().isEmpty());
  EXPECT_EQ(detail(), "");
  EXPECT_EQ(status(), "1 Einträge");
}

TEST_F(HistoryWindowTest, ClearAllAsksFirst) {
  fill(4);
  open();
  {
    ScopedAnswerer no(false);
    click_button(window->window(), "Alles löschen");
    ASSERT_EQ(no.boxes().size(), 1u);
    EXPECT_EQ(no.boxes()[0].title, "Verlauf leeren");
    EXPECT_EQ(no.boxes()[0].text, "Wirklich alle Einträge unwiderruflich löschen?");
  }
  EXPECT_EQ(store->count(), 4);
  {
    ScopedAnswerer yes(true);
    // The yes answer empties the whole store.
    window->clear_all();
  }
  EXPECT_EQ(store->count(), 0);
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(status(), "0 Einträge");
}

TEST_F(HistoryWindowTest, AFailingStoreShowsAnEmptyList) {
  fill(3);
  open();
  store->close();  // every later call fails
  type_text(window->search_field(), "D");
  // A failing store yields an empty list while the window stays open.
  EXPECT_EQ(rows(), 0);
  EXPECT_TRUE(window->entries().empty());
  EXPECT_NE(window->window(), nullptr);
}

TEST_F(HistoryWindowTest, ASwappedStoreIsReadAtTheNextRefresh) {
  fill(3);
  open();
  auto other = std::make_shared<History>(dir / "other.sqlite3");
  other->add(at(1, 1, 1, 1), 1.0, "anderswo", "fr");
  // set_history only swaps the store; the rows stay those of the old store until the next refresh.
  window->set_history(other);
  EXPECT_EQ(rows(), 3);
  window->refresh();
  ASSERT_EQ(rows(), 1);
  EXPECT_EQ(window->list()->topLevelItem(0)->text(3).toStdString(), "anderswo");
  EXPECT_EQ(window->history(), other);
}

TEST_F(HistoryWindowTest, CloseDestroysTheWindowThenCallsOnClose) {
  open();
  QPointer<QWidget> w = window->window();
  click_button(w, "Schließen");
  EXPECT_EQ(closed, 1);
  // window() is null at once, while the widget itself is removed only when deferred deletes run.
  EXPECT_EQ(window->window(), nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(w.isNull());
  // Actions on a closed window do nothing.
  window->refresh();
  // With the window gone these calls return without calling back.
  window->copy_selected();
  EXPECT_TRUE(copied.empty());
}

TEST_F(HistoryWindowTest, TheTitleBarCloseButtonClosesToo) {
  open();
  window->window()->close();
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(window->window(), nullptr);
}

TEST_F(HistoryWindowTest, OnCloseMayReleaseTheWindowObject) {
  fill(1);
  window = std::make_unique<HistoryWindow>(
      nullptr, store, [](const std::string&) {}, [this] { window.reset(); });
  click_button(window->window(), "Schließen");
  EXPECT_EQ(window, nullptr);
}

// Keys only, as without a mouse: search, go to the hits, copy, ask before deleting, clear the search
// by its mnemonic, press a focused button with Return, close with Escape.
TEST_F(HistoryWindowTest, WorksByKeysAlone) {
  fill(3);
  open();
  QWidget* w = window->window();
  // An empty string means no mnemonic problems were found.
  EXPECT_EQ(test::mnemonic_faults(w), "");
  ASSERT_EQ(test::focused(w), window->search_field());
  type_text(window->search_field(), "Diktat 2");
  ASSERT_EQ(rows(), 1);

  test::key(w, Qt::Key_Return);  // from the search field to the hits, the first one chosen
  EXPECT_EQ(test::focused(w), window->list());
  EXPECT_EQ(detail(), "Diktat 2");
  test::key(w, Qt::Key_Return);
  EXPECT_EQ(copied, std::vector<std::string>{"Diktat 2"});
  {
    ScopedAnswerer no(false);
    test::key(w, Qt::Key_Delete);
    ASSERT_EQ(no.boxes().size(), 1u);
    EXPECT_TRUE(no.boxes()[0].no_by_default) << "Return alone must not delete";
  }
  EXPECT_EQ(store->count(), 3);

  test::key(w, Qt::Key_L, Qt::AltModifier);  // "Suche leeren"
  EXPECT_EQ(window->search_field()->text(), "");
  EXPECT_EQ(rows(), 3);

  // Tab from the list through the full text to the first button; Return presses the focused one.
  window->list()->setFocus();
  // Selecting a row enables the copy and delete buttons so Tab can reach them.
  select_row(1);
  test::key(w, Qt::Key_Tab);
  EXPECT_EQ(test::focused(w), window->detail());
  test::key(w, Qt::Key_Tab);
  ASSERT_EQ(test::focused(w), window->copy_button());
  test::key(w, Qt::Key_Tab);
  ASSERT_EQ(test::focused(w), window->delete_button());
  {
    ScopedAnswerer yes(true);
    // Return presses the focused delete button, which asks before deleting.
    test::key(w, Qt::Key_Return);
    ASSERT_EQ(yes.boxes().size(), 1u);
    EXPECT_EQ(yes.boxes()[0].title, "Eintrag löschen");
  }
  EXPECT_EQ(store->count(), 2);

  test::key(w, Qt::Key_Escape);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(window->window(), nullptr);
}

TEST(Questions, NoIsTheDefaultOnlyBeforeDeleting) {
  for (bool deletes : {false, true}) {
    // The last field marks a question that deletes; build_box then makes "Nein" the default
    // button, otherwise "Ja".
    Box box{BoxKind::Question, "Titel", "Frage?", nullptr, deletes};
    auto shown = build_box(box);
    ASSERT_NE(shown->defaultButton(), nullptr);
    EXPECT_EQ(shown->defaultButton()->text().toStdString(), deletes ? "Nein" : "Ja");
  }
}

}  // namespace
}  // namespace wortfang::ui
