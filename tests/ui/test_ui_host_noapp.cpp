// The host in a process without a Qt application: no root, nothing runs, nothing waits.
#include <gtest/gtest.h>

#include <chrono>

#include "support/test_support.h"
#include "wortfang/base/logging_setup.h"
#include "wortfang/ui/ui_host.h"

using namespace wortfang;
using namespace std::chrono_literals;

// Starts a UiHost in a process that has no Qt application and checks that the failure is clean: no
// root, neither queued task runs, stop returns quickly, and the log holds one error line for it.
TEST(UiHostWithoutToolkit, StartFailsWaitReadyAnswersFalseTasksNeverRun) {
  test::TempDir dir;
  logging::setup_logging(dir / "protokoll.log", "DEBUG");
  UiHost host;
  bool ran = false;
  host.call([&] { ran = true; });
  host.start();
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(host.wait_ready(2.0));
  // 500 ms is a quarter of the two-second timeout, so a wait that merely ran out would fail this
  // check.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms) << "the failure sets the ready signal";
  EXPECT_EQ(host.root(), nullptr);
  host.call([&] { ran = true; });
  t0 = std::chrono::steady_clock::now();
  host.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 50ms);
  EXPECT_FALSE(ran);
  logging::shutdown_logging();
  std::string log = test::read_file(dir / "protokoll.log");
  EXPECT_NE(log.find("ERROR    [MainThread] wortfang.ui_host: Qt-Oberfläche konnte nicht gestartet werden"),
            std::string::npos)
      << log;
}
