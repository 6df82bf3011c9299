// The tray on the headless desktop: trayer as the tray host, dunst as the notification service.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSystemTrayIcon>

#include "support/pump.h"
#include "support/test_support.h"
#include "wortfang/ui/icons.h"

using namespace wortfang;
using namespace std::chrono_literals;

namespace {

// The probe program: one command per line in, one answer per line out.
class Probe {
 public:
  // Starts the probe from the build tree's bin directory; stderr goes to the test's own output,
  // and start-up is not awaited, so the first wait_for covers it.
  explicit Probe(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    proc_.setProcessEnvironment(env);
    proc_.setProgram(QString::fromStdString((test::binary_dir() / "bin" / "wortfang_tray_probe").string()));
    proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proc_.start();
  }
  // A probe still running when the test ends is killed and reaped within 2 s.
  ~Probe() {
    if (proc_.state() != QProcess::NotRunning) {
      proc_.kill();
      proc_.waitForFinished(2000);
    }
  }
  void send(const QString& line) {
    proc_.write((line + QLatin1Char('\n')).toUtf8());
    proc_.waitForBytesWritten(1000);
  }
  // The next line starting with `prefix` (earlier lines are kept in `seen`).
  QString wait_for(const QString& prefix, std::chrono::milliseconds limit = 5000ms) {
    // The deadline is fixed once, so non-matching lines use up the same budget; trimming strips
    // the line ending before the prefix comparison.
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      while (proc_.canReadLine()) {
        QString line = QString::fromUtf8(proc_.readLine()).trimmed();
        seen.push_back(line);
        if (line.startsWith(prefix)) return line;
      }
      // Checked only after draining, so answers written just before the probe exited are still
      // read; the empty string is the only failure callers see.
      if (std::chrono::steady_clock::now() > end || proc_.state() == QProcess::NotRunning) return {};
      proc_.waitForReadyRead(50);
    }
  }
  // Lines with other prefixes that arrive first, such as leftovers of earlier replies, are
  // consumed and kept only in seen.
  QString ask(const QString& command, const QString& prefix) {
    send(command);
    return wait_for(prefix);
  }
  // The menu's entries as "text|visible|enabled|default".
  QStringList menu() {
    // Only lines added to seen after this index belong to this reply; if menu-end never comes the
    // list is empty, not partial.
    const qsizetype from = seen.size();
    send(QStringLiteral("menu"));
    QStringList entries;
    if (wait_for(QStringLiteral("menu-end")).isEmpty()) return entries;
    // "entry " is six characters, so mid(6) leaves the four fields.
    for (qsizetype i = from; i < seen.size(); ++i)
      if (seen[i].startsWith(QStringLiteral("entry "))) entries << seen[i].mid(6);
    return entries;
  }
  QProcess& process() { return proc_; }
  QStringList seen;

 private:
  QProcess proc_;
};

int xdotool(const QStringList& args) { return QProcess::execute(QStringLiteral("xdotool"), args); }

// Pixels of the screen rectangle whose colour is within `tolerance` of `c`.
int count_colour(QRect where, icons::Rgb c, int tolerance = 12) {
  // Window id 0 grabs the screen itself, so the rectangle is in screen coordinates; with the
  // default tolerance 12, a wanted red of 100 accepts any red from 88 to 112.
  QImage shot = QGuiApplication::primaryScreen()->grabWindow(0, where.x(), where.y(), where.width(), where.height()).toImage();
  int n = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      QRgb p = shot.pixel(x, y);
      if (std::abs(qRed(p) - c.r) <= tolerance && std::abs(qGreen(p) - c.g) <= tolerance &&
          std::abs(qBlue(p) - c.b) <= tolerance)
        ++n;
    }
  return n;
}

icons::Rgb colour(std::string_view state) {
  for (const auto& c : icons::COLORS)
    if (c.state == state) return c.color;
  return {};
}

}  // namespace

TEST(TrayOnDesktop, IconStatesMenuAndNotification) {
  WORTFANG_REQUIRE_DESKTOP();
  ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());

  Probe probe;
  ASSERT_EQ(probe.wait_for(QStringLiteral("ready")), QStringLiteral("ready 1 1")) << probe.seen.join('\n').toStdString();

  // The icon is embedded in trayer once it has a place on the screen; the place is asked afresh
  // each time because the embedding may move it.
  auto place = [&] {
    // A valid reply has five fields, the word then x, y, width, height: "geometry 10 0 24 24"
    // becomes QRect(10, 0, 24, 24); any other reply, including the empty one after a timeout,
    // gives a null rectangle.
    auto parts = probe.ask(QStringLiteral("geometry"), QStringLiteral("geometry")).split(' ');
    return parts.size() == 5 ? QRect(parts[1].toInt(), parts[2].toInt(), parts[3].toInt(), parts[4].toInt()) : QRect();
  };
  QRect icon;
  // A place counts only when two readings 300 ms apart agree and both sides exceed 8 pixels, so a
  // null or still moving rectangle keeps the loop polling.
  ASSERT_TRUE(test::pump_until([&] {
    QRect first = place();
    std::this_thread::sleep_for(300ms);
    icon = place();
    return icon == first && icon.width() > 8 && icon.height() > 8;
  })) << "icon never got a place in the tray";
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  EXPECT_TRUE(screen.contains(icon)) << icon.x() << "," << icon.y();

  // Idle: the grey microphone is on screen, no red.
  EXPECT_TRUE(test::pump_until([&] { return count_colour(icon, colour("idle")) >= 20; }))
      << icon.x() << "," << icon.y() << " " << icon.width() << "x" << icon.height() << " "
      << probe.seen.join(" ").toStdString();
  EXPECT_EQ(count_colour(icon, colour("recording")), 0);

  // A state change from another thread shows the red image and the new tooltip.
  probe.ask(QStringLiteral("state recording 0:07"), QStringLiteral("ok"));
  // The ok answer does not wait for the tray to show the change, so the tooltip is asked for until
  // it carries the state and the time passed in the command.
  EXPECT_TRUE(test::pump_until([&] {
    return probe.ask(QStringLiteral("tooltip"), QStringLiteral("tooltip")) == QStringLiteral("tooltip Wortfang - Nimmt auf (0:07)");
  }));
  EXPECT_TRUE(test::pump_until([&] { return count_colour(icon, colour("recording")) >= 20; }));
  // Fewer than five idle-coloured pixels may remain here, unlike the strict zero demanded of the
  // recording colour before the switch.
  EXPECT_LT(count_colour(icon, colour("idle")), 5);
  probe.ask(QStringLiteral("state transcribing"), QStringLiteral("ok"));
  EXPECT_TRUE(test::pump_until([&] { return count_colour(icon, colour("transcribing")) >= 20; }));
  EXPECT_EQ(probe.ask(QStringLiteral("tooltip"), QStringLiteral("tooltip")), QStringLiteral("tooltip Wortfang - Transkribiert"));

  // Right click opens the menu, whose labels come from the providers at that moment.
  const QString cx = QString::number(icon.center().x()), cy = QString::number(icon.center().y());
  probe.ask(QStringLiteral("update Neue Fassung 1.4.0 herunterladen\u2026"), QStringLiteral("ok"));
  // Button 3 is the right button in X's numbering.
  ASSERT_EQ(xdotool({QStringLiteral("mousemove"), cx, cy, QStringLiteral("click"), QStringLiteral("3")}), 0);
  ASSERT_FALSE(probe.wait_for(QStringLiteral("menu-shown")).isEmpty());
  EXPECT_TRUE(test::pump_until([&] {
    return probe.ask(QStringLiteral("menu"), QStringLiteral("menu-visible")) ==
           QStringLiteral("menu-visible 1");
  }));
  // The poll above returned at the menu-visible line, leaving the rest of that reply, its entries
  // and menu-end, unread; without draining them menu() would collect those stale entries and stop
  // at the old menu-end.
  probe.wait_for(QStringLiteral("menu-end"));
  QStringList entries = probe.menu();
  const QStringList expected{
      QStringLiteral("Wortfang 1.3.1|1|0|0"),
      QStringLiteral("---|1|1|0"),
      QStringLiteral("Aufnahme starten (Strg+Alt+Leertaste)|1|1|1"),
      QStringLiteral("Neue Fassung 1.4.0 herunterladen\u2026|1|1|0"),
      QStringLiteral("---|1|1|0"),
      QStringLiteral("Verlauf\u2026|1|1|0"),
      QStringLiteral("Einstellungen\u2026|1|1|0"),
      QStringLiteral("\u00dcber Wortfang\u2026|1|1|0"),
      QStringLiteral("---|1|1|0"),
      QStringLiteral("Protokoll öffnen|1|1|0"),
      QStringLiteral("Einstellungen neu laden|1|1|0"),
      QStringLiteral("---|1|1|0"),
      QStringLiteral("Beenden|1|1|0"),
  };
  // Fields are text|visible|enabled|default, with --- for separators: the title line is the only
  // disabled entry and starting a recording the only default.
  EXPECT_EQ(entries, expected) << entries.join('\n').toStdString();
  xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
  EXPECT_TRUE(test::pump_until([&] {
    return probe.ask(QStringLiteral("menu"), QStringLiteral("menu-visible")) ==
           QStringLiteral("menu-visible 0");
  }));
  // Drains the rest of the last poll's reply, as after opening the menu.
  probe.wait_for(QStringLiteral("menu-end"));

  // A left click on the icon is the menu's default entry.
  ASSERT_EQ(xdotool({QStringLiteral("mousemove"), cx, cy, QStringLiteral("click"), QStringLiteral("1")}), 0);
  EXPECT_EQ(probe.wait_for(QStringLiteral("aktion")), QStringLiteral("aktion toggle"));

  // A notification reaches the desktop's notification service, cut to 250 and 60 characters, with
  // markup characters escaped for a server that reads markup.
  QProcess monitor;
  monitor.start(QStringLiteral("dbus-monitor"),
                {QStringLiteral("--session"), QStringLiteral("interface='org.freedesktop.Notifications',member='Notify'")});
  ASSERT_TRUE(monitor.waitForStarted(3000));
  // Gives dbus-monitor time to register its match before the notification is sent.
  std::this_thread::sleep_for(500ms);
  const QString title = QString(70, QLatin1Char('T'));
  // The body is 301 characters: four markup characters, then 297 x.
  const QString body = QStringLiteral("<b>&") + QString(297, QLatin1Char('x'));
  probe.ask(QStringLiteral("notify ") + title + QLatin1Char('\t') + body, QStringLiteral("ok"));
  QString seen;
  EXPECT_TRUE(test::pump_until([&] {
    monitor.waitForReadyRead(100);
    seen += QString::fromUtf8(monitor.readAllStandardOutput());
    // The body is printed ending in x and a closing quote, so this marks the point where the whole
    // call has been read.
    return seen.contains(QStringLiteral("xxxxx\""));
  })) << seen.toStdString();
  monitor.kill();
  monitor.waitForFinished(2000);
  EXPECT_TRUE(seen.contains(QStringLiteral("string \"") + QString(60, QLatin1Char('T')) + QStringLiteral("\"")))
      << seen.toStdString();
  // The 250-character cut counts the text before escaping: the four markup characters plus 246 x
  // make 250, and only then do they become &lt;b&gt;&amp;, so the string sent is longer than 250.
  EXPECT_TRUE(seen.contains(QStringLiteral("string \"&lt;b&gt;&amp;") + QString(246, QLatin1Char('x')) + QStringLiteral("\"")))
      << seen.toStdString();

  probe.send(QStringLiteral("quit"));
  EXPECT_EQ(probe.wait_for(QStringLiteral("ended")), QStringLiteral("ended"));
  EXPECT_TRUE(probe.process().waitForFinished(5000));
  EXPECT_EQ(probe.process().exitCode(), 0);
}

TEST(TrayOnDesktop, WithoutNotificationServiceTheTrayShowsItsOwnBalloon) {
  WORTFANG_REQUIRE_DESKTOP();
  test::TempDir dir;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The bus address points to a socket path inside an empty temporary directory, so the probe
  // reaches no session bus and no notification service.
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
             QStringLiteral("unix:path=") + QString::fromStdString((dir / "kein-bus").string()));
  Probe probe(env);
  ASSERT_EQ(probe.wait_for(QStringLiteral("ready")), QStringLiteral("ready 1 1")) << probe.seen.join('\n').toStdString();
  EXPECT_EQ(probe.ask(QStringLiteral("balloon"), QStringLiteral("balloon")), QStringLiteral("balloon 0"));
  probe.ask(QStringLiteral("notify Wortfang\tIn Zwischenablage kopiert"), QStringLiteral("ok"));
  EXPECT_TRUE(test::pump_until([&] {
    // Without a notification service the message turns up as the tray's own balloon.
    return probe.ask(QStringLiteral("balloon"), QStringLiteral("balloon")) == QStringLiteral("balloon 1");
  }));
  probe.send(QStringLiteral("quit"));
  EXPECT_EQ(probe.wait_for(QStringLiteral("ended")), QStringLiteral("ended"));
}
