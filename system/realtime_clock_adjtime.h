// Steps of CLOCK_REALTIME: noticing anyone else's, and making our own by an
// amount at the moment it is made.
#pragma once

#include <sys/timex.h>
#include <time.h>

#include <cstdint>
#include <memory>

#include "system/realtime_clock.h"

namespace pendrake {

// The kernel's word on steps: a timerfd on CLOCK_REALTIME armed far in the
// future with TFD_TIMER_CANCEL_ON_SET, which the kernel cancels when the clock
// is set. A slew (NTP's gradual correction) does not count. A watch the kernel
// would not give (no descriptor left, say) sees no step; a session's own rows
// still show a clock that ran backwards.
std::unique_ptr<ClockStepWatch> WatchRealtimeSteps();

// The call that steps CLOCK_REALTIME: clock_adjtime for the real clock, a
// recorder in tests.
using RealtimeAdjuster = int (*)(clockid_t, timex*);

// Adds `correction_ns` to CLOCK_REALTIME in one step, relative and in
// nanoseconds (ADJ_SETOFFSET | ADJ_NANO), so no absolute time computed
// earlier can go stale. A refusal carries the errno of the call (EPERM
// without CAP_SYS_TIME). Only the real clock passes clock_adjtime itself,
// behind its guard.
ClockSetOutcome StepRealtimeClock(std::int64_t correction_ns, RealtimeAdjuster adjust);

}  // namespace pendrake
