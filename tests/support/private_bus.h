// A session bus daemon of a test's own, without any service it could start by itself, for
// stand-ins of the desktop's portals. One per test program: Qt keeps to the session bus address it
// saw first.
#pragma once

#include <QCoreApplication>

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "support/test_support.h"

namespace wortfang::test {

class PrivateBus {
 public:
  PrivateBus() {
    write_file(dir_.path() / "bus.conf",
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:dir=" +
                   dir_.path().string() +
                   "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                   "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                   "<allow own=\"*\"/></policy></busconfig>\n");
    daemon_ = Child::spawn({"/usr/bin/dbus-daemon", "--nofork", "--print-address=1",
                            "--config-file=" + (dir_.path() / "bus.conf").string()});
    if (daemon_) address_ = daemon_->read_line(10).value_or("");
  }
  const std::string& address() const { return address_; }

 private:
  TempDir dir_;
  std::unique_ptr<Child> daemon_;
  std::string address_;
};

// Starts the bus as the session bus of the whole run, and Qt for its D-Bus.
class PrivateBusEnvironment : public ::testing::Environment {
 public:
  static inline PrivateBus* bus = nullptr;

  void SetUp() override {
    bus = new PrivateBus();
    ASSERT_FALSE(bus->address().empty()) << "dbus-daemon did not start";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    // It lives as long as the process.
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  }
  void TearDown() override {
    delete bus;
    bus = nullptr;
  }
};

}  // namespace wortfang::test
