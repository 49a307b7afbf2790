// The NtpAnchor: the one instant from which every conversion between NTP time
// and system time counts. A clock earlier than the anchor reads as the anchor,
// and NTP times before it are never turned into system time.
#pragma once

#include <cstdint>

#include "base/file_time.h"
#include "ntp/ntp_timestamp.h"

namespace pendrake {

struct NtpAnchor {
  // NTP second 3,989,544,031 with a zero fraction ...
  static constexpr std::uint32_t kSeconds = 0xEDCB9C5F;
  static constexpr NtpTimestamp kTimestamp = NtpTimestamp::FromParts(kSeconds, 0);
  // ... is 2026-06-04 06:40:31.000 UTC (day of week left 0, as conversions ignore it) ...
  static constexpr SYSTEMTIME kTime{2026, 6, 0, 4, 6, 40, 31, 0};
  // ... which is this FILETIME.
  static constexpr std::uint64_t kFileTime = 134'250'288'310'000'000;

  // The last instant that converts: seconds and fraction all ones, 2036-02-07 06:28:15.999...
  static constexpr std::uint64_t kLastFileTime = 137'304'520'959'999'999;
};

}  // namespace pendrake
