// The UI host on Qt's event loop (the main thread): root window, task hand-over, window helpers.
// call/wait_ready/stop: any thread; start, root, center, bring_to_front: GUI thread (start may be
// called elsewhere, it is then carried out when the GUI thread's loop runs).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include <QWidget>

namespace wortfang {

class UiHost {
 public:
  using Task = std::function<void()>;

  UiHost() = default;
  ~UiHost();
  UiHost(const UiHost&) = delete;
  UiHost& operator=(const UiHost&) = delete;

  // Builds the hidden root window, applies the theme and runs the tasks queued so far. Without a
  // QApplication the start fails: logged, ready, no root.
  void start();
  // Waits for the end of the start, at most `timeout` seconds; true when a root window exists.
  bool wait_ready(double timeout = 10.0);
  // Queues a task for the GUI thread and returns at once. Tasks queued before start run at start;
  // tasks queued after the end (or when the start failed) never run.
  void call(Task task);
  // Releases images and windows. From another thread it waits up to 5 s for the GUI thread to do
  // so; on the GUI thread it returns at once and the clean-up follows from the event loop.
  void stop();
  // The hidden root window while the host runs, else nullptr.
  QWidget* root() const;
  bool ready() const;

 private:
  enum class Phase { NotStarted, Starting, Running, Ended };

  void start_on_gui_();
  void pump_();
  void post_pump_locked_();
  void cleanup_();
  void finish_start_(QWidget* root);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Task> queue_;
  Phase phase_ = Phase::NotStarted;
  bool ready_ = false;
  bool pump_posted_ = false;
  int pump_depth_ = 0;  // nested when a task runs a modal loop
  QWidget* root_ = nullptr;
  QObject* context_ = nullptr;  // lives on the GUI thread; target of posted work; guarded by mutex_
};

// Places the window centred horizontally and a third of the free height from the top, with
// exactly the given size; never at negative coordinates.
void center(QWidget* window, int width, int height);
// Shows (un-minimises) the window, raises it, keeps it on top for 200 ms and gives it the focus.
void bring_to_front(QWidget* window);

inline constexpr int ON_TOP_MS = 200;

}  // namespace wortfang
