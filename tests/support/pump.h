// Waiting in a test that runs a Qt event loop on its own thread. The thread that runs the loop.
#pragma once

#include <QCoreApplication>

#include "support/test_support.h"

namespace wortfang::test {

// Handles events until `done` holds or the scaled limit has passed; once it holds, the events
// it caused are handled too.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const bool ok = poll_until(done, limit, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); });
  QCoreApplication::processEvents();
  return ok;
}

}  // namespace wortfang::test
