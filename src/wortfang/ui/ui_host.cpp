#include "wortfang/ui/ui_host.h"

#include <algorithm>
#include <chrono>

#include <QApplication>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include "wortfang/base/error.h"
#include "wortfang/base/logging_setup.h"
#include "wortfang/base/version.h"
#include "wortfang/ui/theme.h"

namespace wortfang {
namespace {

const logging::Logger& log() {
  static const logging::Logger logger = logging::get_logger("ui_host");
  return logger;
}

bool on_gui_thread() {
  auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

}  // namespace

UiHost::~UiHost() {
  if (!on_gui_thread()) return;
  bool running;
  {
    std::lock_guard lock(mutex_);
    running = phase_ == Phase::Running;
  }
  if (running) cleanup_();
}

void UiHost::start() {
  {
    std::lock_guard lock(mutex_);
    if (phase_ != Phase::NotStarted) return;
    phase_ = Phase::Starting;
  }
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (app && !on_gui_thread()) {
    QMetaObject::invokeMethod(app, [this] { start_on_gui_(); }, Qt::QueuedConnection);
    return;
  }
  start_on_gui_();
}

void UiHost::start_on_gui_() {
  // The identity has to be in place before the first window exists.
  theme::set_app_id();
  QWidget* root = nullptr;
  try {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
      throw Error("Keine Qt-Widget-Anwendung vorhanden - Fenster sind nicht möglich");
    root = new QWidget;
    root->setObjectName(QStringLiteral("wortfang_root"));
    root->setWindowTitle(QString::fromUtf8(APP_TITLE));
    theme::apply();
    theme::set_window_icon(root);
  } catch (...) {
    log().exception(logging::Level::Error, "Qt-Oberfläche konnte nicht gestartet werden");
    delete root;
    finish_start_(nullptr);
    return;
  }
  finish_start_(root);
}

void UiHost::finish_start_(QWidget* root) {
  if (root) {
    std::lock_guard lock(mutex_);
    root_ = root;
    context_ = new QObject;
    phase_ = Phase::Running;
  }
  if (root) pump_();  // tasks queued before the start run now, before anyone hears "ready"
  {
    std::lock_guard lock(mutex_);
    if (!root) phase_ = Phase::Ended;
    ready_ = true;
  }
  changed_.notify_all();
}

bool UiHost::wait_ready(double timeout) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(0.0, timeout));
  if (on_gui_thread()) {
    // A start posted from another thread can only happen while this thread handles events.
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (ready_ || std::chrono::steady_clock::now() >= deadline) return root_ != nullptr;
      }
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(2);
    }
  }
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, deadline, [&] { return ready_; });
  return root_ != nullptr;
}

void UiHost::post_pump_locked_() {
  if (pump_posted_ || !context_) return;
  pump_posted_ = true;
  QMetaObject::invokeMethod(context_, [this] { pump_(); }, Qt::QueuedConnection);
}

void UiHost::call(Task task) {
  if (!task) return;
  std::lock_guard lock(mutex_);
  if (phase_ == Phase::Ended) return;
  queue_.push_back(std::move(task));
  if (phase_ == Phase::Running) post_pump_locked_();
}

void UiHost::pump_() {
  {
    std::lock_guard lock(mutex_);
    pump_posted_ = false;
    ++pump_depth_;
  }
  for (;;) {
    Task task;
    {
      std::lock_guard lock(mutex_);
      if (phase_ != Phase::Running || queue_.empty()) break;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (...) {
      log().exception(logging::Level::Error, "Fehler in einer UI-Aufgabe");
    }
  }
  std::lock_guard lock(mutex_);
  --pump_depth_;
}

void UiHost::stop() {
  std::unique_lock lock(mutex_);
  if (phase_ != Phase::Running || !root_) return;
  if (on_gui_thread()) {
    // Inside a task or a running loop the clean-up follows as the next event; with no loop left
    // (the tray loop has returned) nothing would deliver it, so it happens right here.
    if (pump_depth_ > 0 || QThread::currentThread()->loopLevel() > 0) {
      QMetaObject::invokeMethod(context_, [this] { cleanup_(); }, Qt::QueuedConnection);
      return;
    }
    lock.unlock();
    cleanup_();
    return;
  }
  QMetaObject::invokeMethod(context_, [this] { cleanup_(); }, Qt::QueuedConnection);
  if (!changed_.wait_for(lock, std::chrono::seconds(5), [&] { return phase_ == Phase::Ended; }))
    log().warning("Die Oberfläche hat sich nach 5 s nicht beendet");
}

void UiHost::cleanup_() {
  {
    std::lock_guard lock(mutex_);
    if (phase_ != Phase::Running) return;
  }
  try {
    theme::bilder_freigeben();
  } catch (...) {
    log().exception(logging::Level::Error, "Bilder konnten nicht freigegeben werden");
  }
  // Windows made with the root as parent go with it; they are the objects other threads may still
  // refer to, and they must die here on the GUI thread.
  try {
    delete root_;
  } catch (...) {
    log().exception(logging::Level::Debug, "Wurzelfenster der Oberfläche ließ sich nicht zerstören");
  }
  QObject* context = nullptr;
  {
    std::lock_guard lock(mutex_);
    root_ = nullptr;
    phase_ = Phase::Ended;
    queue_.clear();
    context = context_;
    context_ = nullptr;
  }
  changed_.notify_all();
  log().debug("Oberfläche beendet");
  // This may run inside an event addressed to the context, so it goes later.
  if (context) context->deleteLater();
}

QWidget* UiHost::root() const {
  std::lock_guard lock(mutex_);
  return root_;
}

bool UiHost::ready() const {
  std::lock_guard lock(mutex_);
  return ready_;
}

void center(QWidget* window, int width, int height) {
  if (!window) return;
  window->resize(width, height);
  QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect g = screen->geometry();
  const int x = std::max(0, (g.width() - width) / 2);
  const int y = std::max(0, (g.height() - height) / 3);
  window->move(g.x() + x, g.y() + y);
}

namespace {
// Changes the on-top hint on the native window only, so that the window is not hidden and
// re-created the way QWidget::setWindowFlags would.
void set_on_top(QWidget* window, bool on) {
  QWindow* handle = window->windowHandle();
  if (!handle) return;
  Qt::WindowFlags flags = window->windowFlags();
  flags.setFlag(Qt::WindowStaysOnTopHint, on);
  window->overrideWindowFlags(flags);
  handle->setFlags(flags);
}
}  // namespace

void bring_to_front(QWidget* window) {
  if (!window) return;
  if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  if (!window->isVisible()) window->show();
  window->raise();
  set_on_top(window, true);
  QPointer<QWidget> guard(window);
  QTimer::singleShot(ON_TOP_MS, window, [guard] {
    if (guard) set_on_top(guard, false);
  });
  window->activateWindow();
  window->setFocus(Qt::ActiveWindowFocusReason);
}

}  // namespace wortfang
