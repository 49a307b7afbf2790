// How a change of the clock is made on this system: by the process itself
// when it may, through the system's time service otherwise, and refused when
// either would be wrong. The real clock source takes this way; tests take it
// with a private bus and a recording stepper.
#pragma once

#include <chrono>
#include <string>

#include "system/realtime_clock.h"
#include "system/realtime_clock_adjtime.h"
#include "system/time_service.h"

namespace pendrake {

struct ClockChangeRoute {
  bool may_change_clock = false;      // ProcessMayChangeClock()
  TimeServiceBus bus;                 // where timedated is asked; empty: the system bus
  RealtimeAdjuster adjust = nullptr;  // steps the clock: clock_adjtime, a recorder in tests
  std::chrono::milliseconds service_timeout = kTimeServiceTimeout;
  // polkit's text agent to start for this process while the time service is
  // asked (system/polkit_text_agent.h): a terminal's user has no desktop
  // agent to be asked through. Empty: none, as for the dialog.
  std::string polkit_agent = {};
};

// Makes `change` by `route` and calls `done` once, at once or later from the
// event loop. Decided in this order:
//  1. a step seen by the change's watch: kClockStepped;
//  2. an earlier change still waiting for its answer: kAnotherWaiting (two
//     corrections measured against the same clock must not both be made);
//  3. a process that may set the clock asks timedated whether automatic
//     synchronisation is on, and refuses with kAutomaticSync if so, as the
//     service itself would; where no timedated answers it goes on. Then, the
//     watch asked once more, it steps the clock by the amount;
//  4. any other process asks the time service to move the clock by the
//     amount, to the microsecond, once the route's polkit agent (if any) has
//     registered; the agent is stopped when the answer comes.
// The outcome names the way taken from 3 on.
void ChangeClockBy(const ClockChange& change, const ClockChangeRoute& route, ClockSetDone done);

}  // namespace pendrake
