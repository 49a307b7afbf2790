// Arithmetic on NTP timestamps and their conversion to and from system time.
// Every conversion counts from the NtpAnchor, never from the NTP epoch.
#pragma once

#include <optional>

#include "base/file_time.h"
#include "ntp/ntp_timestamp.h"

namespace pendrake {

// The NTP form of a clock reading: seconds since 1900-01-01 UTC modulo 2^32,
// the fraction floored to 2^-32 s. No anchor: a clock in 1970 reads as 1970,
// and after 2036-02-07 06:28:16 UTC the seconds start again at 0 (era 1).
// Cannot fail. What a measurement works with.
NtpTimestamp FileTimeToNtp(FILETIME ft);

// A clock reading as the converter shows it: as FileTimeToNtp, but a reading
// before the anchor shows as the anchor. Cannot fail.
NtpTimestamp FileTimeToNtpFromAnchor(FILETIME ft);

// The UTC calendar time of an NTP time, milliseconds truncated from the
// fraction, wDayOfWeek filled in. No result when `seconds` is below the anchor's.
std::optional<SYSTEMTIME> NtpToCalendar(std::uint32_t seconds, std::uint32_t fraction);

// Overwrites `ft` with the file time of `t` (100 ns resolution, truncated).
// Leaves `ft` as it was when the seconds of `t` are below the anchor's.
void NtpToFileTime(const NtpTimestamp& t, FILETIME& ft);

// Adds `seconds` (finite, |seconds| <= 2^32) to `t` in place, exactly: the
// result is t + seconds floored to 2^-32 s. The seconds wrap in both
// directions; -0.0 adds nothing.
void NtpAddSeconds(NtpTimestamp& t, double seconds);

// a - b in seconds, signed, as RFC 5905 takes it: the 64-bit difference modulo
// 2^64 read as a signed number. Right across the 2036 era wrap while the two
// lie within 68 years of each other.
double NtpSignedDiffSeconds(const NtpTimestamp& a, const NtpTimestamp& b);

// a - b in seconds as NtpSignedDiffSeconds gives it, or exactly -1.0 when that
// is negative (a is the earlier). Never negative otherwise; equal timestamps
// give 0.0. The -1.0 marks an interval that ran backwards (docs/behaviour.md).
double NtpDiffSeconds(const NtpTimestamp& a, const NtpTimestamp& b);

}  // namespace pendrake
