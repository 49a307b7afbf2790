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

constexpr std::uint64_t FileTimeValue(FILETIME ft) {
  return (std::uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
}

constexpr FILETIME MakeFileTime(std::uint64_t value) {
  return FILETIME{static_cast<std::uint32_t>(value), static_cast<std::uint32_t>(value >> 32)};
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
