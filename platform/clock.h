// The system clock and the calendar, in the two forms the program works with:
// FILETIME, a count of 100 ns intervals since 1601-01-01 00:00:00 UTC, and
// SYSTEMTIME, the same instant broken down into UTC calendar fields.
//
// Reading and setting the clock go through one replaceable ClockSource, so tests
// run on a fake clock. The real source sets the clock only after the shipped
// program has called EnableRealClockSetting(); until then, and in every test
// binary, a request to set it is refused, whatever rights the process has.
#pragma once

#include <cstdint>

// Unsigned 64-bit count of 100 ns intervals since 1601-01-01 00:00:00 UTC,
// kept as its two 32-bit halves.
struct FILETIME {
  std::uint32_t dwLowDateTime;
  std::uint32_t dwHighDateTime;
};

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

// Where the current time comes from and where a new time goes.
class ClockSource {
 public:
  virtual ~ClockSource() = default;
  // The current UTC time.
  virtual FILETIME Now() = 0;
  // Sets the clock to `utc`; false when it was not set.
  virtual bool Set(const SYSTEMTIME& utc) = 0;
};

// Installs `source` as the process's clock for the lifetime of this object and
// puts the previous one back when it ends. Not copyable; nest them freely.
class ScopedClockSource {
 public:
  explicit ScopedClockSource(ClockSource& source);
  ~ScopedClockSource();
  ScopedClockSource(const ScopedClockSource&) = delete;
  ScopedClockSource& operator=(const ScopedClockSource&) = delete;

 private:
  ClockSource* previous_;
};

// Lets the real clock source set the system clock. Only the program's entry
// point calls this; nothing else ever should.
void EnableRealClockSetting();

// The current UTC time as a FILETIME, from the installed clock source.
FILETIME GetSystemTimeAsFileTime();

// The current UTC time as a SYSTEMTIME (one reading, cut to whole milliseconds).
SYSTEMTIME GetSystemTime();

// `st` as a FILETIME. wDayOfWeek is ignored. False, with `*ft` untouched, when a
// field is out of range or the time lies outside 1601-01-01 .. 30828-09-14 02:48:05.477,
// the span of file times below 2^63.
bool SystemTimeToFileTime(const SYSTEMTIME& st, FILETIME* ft);

// `ft` as a SYSTEMTIME with wDayOfWeek filled in and wMilliseconds =
// (ft mod 10,000,000) div 10,000. False, with `*st` untouched, for values of
// 2^63 and above (past 30828-09-14).
bool FileTimeToSystemTime(FILETIME ft, SYSTEMTIME* st);

// Sets the system clock through the installed clock source; nonzero on success.
// Fails without the right to change the clock, and always fails before
// EnableRealClockSetting() when the real source is installed.
bool SetSystemTime(const SYSTEMTIME& utc);
