/*
 * Checks UiHost, which runs queued callables on the GUI thread: calls queued before start run
 * during start, later ones run in order from the event loop whatever thread queued them, and a
 * throwing task is logged without stopping the rest. stop may come from any thread, destroys the
 * root and its windows on the GUI thread and drops tasks queued afterwards; start from another
 * thread waits until the GUI thread handles events. The placement helpers center and
 * bring_to_front are checked at the end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <QApplication>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QWindow>

#include "support/pump.h"
#include "support/test_support.h"
#include "wortfang/base/logging_setup.h"
#include "wortfang/base/threads.h"
#include "wortfang/ui/theme.h"
#include "wortfang/ui/ui_host.h"

using namespace wortfang;
using namespace std::chrono_literals;

namespace {

struct UiHostTest : ::testing::Test {
  test::TempDir dir;
  std::filesystem::path log_file = dir / "protokoll.log";
  // The DEBUG level lets the shutdown message be found in the log; every test logs to its own
  // file.
  void SetUp() override { logging::setup_logging(log_file, "DEBUG"); }
  void TearDown() override { logging::shutdown_logging(); }
  std::string log_text() { return test::read_file(log_file); }
};

}  // namespace

TEST_F(UiHostTest, TasksQueuedBeforeStartRunBeforeReady) {
  UiHost host;
  std::vector<int> order;
  host.call([&] { order.push_back(1); });
  host.call([&] { order.push_back(2); });
  EXPECT_EQ(host.root(), nullptr);
  host.start();
  EXPECT_EQ(order, (std::vector<int>{1, 2})) << "run during the start";
  EXPECT_TRUE(host.wait_ready(1.0));
  ASSERT_NE(host.root(), nullptr);
  EXPECT_EQ(host.root()->windowTitle(), QStringLiteral("Wortfang"));
  EXPECT_FALSE(host.root()->isVisible());
  EXPECT_FALSE(host.root()->windowIcon().isNull());
  host.stop();
}

TEST_F(UiHostTest, FailingTaskIsLoggedAndTheOthersStillRun) {
  UiHost host;
  host.start();
  ASSERT_TRUE(host.wait_ready());
  std::atomic<int> ran{0};
  host.call([] { throw std::runtime_error("kaputt"); });
  host.call([&] { ++ran; });
  EXPECT_TRUE(test::pump_until([&] { return ran == 1; }));
  // A log line holds the level padded to a fixed width, the thread name and the logger name before
  // the message.
  EXPECT_NE(log_text().find("ERROR    [MainThread] wortfang.ui_host: Fehler in einer UI-Aufgabe"), std::string::npos)
      << log_text();
  EXPECT_NE(log_text().find("kaputt"), std::string::npos);
  host.stop();
}

TEST_F(UiHostTest, TasksFromOtherThreadsRunOnTheGuiThreadInOrder) {
  UiHost host;
  host.start();
  ASSERT_TRUE(host.wait_ready());
  std::vector<int> seen;
  std::atomic<bool> all_on_gui{true};
  auto producer = NamedThread::start("Worker", [&] {
    for (int i = 0; i < 50; ++i)
      host.call([&, i] {
        if (QThread::currentThread() != qApp->thread()) all_on_gui = false;
        seen.push_back(i);
      });
  });
  ASSERT_TRUE(producer.wait_for(5));
  EXPECT_TRUE(test::pump_until([&] { return seen.size() == 50; }));
  EXPECT_TRUE(all_on_gui);
  // Order is kept across the hand-over between threads.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[i], i);
  host.stop();
}

TEST_F(UiHostTest, StopFromAnotherThreadCleansUpOnTheGuiThread) {
  UiHost host;
  host.start();
  ASSERT_TRUE(host.wait_ready());
  QPointer<QWidget> window = new QWidget(host.root(), Qt::Window);
  QPointer<QWidget> gone_on;
  std::atomic<bool> stopped{false};
  auto stopper = NamedThread::start("Stopper", [&] {
    host.stop();
    stopped = true;
  });
  // stopped is set only after stop() returns, and this thread keeps pumping events meanwhile, so
  // the clean-up can run on the GUI thread while the stopper waits.
  EXPECT_TRUE(test::pump_until([&] { return stopped.load(); }));
  stopper.wait_for(1);
  EXPECT_TRUE(window.isNull()) << "windows go with the root";
  EXPECT_EQ(host.root(), nullptr);
  // Stopping also releases every image the theme holds.
  EXPECT_EQ(theme::image_count(), 0u);
  EXPECT_NE(log_text().find("DEBUG    [MainThread] wortfang.ui_host: Oberfläche beendet\n"),
            std::string::npos)
      << log_text();

  std::atomic<bool> late{false};
  host.call([&] { late = true; });
  // Ten rounds of event processing give a late task every chance to run.
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  EXPECT_FALSE(late) << "tasks after the end never run";
}

TEST_F(UiHostTest, StopOnTheGuiThreadFromATaskReturnsAtOnce) {
  UiHost host;
  host.start();
  ASSERT_TRUE(host.wait_ready());
  std::chrono::steady_clock::duration took{};
  std::atomic<bool> done{false};
  host.call([&] {
    auto t0 = std::chrono::steady_clock::now();
    // A stop inside a task cannot wait for clean-up, since that needs the very thread it runs on,
    // so it returns within 100 ms and leaves clean-up to the event loop.
    host.stop();
    took = std::chrono::steady_clock::now() - t0;
    done = true;
  });
  EXPECT_TRUE(test::pump_until([&] { return done.load(); }));
  EXPECT_LT(took, 100ms);
  EXPECT_TRUE(test::pump_until([&] { return host.root() == nullptr; }))
      << "clean-up follows from the event loop";
}

TEST_F(UiHostTest, StopWithoutRunningHostReturnsAtOnce) {
  UiHost never;
  auto t0 = std::chrono::steady_clock::now();
  never.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 50ms);
  UiHost twice;
  twice.start();
  twice.stop();
  t0 = std::chrono::steady_clock::now();
  // A second stop finds nothing running and also returns at once.
  twice.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 50ms);
}

TEST_F(UiHostTest, StartFromAnotherThreadHappensOnTheGuiThread) {
  UiHost host;
  auto starter = NamedThread::start("Starter", [&] { host.start(); });
  ASSERT_TRUE(starter.wait_for(5));
  EXPECT_FALSE(host.ready()) << "nothing happens until the GUI thread handles events";
  // Waiting on the GUI thread lets the deferred start run, so the host becomes ready within 3 s.
  EXPECT_TRUE(host.wait_ready(3.0));
  ASSERT_NE(host.root(), nullptr);
  EXPECT_EQ(host.root()->thread(), qApp->thread());
  host.stop();
}

TEST(WindowPlacement, CenterUsesAThirdOfTheFreeHeightAndNeverGoesNegative) {
  QRect screen = QGuiApplication::primaryScreen()->geometry();
  struct Case {
    int w, h;
  };
  for (Case c : {Case{400, 300}, Case{screen.width() + 50, screen.height() + 80}, Case{screen.width(), 10}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    QWidget window;
    center(&window, c.w, c.h);
    EXPECT_EQ(window.size(), QSize(c.w, c.h));
    EXPECT_EQ(window.pos().x(), screen.x() + std::max(0, (screen.width() - c.w) / 2));
    // Free space is split half left and half right, but a third above and two thirds below,
    // clamped at 0: on a 1920x1080 screen a 400x300 window goes to x 760 and y 260, and one larger
    // than the screen goes to its corner.
    EXPECT_EQ(window.pos().y(), screen.y() + std::max(0, (screen.height() - c.h) / 3));
  }
}

TEST(WindowPlacement, BringToFrontKeepsOnTopFor200Ms) {
  QWidget window;
  window.resize(200, 100);
  bring_to_front(&window);
  EXPECT_TRUE(window.isVisible()) << "a hidden window is shown";
  ASSERT_NE(window.windowHandle(), nullptr);
  EXPECT_TRUE(window.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
  // A fixed moment inside the 200 ms rather than a wait for something: not stretched.
  for (const auto mid = std::chrono::steady_clock::now() + 100ms; std::chrono::steady_clock::now() < mid;)
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_TRUE(window.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint)) << "still on top at 100 ms";
  EXPECT_TRUE(test::pump_until(
      [&] { return !window.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint); }, 1000ms));
  EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(window.isVisible());

  window.showMinimized();
  bring_to_front(&window);
  // A minimized window is restored.
  EXPECT_FALSE(window.isMinimized());
}
