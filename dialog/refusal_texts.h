// Why Auto Sync did not set the clock: the second line of a "Can not new time"
// message, one sentence a user can act on.
#pragma once

#include <string>

#include "sntp/reply_trust.h"  // DistrustText, the first reason
#include "system/realtime_clock.h"

namespace pendrake {

// The corrected time would lie before the NtpAnchor.
std::string TargetBeforeAnchorText();

// The clock setter refused, or the program refused for a reason it shares
// with the setter (kClockStepped); `outcome` is not set().
std::string ClockRefusalText(const ClockSetOutcome& outcome);

}  // namespace pendrake
