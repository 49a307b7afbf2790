// A clock for tests of the real way a change is made: it reads a FakeClock
// and watches its steps, and hands each change to the real clock's route
// (system/realtime_clock_change.h) with the test's bus and a recorder in
// place of clock_adjtime, so the route runs whole and the machine's clock is
// never reached.
#pragma once

#include <gtest/gtest.h>

#include <sys/timex.h>
#include <time.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "system/realtime_clock_change.h"
#include "tests/support/fake_clock.h"

namespace pendrake {

// Every step handed to clock_adjtime, in nanoseconds; answers as the kernel
// does for a process that may set the clock.
struct StepRecorder {
  static int Call(clockid_t clock, timex* tx) {
    EXPECT_EQ(clock, CLOCK_REALTIME);
    EXPECT_EQ(tx->modes, ADJ_SETOFFSET | ADJ_NANO);
    steps.push_back(std::int64_t{tx->time.tv_sec} * 1'000'000'000 + tx->time.tv_usec);
    return TIME_OK;
  }
  static inline std::vector<std::int64_t> steps;
};

// Reads the fake clock and watches its steps; a change takes the real
// clock's way, with the route the test gives.
class RoutedClock final : public ClockSource {
 public:
  RoutedClock(FakeClock& reading, ClockChangeRoute route)
      : reading_(reading), route_(std::move(route)), scope_(*this) {
    route_.adjust = StepRecorder::Call;
    StepRecorder::steps.clear();
  }

  FILETIME Now() override { return reading_.Now(); }
  FILETIME FromRealtime(std::int64_t ns) override { return reading_.FromRealtime(ns); }
  std::unique_ptr<ClockStepWatch> WatchSteps() override { return reading_.WatchSteps(); }
  void ApplyChange(const ClockChange& change, ClockSetDone done) override {
    targets.push_back(change.target);
    if (before_change)
      before_change();
    ChangeClockBy(change, route_, std::move(done));
  }

  std::vector<SYSTEMTIME> targets;  // what the message is to show
  // Runs as each change is asked for: someone else setting the clock while
  // the change waits, say.
  std::function<void()> before_change;

 private:
  FakeClock& reading_;
  ClockChangeRoute route_;
  ScopedClockSource scope_;
};

}  // namespace pendrake
