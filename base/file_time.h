// The two forms the program keeps time in: FILETIME, a count of 100 ns
// intervals since 1601-01-01 00:00:00 UTC, and SYSTEMTIME, the same instant
// broken down into UTC calendar fields; and the calendar between them. Plain
// values and arithmetic, with no Qt and no clock, so that ntp/ can use them.
#pragma once

#include <cstdint>

namespace pendrake {

// Unsigned 64-bit count of 100 ns intervals since 1601-01-01 00:00:00 UTC,
// kept as its two 32-bit halves.
struct FILETIME {
  std::uint32_t dwLowDateTime;
  std::uint32_t dwHighDateTime;
};

// The scale of a FILETIME: 100 ns a tick.
inline constexpr std::int64_t kNsPerTick = 100;
inline constexpr std::int64_t kTicksPerMillisecond = 10'000;
inline constexpr std::int64_t kTicksPerSecond = 10'000'000;

// Whole seconds from a FILETIME's epoch, 1601-01-01, to NTP's (era 0,
// 1900-01-01) and to the POSIX clock's (1970-01-01), and between those two.
inline constexpr std::int64_t kSecondsFrom1601To1900 = 9'435'484'800;
inline constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;
inline constexpr std::int64_t kSecondsFrom1900To1970 =
    kSecondsFrom1601To1970 - kSecondsFrom1601To1900;

constexpr std::uint64_t FileTimeValue(FILETIME ft) {
  return (std::uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
}

constexpr FILETIME MakeFileTime(std::uint64_t value) {
  return FILETIME{static_cast<std::uint32_t>(value), static_cast<std::uint32_t>(value >> 32)};
}

// The file time of a POSIX time, in nanoseconds since 1970 (which reach back
// to 1677 only, so the file time is never negative).
constexpr FILETIME FileTimeFromPosixNs(std::int64_t posix_ns) {
  return MakeFileTime(
      static_cast<std::uint64_t>(posix_ns / kNsPerTick + kSecondsFrom1601To1970 * kTicksPerSecond));
}

// The POSIX time of `ft`, in seconds since 1970 with their fraction.
constexpr double PosixSeconds(FILETIME ft) {
  return static_cast<double>(static_cast<std::int64_t>(FileTimeValue(ft)) -
                             kSecondsFrom1601To1970 * kTicksPerSecond) /
         kTicksPerSecond;
}

// Broken-down UTC time in the proleptic Gregorian calendar.
struct SYSTEMTIME {
  std::uint16_t wYear;
  std::uint16_t wMonth;      // 1..12
  std::uint16_t wDayOfWeek;  // 0 = Sunday
  std::uint16_t wDay;        // 1..31
  std::uint16_t wHour;
  std::uint16_t wMinute;
  std::uint16_t wSecond;
  std::uint16_t wMilliseconds;  // 0..999

  friend bool operator==(const SYSTEMTIME&, const SYSTEMTIME&) = default;
};

// `st` as a FILETIME. wDayOfWeek is ignored. False, with `*ft` untouched, when a
// field is out of range or the time lies outside 1601-01-01 .. 30828-09-14 02:48:05.477,
// the span of file times below 2^63.
bool SystemTimeToFileTime(const SYSTEMTIME& st, FILETIME* ft);

// `ft` as a SYSTEMTIME with wDayOfWeek filled in and wMilliseconds =
// (ft mod 10,000,000) div 10,000. False, with `*st` untouched, for values of
// 2^63 and above (past 30828-09-14).
bool FileTimeToSystemTime(FILETIME ft, SYSTEMTIME* st);

}  // namespace pendrake
