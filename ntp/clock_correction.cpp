#include "ntp/clock_correction.h"

#include <cmath>

#include "ntp/ntp_anchor.h"

namespace pendrake {

ClockCorrection CorrectionFromOffset(FILETIME reading, double offset_dt) {
  ClockCorrection c{};
  c.correction_ns = std::llround(-offset_dt * 1e9);
  // Floored to the tick, so a target is never later than the amount says.
  std::int64_t ticks = c.correction_ns / kNsPerTick;
  if (c.correction_ns % kNsPerTick < 0)
    ticks -= 1;
  const auto now = static_cast<std::int64_t>(FileTimeValue(reading));
  const std::int64_t target = ticks < -now ? 0 : now + ticks;
  c.target = MakeFileTime(static_cast<std::uint64_t>(target));
  c.before_anchor = static_cast<std::uint64_t>(target) < NtpAnchor::kFileTime;
  return c;
}

std::string ClockSteppedText() {
  return "The clock was set by another program during the session; measure again.";
}

}  // namespace pendrake
