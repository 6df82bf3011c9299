/*
 * Builds and drives the history window: a modeless QDialog held through a QPointer, whose controls
 * are wired to this QObject's methods and whose window, search field and list send their events
 * through eventFilter. refresh is the hub: it searches the store with the current text, rebuilds
 * the rows, keeps the chosen entry and ends in show_detail_, which fills in the full text and
 * enables copy and delete only while an entry is selected. Store changes go through change_store
 * and are always followed by refresh. Escape, the title-bar close and the Close button all lead to
 * close(), which destroys the window before on_close runs.
 */
#include "wortfang/ui/ui_history.h"

#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "wortfang/base/logging_setup.h"
#include "wortfang/base/version.h"
#include "wortfang/ui/ask.h"
#include "wortfang/ui/theme.h"
#include "wortfang/ui/ui_host.h"

namespace wortfang::ui {
namespace {

const auto log = logging::get_logger("ui_history");

QString q(const std::string& s) {
  return QString::fromStdString(s);
}

// Rows of the list carry their entry's id here.
constexpr int ID_ROLE = Qt::UserRole;

// Runs a change of the store; a failing store is logged and shown instead of ending the event loop.
template <class Change>
void change_store(QWidget* window, Change&& change) {
  try {
    change();
  } catch (const std::exception& error) {
    log.exception(logging::Level::Error, "Historie konnte nicht geändert werden");
    // Only std::exception is caught here, and its what() text is shown to the user; other thrown
    // types still propagate.
    show_error(window, "Fehler", error.what());
  }
}

}  // namespace

HistoryWindow::HistoryWindow(QWidget* parent, std::shared_ptr<History> history, CopyAction on_copy,
                             CloseAction on_close)
    : history_(std::move(history)), on_copy_(std::move(on_copy)), on_close_(std::move(on_close)) {
  // The widgets must exist before refresh fills them, and the list is filled before the window is
  // shown.
  build_(parent);
  refresh();
  bring_to_front(window_);
  // bring_to_front gives the focus to the window itself; typing belongs in the search field.
  search_->setFocus(Qt::ActiveWindowFocusReason);
}

HistoryWindow::~HistoryWindow() {
  // window_ is a QPointer, so it reads as null here once the dialog has already been destroyed.
  destroy_window(window_, this);
}

void HistoryWindow::build_(QWidget* parent) {
  // A dialog for its role, Escape and Return: modeless, it is still a window of its own.
  auto* dialog = new QDialog(parent, Qt::Window);
  window_ = dialog;
  // Escape makes the dialog emit rejected; routing that to close() means on_close runs, instead of
  // the dialog just hiding.
  connect(dialog, &QDialog::rejected, this, [this] { close(); });
  // Qt must not delete the dialog on its own when it closes; its lifetime is handled by close()
  // and the destructor.
  window_->setAttribute(Qt::WA_DeleteOnClose, false);
  window_->setWindowTitle(q(std::string(APP_TITLE) + " - Verlauf"));
  theme::set_window_icon(window_);
  window_->setMinimumSize(720, 440);
  // Catches the title-bar Close event so that it, too, goes through close().
  window_->installEventFilter(this);

  auto* outer = new QVBoxLayout(window_);
  outer->setContentsMargins(16, 16, 16, 16);

  auto* search_row = new QHBoxLayout();
  search_row->setSpacing(6);
  auto* search_label = new QLabel(QStringLiteral("&Suchen:"), window_);
  search_row->addWidget(search_label);
  search_ = new QLineEdit(window_);
  search_label->setBuddy(search_);
  search_row->addWidget(search_, 1);
  auto* leeren = new QPushButton(QStringLiteral("Suche &leeren"), window_);
  search_row->addWidget(leeren);
  outer->addLayout(search_row);
  // The filter refreshes after each key release and turns Return into a jump to the list.
  search_->installEventFilter(this);
  connect(leeren, &QPushButton::clicked, this, [this] {
    search_->clear();
    refresh();
  });

  list_ = new QTreeWidget(window_);
  list_->setAccessibleName(QStringLiteral("Einträge"));
  list_->setAccessibleDescription(QStringLiteral("Eingabe kopiert den gewählten Eintrag, Entf löscht ihn."));
  list_->setColumnCount(4);
  list_->setHeaderLabels({QStringLiteral("Zeitpunkt"), QStringLiteral("Dauer"), QStringLiteral("Sprache"),
                          QStringLiteral("Transkript")});
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* header = list_->header();
  header->setStretchLastSection(false);
  // With stretching of the last section off and no horizontal scroll bar, the transcript column
  // (index 3) is set to Stretch, so only it grows or shrinks with the window.
  const int widths[] = {150, 60, 70, 560};
  for (int c = 0; c < 4; ++c) {
    list_->setColumnWidth(c, widths[c]);
    header->setSectionResizeMode(c, c == 3 ? QHeaderView::Stretch : QHeaderView::Interactive);
  }
  // Matches the alignment that refresh gives the duration and language cells of each row.
  list_->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  list_->headerItem()->setTextAlignment(2, Qt::AlignCenter);
  list_->installEventFilter(this);
  outer->addWidget(list_, 3);
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { show_detail_(); });
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { copy_selected(); });

  auto* detail_label = new QLabel(QStringLiteral("&Volltext des gewählten Eintrags:"), window_);
  outer->addWidget(detail_label);
  detail_ = new QPlainTextEdit(window_);
  detail_label->setBuddy(detail_);
  // Tab leaves the field instead of typing into it; it is read-only anyway.
  detail_->setTabChangesFocus(true);
  detail_->setReadOnly(true);
  detail_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  detail_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  detail_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  const int line = detail_->fontMetrics().lineSpacing();
  // Reserves room for eight text lines; for example, a line spacing of 16 and a frame width of 1
  // give 128 + 2 + 8 = 138 pixels.
  detail_->setMinimumHeight(8 * line + 2 * detail_->frameWidth() + 8);
  outer->addWidget(detail_, 2);

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(6);
  // Both buttons are kept in members so that show_detail_ can enable and disable them.
  auto* copy = copy_button_ = new QPushButton(QStringLiteral("In &Zwischenablage"), window_);
  auto* remove = delete_button_ = new QPushButton(QStringLiteral("&Eintrag löschen"), window_);
  // They act on the selected entry; with none selected they would only say so.
  copy->setEnabled(false);
  remove->setEnabled(false);
  // Return in the full text copies; otherwise the dialog would make the first button the default.
  copy->setDefault(true);
  auto* clear = new QPushButton(QStringLiteral("&Alles löschen"), window_);
  auto* close_button = new QPushButton(QStringLiteral("S&chließen"), window_);
  buttons->addWidget(copy);
  buttons->addWidget(remove);
  buttons->addWidget(clear);
  buttons->addStretch(1);
  buttons->addWidget(close_button);
  outer->addLayout(buttons);
  connect(copy, &QPushButton::clicked, this, [this] { copy_selected(); });
  connect(remove, &QPushButton::clicked, this, [this] { delete_selected(); });
  connect(clear, &QPushButton::clicked, this, [this] { clear_all(); });
  connect(close_button, &QPushButton::clicked, this, [this] { close(); });

  status_ = new QLabel(window_);
  outer->addWidget(status_);

  // The default size of 920 by 600 lies above the minimum of 720 by 440 set earlier.
  center(window_, 920, 600);
}

bool HistoryWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::Close) {
    // The native close is refused, and close() tears the window down instead.
    event->ignore();
    close();
    return true;
  }
  if (watched == search_ && event->type() == QEvent::KeyRelease) {
    // By key release the field already holds the new text; returning false lets the event continue
    // normally.
    refresh();
    return false;
  }
  if (watched == search_ && event->type() == QEvent::KeyPress) {
    // Return goes on to the hits rather than to a button.
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      // The first hit is selected only when nothing is chosen yet; consuming Return keeps the
      // default copy button from firing.
      if (list_->topLevelItemCount() > 0 && list_->selectedItems().isEmpty())
        list_->setCurrentItem(list_->topLevelItem(0));
      list_->setFocus(Qt::TabFocusReason);
      return true;
    }
  }
  // Return copies and Delete removes the selected entry; both keys are consumed so the list does
  // not handle them as well.
  if (watched == list_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      copy_selected();
      return true;
    }
    if (key == Qt::Key_Delete) {
      delete_selected();
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

void HistoryWindow::set_history(std::shared_ptr<History> history) {
  // The lock is needed because the store may be swapped from another thread while the UI thread
  // reads it.
  std::lock_guard lock(history_mutex_);
  history_ = std::move(history);
}

std::shared_ptr<History> HistoryWindow::history() const {
  std::lock_guard lock(history_mutex_);
  return history_;
}

void HistoryWindow::refresh() {
  if (!window_) return;
  const std::string query = search_->text().toStdString();
  const auto store = history();
  // The total counts every stored entry, not only the hits; for example, the query "abc" with 3
  // hits among 40 entries shows "3 Treffer von 40 Einträgen".
  long long total = 0;
  entries_.clear();
  try {
    if (store) {
      entries_ = store->search(query);
      total = store->count();
    }
  } catch (...) {
    // If the read fails, the list ends up empty and the total stays 0.
    log.exception(logging::Level::Error, "Historie konnte nicht gelesen werden");
    entries_.clear();
  }

  // The chosen entry stays chosen while it is still listed (a refresh by a key release would lose it).
  const auto items = list_->selectedItems();
  // The id has to be read before clear(), which deletes the old items.
  const QVariant chosen = items.isEmpty() ? QVariant() : items.front()->data(0, ID_ROLE);
  // Updates are turned off so the rows are added without repainting the list once for each row.
  list_->setUpdatesEnabled(false);
  list_->clear();
  QList<QTreeWidgetItem*> rows;
  rows.reserve(static_cast<qsizetype>(entries_.size()));
  for (const Entry& entry : entries_) {
    auto* row = new QTreeWidgetItem(
        {q(entry.timestamp_label()), q(entry.duration_label()), q(entry.language), q(entry.preview())});
    // The id is stored as a qlonglong so that it compares equal to the QVariant read before
    // clear().
    row->setData(0, ID_ROLE, static_cast<qlonglong>(entry.id));
    row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    row->setTextAlignment(2, Qt::AlignCenter);
    rows.append(row);
  }
  list_->addTopLevelItems(rows);
  for (auto* row : rows) {
    // If the chosen id is no longer among the hits, no row is selected and the detail pane ends up
    // empty.
    if (chosen.isValid() && row->data(0, ID_ROLE) == chosen) list_->setCurrentItem(row);
  }
  list_->setUpdatesEnabled(true);

  if (!query.empty()) {
    status_->setText(QStringLiteral("%1 Treffer von %2 Einträgen").arg(entries_.size()).arg(total));
  } else {
    status_->setText(QStringLiteral("%1 Einträge").arg(total));
  }
  // The detail pane and the button states are set explicitly to match the rebuilt list.
  show_detail_();
}

std::optional<Entry> HistoryWindow::selected_entry_() const {
  if (!window_) return std::nullopt;
  const auto items = list_->selectedItems();
  if (items.isEmpty()) return std::nullopt;
  const auto id = static_cast<std::int64_t>(items.front()->data(0, ID_ROLE).toLongLong());
  // The cached search results are checked first; only an id not among them is fetched from the
  // store, and that fetch may throw.
  for (const Entry& entry : entries_) {
    if (entry.id == id) return entry;
  }
  const auto store = history();
  return store ? store->get(id) : std::nullopt;
}

void HistoryWindow::set_detail_(const QString& text) {
  // Read-only for the user; only the program replaces the content.
  detail_->setPlainText(text);
}

std::optional<Entry> HistoryWindow::selected_or_nothing_() const {
  try {
    return selected_entry_();
  } catch (...) {
    // The fetch by id can fail like a search; the window then acts as if nothing was selected.
    log.exception(logging::Level::Error, "Historie konnte nicht gelesen werden");
    return std::nullopt;
  }
}

void HistoryWindow::show_detail_() {
  const auto entry = selected_or_nothing_();
  set_detail_(entry ? q(entry->text) : QString());
  // The buttons are enabled only while an entry is selected.
  if (copy_button_) copy_button_->setEnabled(entry.has_value());
  if (delete_button_) delete_button_->setEnabled(entry.has_value());
}

void HistoryWindow::copy_selected() {
  if (!window_) return;
  const std::optional<Entry> entry = selected_or_nothing_();
  if (!entry) {
    status_->setText(QStringLiteral("Kein Eintrag ausgewählt."));
    return;
  }
  try {
    // The status reports success only after on_copy returns; on_copy may throw, and its message is
    // then shown in an error dialog.
    if (on_copy_) on_copy_(entry->text);
    status_->setText(QStringLiteral("In die Zwischenablage kopiert."));
  } catch (const std::exception& error) {
    log.exception(logging::Level::Error, "Kopieren aus der Historie fehlgeschlagen");
    show_error(window_, "Fehler", error.what());
  }
}

void HistoryWindow::delete_selected() {
  if (!window_) return;
  const std::optional<Entry> entry = selected_or_nothing_();
  // Unlike copy_selected, nothing is reported when no entry is selected.
  if (!entry) return;
  if (!ask_before_deleting(window_, "Eintrag löschen",
                           "Eintrag vom " + entry->timestamp_label() + " wirklich löschen?")) {
    return;
  }
  change_store(window_, [&] {
    if (auto store = history()) store->remove(entry->id);
  });
  // The list is refreshed even when the removal failed, so it shows the store as it now is.
  refresh();
}

void HistoryWindow::clear_all() {
  if (!window_) return;
  // This works on the whole store and does not depend on the selection or the search text.
  if (!ask_before_deleting(window_, "Verlauf leeren", "Wirklich alle Einträge unwiderruflich löschen?"))
    return;
  change_store(window_, [&] {
    if (auto store = history()) store->clear();
  });
  refresh();
}

void HistoryWindow::close() {
  // on_close may release this object: take what is needed first and touch no member afterwards.
  auto on_close = std::move(on_close_);
  destroy_window(window_, this);
  if (on_close) on_close();
}

}  // namespace wortfang::ui
