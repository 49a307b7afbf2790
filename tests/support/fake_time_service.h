// A fake of the system's time service for tests: a private dbus-daemon of its
// own, with python-dbusmock serving fake_timedated.py on it. The clock setter
// is pointed at this bus by its address, so no test reaches the machine's
// system bus, and the fake moves no clock: it only writes down what it was
// asked.
#pragma once

#include <QProcess>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "system/time_service.h"

namespace pendrake {

// How the fake answers SetTime.
struct FakeTimeServiceAnswer {
  bool automatic_sync = false;  // "NTP" on: refused as timedated refuses it
  // "allow", "deny", "cancel", "challenge", "noreply" or "fail"
  std::string polkit = "allow";
  double delay_seconds = 0;  // how long the answer takes
};

// One SetTime call as the fake received it.
struct TimeServiceCall {
  std::int64_t usec;
  bool relative;
  bool interactive;
};

class FakeTimeService {
 public:
  FakeTimeService();
  ~FakeTimeService();  // stops the service and the bus, each by its own process
  FakeTimeService(const FakeTimeService&) = delete;
  FakeTimeService& operator=(const FakeTimeService&) = delete;

  // Starts the private bus. False, with the reason in error(), when it cannot.
  bool StartBus();
  // Starts the fake service on the bus and waits until it has taken its name.
  bool StartService(const FakeTimeServiceAnswer& answer);

  // Where the setter is to ask.
  TimeServiceBus bus() const { return TimeServiceBus{address_}; }
  // Every SetTime call so far, in order.
  std::vector<TimeServiceCall> Calls() const;

  // True when dbus-daemon or python-dbusmock is missing, so the tests can say
  // what to install instead of failing.
  bool tools_missing() const { return tools_missing_; }
  const std::string& error() const { return error_; }

 private:
  QTemporaryDir dir_;
  QProcess bus_process_;
  QProcess service_process_;
  std::string address_;
  std::string error_;
  bool tools_missing_ = false;
};

// Starts the bus (and, with an answer, the service) or skips the test when the
// tools are missing; fails it when they are there and do not start.
#define PENDRAKE_START_TIME_SERVICE_OR_SKIP(fake, ...)             \
  do {                                                             \
    if (!(fake).StartBus() || !(fake).StartService(__VA_ARGS__)) { \
      if ((fake).tools_missing())                                  \
        GTEST_SKIP() << (fake).error();                            \
      FAIL() << (fake).error();                                    \
    }                                                              \
  } while (false)

#define PENDRAKE_START_TIME_SERVICE_BUS_OR_SKIP(fake) \
  do {                                                \
    if (!(fake).StartBus()) {                         \
      if ((fake).tools_missing())                     \
        GTEST_SKIP() << (fake).error();               \
      FAIL() << (fake).error();                       \
    }                                                 \
  } while (false)

}  // namespace pendrake
