// Conversions between FILETIME and the proleptic Gregorian UTC calendar.
#include <cstdint>

#include "base/file_time.h"

namespace pendrake {

namespace {

constexpr std::uint64_t kTicksPerDay = 86'400 * kTicksPerSecond;
constexpr std::int64_t kFirstYear = 1601;
constexpr std::int64_t kLastYear = 30828;  // partly: file times stop below 2^63

// Hinnant's algorithms count eras from 0000-03-01; this many days later is 1601-01-01.
constexpr std::int64_t kDaysFromMarch0000To1601 = 584'694;

// Days since 1601-01-01 of a civil date, after H. Hinnant's days_from_civil,
// shifted so that the count starts at the FILETIME epoch.
constexpr std::int64_t DaysFrom1601(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last. 1601-01-01 becomes year 1600: era 4, year 0 of the era, day 306, and 4 * 146097 +
  // 306 - 584694 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // (153 * n + 2) / 5 is the number of days before the month n months after March: 31 for April,
  // 61 for May.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146'097 + static_cast<std::int64_t>(doe) - kDaysFromMarch0000To1601;
}
static_assert(DaysFrom1601(1601, 1, 1) == 0);
static_assert(DaysFrom1601(1970, 1, 1) == 134'774);

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The inverse of DaysFrom1601.
constexpr CivilDate CivilFromDays1601(std::int64_t days) {
  const std::int64_t z = days + kDaysFromMarch0000To1601;
  const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const auto doe = static_cast<unsigned>(z - era * 146'097);
  // Takes out the leap days before dividing by 365. Day 1460 is the leap day that ends the fourth
  // year: a plain division would give 4, while (1460 - 1) / 365 gives 3.
  const unsigned yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}
static_assert(CivilFromDays1601(0).year == 1601);

constexpr bool IsLeapYear(std::int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m must be from 1 to 12, as it indexes the array.
constexpr unsigned DaysInMonth(std::int64_t y, unsigned m) {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

}  // namespace

bool SystemTimeToFileTime(const SYSTEMTIME& st, FILETIME* ft) {
  // The month is tested before DaysInMonth uses it as an index. wDayOfWeek is not looked at, and a
  // leap second's 60 is refused.
  if (st.wYear < kFirstYear || st.wYear > kLastYear || st.wMonth < 1 || st.wMonth > 12 ||
      st.wDay < 1 || st.wDay > DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 ||
      st.wMinute > 59 || st.wSecond > 59 || st.wMilliseconds > 999) {
    return false;
  }
  const auto days = static_cast<std::uint64_t>(DaysFrom1601(st.wYear, st.wMonth, st.wDay));
  const std::uint64_t seconds = std::uint64_t{st.wHour} * 3600 + st.wMinute * 60u + st.wSecond;
  const std::uint64_t ticks =
      days * kTicksPerDay + seconds * kTicksPerSecond + st.wMilliseconds * kTicksPerMillisecond;
  // The last year is cut off partway, where the ticks reach 2^63. On any failure *ft is left as it
  // was.
  if (ticks >> 63)
    return false;
  *ft = MakeFileTime(ticks);
  return true;
}

bool FileTimeToSystemTime(FILETIME ft, SYSTEMTIME* st) {
  const std::uint64_t ticks = FileTimeValue(ft);
  if (ticks >> 63)
    return false;
  const std::uint64_t days = ticks / kTicksPerDay;
  const std::uint64_t in_day = ticks % kTicksPerDay;
  const CivilDate date = CivilFromDays1601(static_cast<std::int64_t>(days));
  const std::uint64_t seconds = in_day / kTicksPerSecond;
  // 1601-01-01 was a Monday.
  st->wYear = static_cast<std::uint16_t>(date.year);
  st->wMonth = static_cast<std::uint16_t>(date.month);
  // Sunday is 0, so day 0, a Monday, has to give 1. For 1970-01-01, (134774 + 1) % 7 = 4, a
  // Thursday.
  st->wDayOfWeek = static_cast<std::uint16_t>((days + 1) % 7);
  st->wDay = static_cast<std::uint16_t>(date.day);
  st->wHour = static_cast<std::uint16_t>(seconds / 3600);
  st->wMinute = static_cast<std::uint16_t>(seconds / 60 % 60);
  st->wSecond = static_cast<std::uint16_t>(seconds % 60);
  // Ticks below a millisecond are dropped, so converting back can give a slightly earlier time.
  st->wMilliseconds = static_cast<std::uint16_t>(ticks % kTicksPerSecond / kTicksPerMillisecond);
  return true;
}

}  // namespace pendrake
