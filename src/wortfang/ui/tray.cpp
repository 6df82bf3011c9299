/*
 * Puts the application into the system tray: Tray owns the tray icon, its context menu and a
 * lazily made about window, and forwards menu entries to the callbacks handed to its constructor.
 * run has to be called on the application's main thread and runs its own event loop until stop.
 * set_state, refresh_menu, notify and stop only queue their work on a private QObject, so it runs
 * on that object's thread. Labels that depend on the application's state come from the label
 * callbacks each time the menu opens. Notifications go to the platform service and fall back to a
 * tray balloon.
 */
#include "wortfang/ui/tray.h"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QThread>

#include "wortfang/base/error.h"
#include "wortfang/base/logging_setup.h"
#include "wortfang/base/text_helpers.h"
#include "wortfang/platform/notifications.h"
#include "wortfang/ui/icons.h"
#include "wortfang/ui/ui_about.h"

namespace wortfang {
namespace {

const logging::Logger& log() {
  static const logging::Logger logger = logging::get_logger("tray");
  return logger;
}

QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

// Provider texts are plain text; a single '&' would otherwise become a mnemonic marker.
QString menu_text(const std::string& s) {
  // Example: "A & B" becomes "A && B", which the menu shows as "A & B".
  return qs(s).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

void log_reason(logging::Level level, std::string_view message, const QString& why) {
  // The reason is wrapped in an Error so that it goes through the exception-logging path with the
  // message.
  log().exception(level, message, std::make_exception_ptr(Error(why.toStdString())));
}

}  // namespace

std::string tooltip_for(std::string_view state, std::string_view detail) {
  // An unknown state shows its raw name; the last matching entry in STATE_LABELS wins. Example:
  // "idle" with detail "x" gives APP_TITLE, " - ", the idle label, then " (x)".
  std::string_view label = state;
  for (const auto& entry : STATE_LABELS)
    if (entry.state == state) label = entry.label;
  std::string text = std::string(APP_TITLE) + " - " + std::string(label);
  if (!detail.empty()) text += " (" + std::string(detail) + ")";
  return text;
}

std::string cut_chars(std::string_view text, std::size_t count) {
  // Copied into an owned string, so the result outlives the viewed text.
  return std::string(utf8::cut_chars(text, count));
}

Tray::Tray(Action on_toggle, Action on_history, Action on_settings, Action on_open_log, Action on_reload,
           Action on_quit, Label toggle_label, Action on_update, Label update_label)
    : on_toggle_(std::move(on_toggle)),
      on_history_(std::move(on_history)),
      on_settings_(std::move(on_settings)),
      on_open_log_(std::move(on_open_log)),
      on_reload_(std::move(on_reload)),
      on_quit_(std::move(on_quit)),
      toggle_label_(std::move(toggle_label)),
      on_update_(std::move(on_update)),
      update_label_(update_label ? std::move(update_label) : Label([] { return std::string(); })),
      context_(std::make_unique<QObject>()) {
  icon_ = std::make_unique<QSystemTrayIcon>();
  icon_->setObjectName(QString::fromUtf8(APP_NAME).toLower());
  icon_->setIcon(QIcon(QPixmap::fromImage(*icons::state_icon("idle"))));
  icon_->setToolTip(qs(tooltip_for("idle")));
  build_menu_();
  icon_->setContextMenu(menu_.get());
  // Only Trigger runs the toggle, and through the menu entry's own action, so the callback and its
  // error handling are the same as in the menu.
  QObject::connect(icon_.get(), &QSystemTrayIcon::activated, context_.get(),
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::Trigger && toggle_) toggle_->trigger();
                   });
}

Tray::~Tray() {
  // The about window goes first, then the icon, then the menu.
  about_.reset();
  // The icon goes before the menu it refers to.
  icon_.reset();
  menu_.reset();
}

void Tray::build_menu_() {
  menu_ = std::make_unique<QMenu>();
  // The lambda keeps a reference to the Tray's own callback member, which lives as long as the
  // Tray; an empty callback makes the entry do nothing.
  auto add = [this](const QString& text, const Action& action) {
    QAction* entry = menu_->addAction(text);
    QObject::connect(entry, &QAction::triggered, context_.get(), [&action] {
      if (!action) return;
      try {
        // A throwing callback is only logged and never reaches Qt's event loop.
        action();
      } catch (...) {
        log().exception(logging::Level::Error, "Menübefehl fehlgeschlagen");
      }
    });
    return entry;
  };
  QAction* title =
      menu_->addAction(QStringLiteral("%1 %2").arg(QString::fromUtf8(APP_TITLE), QString::fromUtf8(VERSION)));
  // Disabled, so it is shown as a heading and cannot be chosen.
  title->setEnabled(false);
  menu_->addSeparator();
  // The text stays empty until refresh_labels_ fills it in.
  toggle_ = add(QString(), on_toggle_);
  menu_->setDefaultAction(toggle_);
  update_ = add(QString(), on_update_);
  // Hidden until the update label returns a non-empty text.
  update_->setVisible(false);
  menu_->addSeparator();
  add(QStringLiteral("Verlauf\u2026"), on_history_);
  add(QStringLiteral("Einstellungen\u2026"), on_settings_);
  // The tray's own window, not modal: a nested event loop here would hold up every posted state change.
  QAction* about = menu_->addAction(QStringLiteral("Über %1\u2026").arg(QString::fromUtf8(APP_TITLE)));
  QObject::connect(about, &QAction::triggered, context_.get(), [this] {
    // Made on first use with no parent, owned by about_ and reused afterwards.
    if (!about_) about_ = std::make_unique<ui::AboutDialog>(nullptr);
    about_->show();
    about_->raise();
    about_->activateWindow();
  });
  menu_->addSeparator();
  add(QStringLiteral("Protokoll öffnen"), on_open_log_);
  add(QStringLiteral("Einstellungen neu laden"), on_reload_);
  menu_->addSeparator();
  add(QStringLiteral("Beenden"), on_quit_);
  // The texts that depend on the application's state are asked for whenever the menu opens.
  QObject::connect(menu_.get(), &QMenu::aboutToShow, context_.get(), [this] {
    try {
      refresh_labels_();
    } catch (...) {
      log().exception(logging::Level::Debug, "Menü konnte nicht aufgefrischt werden");
    }
  });
  // Unlike the aboutToShow handler, this first fill is not guarded, so a throwing label callback
  // makes the constructor fail.
  refresh_labels_();
}

void Tray::refresh_labels_() {
  toggle_->setText(menu_text(toggle_label_ ? toggle_label_() : std::string()));
  const std::string update = update_label_();
  update_->setText(menu_text(update));
  // An empty update text hides the entry; any text shows it.
  update_->setVisible(!update.empty());
}

template <class F>
void Tray::post_(F&& work) {
  // Queued even when called from context_'s own thread, so the work always runs later from that
  // thread's event loop.
  QMetaObject::invokeMethod(context_.get(), std::forward<F>(work), Qt::QueuedConnection);
}

void Tray::run(const Setup& setup) {
  auto* app = QCoreApplication::instance();
  // Throws Error when there is no application object or when called from another thread.
  if (!app || QThread::currentThread() != app->thread())
    throw Error("Das Tray-Symbol kann nur auf dem Hauptthread laufen");
  // Closing the last window must not end the program: the tray is its face.
  QApplication::setQuitOnLastWindowClosed(false);
  icon_->show();
  // setup gets the visible icon before the loop starts and may itself call stop.
  if (setup) setup(*icon_);
  // A stop requested before this point ends run without entering the loop.
  if (stop_requested_) {
    icon_->hide();
    return;
  }
  QEventLoop loop;
  // Valid only while exec runs; the queued work from stop quits this loop.
  loop_ = &loop;
  loop.exec();
  loop_ = nullptr;
}

void Tray::stop() {
  try {
    // Set at once, so run sees it even before the queued hide has run.
    stop_requested_ = true;
    post_([this] {
      icon_->hide();
      if (loop_) loop_->quit();
    });
  } catch (...) {
    log().exception(logging::Level::Error, "Symbol im Infobereich konnte nicht gestoppt werden");
  }
}

void Tray::apply_state_(const std::string& state, const std::string& detail) {
  try {
    // An unknown state gets the idle-coloured icon from state_icon.
    icon_->setIcon(QIcon(QPixmap::fromImage(*icons::state_icon(state))));
    icon_->setToolTip(qs(tooltip_for(state, detail)));
  } catch (...) {
    log().exception(logging::Level::Error, "Tray-Zustand konnte nicht gesetzt werden");
  }
}

void Tray::set_state(std::string state, std::string detail) {
  try {
    // The strings are moved into the closure, so it owns them after the caller returns.
    post_([this, state = std::move(state), detail = std::move(detail)] { apply_state_(state, detail); });
  } catch (...) {
    log().exception(logging::Level::Error, "Tray-Zustand konnte nicht gesetzt werden");
  }
}

void Tray::refresh_menu() {
  try {
    post_([this] {
      try {
        refresh_labels_();
      } catch (...) {
        log().exception(logging::Level::Debug, "Menü konnte nicht aufgefrischt werden");
      }
    });
  } catch (...) {
    log().exception(logging::Level::Debug, "Menü konnte nicht aufgefrischt werden");
  }
}

void Tray::notify(std::string message, std::string title) {
  try {
    // Both texts are shortened on the calling thread before the work is queued.
    post_([this, m = cut_chars(message, NOTIFY_MESSAGE_CHARS), t = cut_chars(title, NOTIFY_TITLE_CHARS)] {
      try {
        show_notification_(t, m);
      } catch (...) {
        log().exception(logging::Level::Debug, "Benachrichtigung nicht möglich");
      }
    });
  } catch (...) {
    log().exception(logging::Level::Debug, "Benachrichtigung nicht möglich");
  }
}

// Desktop notifications go to the desktop's notification service; without one the tray draws its
// own balloon.
void Tray::show_notification_(const std::string& title, const std::string& message) {
  platform::send_notification(
      context_.get(), APP_TITLE, title, message,
      [this, title, message](const std::string& why) { show_balloon_(title, message, why); });
}

void Tray::show_balloon_(const std::string& title, const std::string& message, const std::string& why) {
  // With the icon hidden, as after stop, or without balloon support, only the reason is logged.
  if (!icon_->isVisible() || !QSystemTrayIcon::supportsMessages()) {
    log_reason(logging::Level::Debug, "Benachrichtigung nicht möglich", qs(why));
    return;
  }
  icon_->showMessage(qs(title), qs(message), QSystemTrayIcon::Information);
}

QSystemTrayIcon& Tray::icon() {
  // Both references stay valid as long as the Tray; icon and menu are made in the constructor.
  return *icon_;
}
QMenu& Tray::menu() {
  return *menu_;
}

}  // namespace wortfang
