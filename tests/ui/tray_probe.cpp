// A small program that shows the tray and answers line commands on stdin, for the desktop test.
// Commands: geometry | tooltip | menu | balloon | state NAME [DETAIL] | update LABEL | notify TITLE<TAB>TEXT | quit
// state, update, notify and quit are issued from a separate thread, as the application does.
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSocketNotifier>
#include <QSystemTrayIcon>

#include "wortfang/base/threads.h"
#include "wortfang/ui/tray.h"

using namespace wortfang;

namespace {

// Each reply is one line, flushed at once, so the test reading the pipe sees it without waiting
// for a buffer to fill.
void say(const QString& line) {
  std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
  std::fflush(stdout);
}

// Runs the work on a named thread and waits for it with a limit, so a stuck call cannot hold the
// GUI thread forever.
void from_other_thread(std::function<void()> work) {
  auto t = NamedThread::start("Probe", std::move(work));
  t.wait_for(5);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Guards update_label, which handle writes on the GUI thread and the tray's label callback reads
  // when the menu is refreshed from another thread.
  std::mutex mutex;
  std::string update_label;
  // Each menu action prints "aktion NAME", so the test can see which entry fired.
  auto act = [](const char* name) { return [name] { say(QStringLiteral("aktion %1").arg(QLatin1String(name))); }; };
  Tray tray(act("toggle"), act("verlauf"), act("einstellungen"), act("protokoll"), act("neu_laden"), act("beenden"),
            [] { return std::string("Aufnahme starten (Strg+Alt+Leertaste)"); }, act("update"), [&] {
              std::lock_guard lock(mutex);
              return update_label;
            });
  QObject::connect(&tray.menu(), &QMenu::aboutToShow, &app, [] { say(QStringLiteral("menu-shown")); });

  // The command is the first word; rest is everything after the first space and may be empty.
  auto handle = [&](const QString& line) {
    const QString cmd = line.section(QLatin1Char(' '), 0, 0);
    const QString rest = line.section(QLatin1Char(' '), 1);
    if (cmd == QLatin1String("geometry")) {
      QRect g = tray.icon().geometry();
      say(QStringLiteral("geometry %1 %2 %3 %4").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height()));
    } else if (cmd == QLatin1String("tooltip")) {
      say(QStringLiteral("tooltip ") + tray.icon().toolTip());
    } else if (cmd == QLatin1String("menu")) {
      say(QStringLiteral("menu-visible %1").arg(tray.menu().isVisible()));
      for (QAction* a : tray.menu().actions())
        say(QStringLiteral("entry %1|%2|%3|%4")
                .arg(a->isSeparator() ? QStringLiteral("---") : a->text())
                .arg(a->isVisible())
                .arg(a->isEnabled())
                .arg(tray.menu().defaultAction() == a));
      say(QStringLiteral("menu-end"));
    } else if (cmd == QLatin1String("state")) {
      // DETAIL is everything after the state's name and may contain spaces or be empty.
      std::string state = rest.section(QLatin1Char(' '), 0, 0).toStdString();
      std::string detail = rest.section(QLatin1Char(' '), 1).toStdString();
      // state and detail are copied into the lambda; tray is taken by reference, since it outlives
      // the call.
      from_other_thread([&, state, detail] { tray.set_state(state, detail); });
      say(QStringLiteral("ok"));
    } else if (cmd == QLatin1String("update")) {
      {
        std::lock_guard lock(mutex);
        update_label = rest.toStdString();
      }
      from_other_thread([&] { tray.refresh_menu(); });
      say(QStringLiteral("ok"));
    } else if (cmd == QLatin1String("notify")) {
      // The title and text are split at a tab, so both may contain spaces.
      std::string title = rest.section(QLatin1Char('\t'), 0, 0).toStdString();
      std::string text = rest.section(QLatin1Char('\t'), 1).toStdString();
      from_other_thread([&, title, text] { tray.notify(text, title); });
      say(QStringLiteral("ok"));
    } else if (cmd == QLatin1String("balloon")) {
      // Qt's own notification balloon is a top-level widget of this class.
      bool shown = false;
      for (QWidget* w : QApplication::topLevelWidgets())
        shown = shown || (w->isVisible() && QLatin1String(w->metaObject()->className()) == QLatin1String("QBalloonTip"));
      say(QStringLiteral("balloon %1").arg(shown));
    } else if (cmd == QLatin1String("quit")) {
      // No reply is printed here; the test sees "ended" once run returns.
      from_other_thread([&] { tray.stop(); });
    } else {
      say(QStringLiteral("unbekannt ") + cmd);
    }
  };

  // Watches stdin inside the Qt event loop, so commands arrive on the GUI thread.
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  std::string pending;
  QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
    char buf[4096];
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    // On end of input or a read error the notifier is switched off, so it does not keep firing,
    // and the tray is stopped, which ends the program.
    if (n <= 0) {
      input.setEnabled(false);
      tray.stop();
      return;
    }
    // Input may arrive in pieces. pending keeps any partial line until its newline comes, and each
    // complete line is handled without the newline.
    pending.append(buf, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      handle(QString::fromStdString(pending.substr(0, nl)));
      pending.erase(0, nl + 1);
    }
  });

  // run keeps the program going until stop. Its callback prints "ready" with the icon's visibility
  // and whether a system tray is available.
  tray.run([&](QSystemTrayIcon& icon) {
    say(QStringLiteral("ready %1 %2").arg(icon.isVisible()).arg(QSystemTrayIcon::isSystemTrayAvailable()));
  });
  say(QStringLiteral("ended"));
  return 0;
}
