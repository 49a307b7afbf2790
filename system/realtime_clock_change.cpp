#include "system/realtime_clock_change.h"

#include <utility>

namespace pendrake {

namespace {

bool g_change_waiting = false;

bool SteppedSince(const ClockChange& change) {
  return change.watch != nullptr && change.watch->Stepped();
}

}  // namespace

void ChangeClockBy(const ClockChange& change, const ClockChangeRoute& route, ClockSetDone done) {
  if (SteppedSince(change)) {
    done({ClockRefusal::kClockStepped});
    return;
  }
  if (g_change_waiting) {
    done({ClockRefusal::kAnotherWaiting});
    return;
  }
  g_change_waiting = true;
  ClockSetDone finish = [done = std::move(done)](ClockSetOutcome outcome) {
    g_change_waiting = false;
    done(outcome);
  };

  if (!route.may_change_clock) {
    // To the nearest microsecond, halves away from zero.
    const std::int64_t half = change.correction_ns < 0 ? -500 : 500;
    const std::int64_t correction_us = (change.correction_ns + half) / 1000;
    RequestTimeServiceChange(route.bus, correction_us, std::move(finish), route.service_timeout);
    return;
  }
  QueryAutomaticSync(route.bus, [change, adjust = route.adjust,
                                 finish = std::move(finish)](std::optional<bool> automatic_sync) {
    if (automatic_sync.value_or(false)) {
      finish({ClockRefusal::kAutomaticSync});
      return;
    }
    // The amount is only right for the clock it was measured against.
    if (SteppedSince(change)) {
      finish({ClockRefusal::kClockStepped});
      return;
    }
    finish(StepRealtimeClock(change.correction_ns, adjust));
  });
}

}  // namespace pendrake
