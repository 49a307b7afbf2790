// The change Auto Sync makes to the clock: minus the session's average clock
// difference, as an amount, and the time it names to the user.
#pragma once

#include <cstdint>

#include "base/file_time.h"

namespace pendrake {

struct ClockCorrection {
  std::int64_t correction_ns;  // nanoseconds to add to the clock: minus the average
  FILETIME target;             // the reading plus the correction, to 100 ns
  // The target lies before the NtpAnchor. No clock is set earlier than the
  // day this program was built: a server that says so is wrong.
  bool before_anchor;
};

// The correction for a session whose average clock difference (local minus
// server) is `average_dt` seconds, against the clock reading `reading`, in any
// year. A target before 1601 (no server within 68 years of a working clock
// gives one) is held at file time 0, which lies before the anchor as well.
ClockCorrection CorrectionFromAverage(FILETIME reading, double average_dt);

}  // namespace pendrake
