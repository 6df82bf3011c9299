// The history window: search, read, copy and delete stored dictations.
// UI thread only, except set_history/history (any thread).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>

#include "wortfang/history/history.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QWidget;

namespace wortfang::ui {

class HistoryWindow : public QObject {
 public:
  using CopyAction = std::function<void(const std::string&)>;
  using CloseAction = std::function<void()>;

  // Builds the window over `parent` (the UI host's root, may be null), fills it and brings it to the
  // front. `on_copy` puts a text on the clipboard and may throw; `on_close` runs after close().
  HistoryWindow(QWidget* parent, std::shared_ptr<History> history, CopyAction on_copy,
                CloseAction on_close = {});
  ~HistoryWindow() override;
  HistoryWindow(const HistoryWindow&) = delete;
  HistoryWindow& operator=(const HistoryWindow&) = delete;

  // Searches again with the current search text and rebuilds the list.
  void refresh();
  void copy_selected();
  void delete_selected();
  void clear_all();
  // Destroys the window, then calls on_close (also when destroying failed). The object may be
  // released inside on_close.
  void close();

  // The top-level window; null after close().
  QWidget* window() const { return window_; }

  // The store the window reads; the application swaps it when the database file changes.
  void set_history(std::shared_ptr<History> history);
  std::shared_ptr<History> history() const;

  // What the window shows; for tests and the application.
  const std::vector<Entry>& entries() const { return entries_; }
  QLineEdit* search_field() const { return search_; }
  QTreeWidget* list() const { return list_; }
  QPlainTextEdit* detail() const { return detail_; }
  QLabel* status_line() const { return status_; }
  QPushButton* copy_button() const { return copy_button_; }
  QPushButton* delete_button() const { return delete_button_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build_(QWidget* parent);
  std::optional<Entry> selected_entry_() const;
  std::optional<Entry> selected_or_nothing_() const;
  void show_detail_();
  void set_detail_(const QString& text);

  mutable std::mutex history_mutex_;
  std::shared_ptr<History> history_;
  CopyAction on_copy_;
  CloseAction on_close_;
  std::vector<Entry> entries_;

  QPointer<QWidget> window_;
  QLineEdit* search_ = nullptr;
  QTreeWidget* list_ = nullptr;
  QPlainTextEdit* detail_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* copy_button_ = nullptr;
  QPushButton* delete_button_ = nullptr;
};

}  // namespace wortfang::ui
