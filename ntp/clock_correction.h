// The change a session makes to the clock: minus its measured clock
// difference, as an amount, and the time it names to the user.
#pragma once

#include <cstdint>
#include <string>

#include "base/file_time.h"

namespace pendrake {

struct ClockCorrection {
  std::int64_t correction_ns;  // nanoseconds to add to the clock: minus the offset
  FILETIME target;             // the reading plus the correction, to 100 ns
  // The target lies before the NtpAnchor. No clock is set earlier than the
  // day this program was built: a server that says so is wrong.
  bool before_anchor;
};

// The correction for a session whose measured clock difference (local minus
// server; the dialog's average) is `offset_dt` seconds, against the clock
// reading `reading`, in any year. A target before 1601 (no server within 68
// years of a working clock gives one) is held at file time 0, which lies
// before the anchor as well.
ClockCorrection CorrectionFromOffset(FILETIME reading, double offset_dt);

// A correction measured against a clock that someone else set meanwhile is
// wrong; why it is not made, in one sentence. The session's decision and the
// change's own last look at the clock both say it.
std::string ClockSteppedText();

}  // namespace pendrake
