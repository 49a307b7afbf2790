// Arithmetic on NTP timestamps and their conversion to and from system time.
// Every conversion counts from the NtpAnchor, never from the NTP epoch.
#pragma once

#include <optional>

#include "ntp/ntp_timestamp.h"
#include "platform/file_time.h"

namespace pendrake {

// The NTP form of a clock reading. A reading before the anchor gives the anchor;
// the seconds wrap to 0 at 2036-02-07 06:28:16 UTC. Cannot fail.
NtpTimestamp FileTimeToNtp(FILETIME ft);

// The UTC calendar time of an NTP time, milliseconds truncated from the
// fraction, wDayOfWeek filled in. No result when `seconds` is below the anchor's.
std::optional<SYSTEMTIME> NtpToCalendar(std::uint32_t seconds, std::uint32_t fraction);

// Overwrites `ft` with the file time of `t` (100 ns resolution, truncated).
// Leaves `ft` as it was when the seconds of `t` are below the anchor's.
void NtpToFileTime(const NtpTimestamp& t, FILETIME& ft);

// Adds `seconds` (finite, |seconds| <= 2^32) to `t` in place. The seconds wrap
// in both directions; -0.0 adds nothing.
void NtpAddSeconds(NtpTimestamp& t, double seconds);

// a - b in seconds, or exactly -1.0 when a is earlier than b (whole 64-bit
// values compared). Never negative otherwise; equal timestamps give 0.0.
double NtpDiffSeconds(const NtpTimestamp& a, const NtpTimestamp& b);

}  // namespace pendrake
