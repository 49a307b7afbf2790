/*
 * Makes a change of the clock by one of two ways, letting one change wait at a time. Refusals
 * known at the start go straight to the callback; after them both ways end in `finish`, which
 * frees the slot. A process without the right to set the clock sends the amount to the time
 * service, after starting the text agent if the route names one; a process with it asks about
 * automatic synchronisation and then steps the clock itself.
 */
#include "system/realtime_clock_change.h"

#include <memory>
#include <utility>

#include "system/polkit_text_agent.h"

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
  // The flag falls before the callback runs, so the callback may itself ask for another change.
  ClockSetDone finish = [done = std::move(done)](ClockSetOutcome outcome) {
    g_change_waiting = false;
    done(outcome);
  };

  if (!route.may_change_clock) {
    // To the nearest microsecond, halves away from zero.
    const std::int64_t half = change.correction_ns < 0 ? -500 : 500;
    // Division drops the fraction towards zero, so the half takes the amount's sign: 1500 gives
    // 2000 / 1000 = 2, and -1500 gives -2.
    const std::int64_t correction_us = (change.correction_ns + half) / 1000;
    ClockSetDone answered = [finish = std::move(finish)](ClockSetOutcome outcome) {
      outcome.route = ClockRoute::kTimeService;
      finish(outcome);
    };
    if (route.polkit_agent.empty()) {
      RequestTimeServiceChange(route.bus, correction_us, std::move(answered),
                               route.service_timeout);
      return;
    }
    // The agent lives until the answer has come: polkit may ask through it
    // until then.
    auto agent = std::make_shared<PolkitTextAgent>();
    agent->Start(route.polkit_agent,
                 [agent, bus = route.bus, correction_us, timeout = route.service_timeout,
                  answered = std::move(answered)]() mutable {
                   RequestTimeServiceChange(
                       bus, correction_us,
                       [agent, answered = std::move(answered)](ClockSetOutcome outcome) {
                         agent->Stop();
                         answered(outcome);
                       },
                       timeout);
                 });
    return;
  }
  QueryAutomaticSync(route.bus, [change, adjust = route.adjust,
                                 finish = std::move(finish)](std::optional<bool> automatic_sync) {
    ClockSetOutcome outcome;
    // No answer counts as synchronisation being off.
    if (automatic_sync.value_or(false))
      outcome = {ClockRefusal::kAutomaticSync};
    else if (SteppedSince(
                 change))  // the amount is only right for the clock it was measured against
      outcome = {ClockRefusal::kClockStepped};
    else
      outcome = StepRealtimeClock(change.correction_ns, adjust);
    outcome.route = ClockRoute::kItself;
    finish(outcome);
  });
}

}  // namespace pendrake
