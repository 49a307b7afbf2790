/*
 * Checks the conversions between 64-bit tick counts, calendar fields and POSIX times, in both
 * directions and at the ends of their ranges. A long run of edge and random tick counts goes to
 * calendar fields, is compared with gmtime_r and is then converted back. Separate tests feed in
 * values just outside the range and check that the output argument keeps its old contents. The
 * last tests tie the epoch constants to real dates, so an error shared by both directions would
 * still show.
 */
#include <gtest/gtest.h>

#include <time.h>

#include <cstdint>
#include <random>
#include <string>

#include "base/file_time.h"

namespace pendrake {

namespace {

constexpr std::uint64_t kLastFileTime = (1ull << 63) - 1;  // 30828-09-14

// The C library's own UTC conversion is the reference over the whole range a
// FILETIME converts, 1601 to 30828; the seed is printed to replay a failure.
TEST(CalendarTest, FileTimeToSystemTimeAgreesWithGmtime) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  // Both bounds are inclusive, so each drawn value has its top bit clear and the conversion must
  // accept it.
  std::uniform_int_distribution<std::uint64_t> any(0, kLastFileTime);
  // The first entries sit on unit borders: 9'999 is the last tick of millisecond 0, 10'000 the
  // first of millisecond 1, and 864'000'000'000 - 1 the last tick of 1601-01-01.
  const std::uint64_t edges[] = {0, 1, 9'999, 10'000, 864'000'000'000 - 1, kLastFileTime,
                                 kSecondsFrom1601To1970 * kTicksPerSecond,
                                 // 1700-03-01, 1900-03-01, 2000-02-29: century leap rules
                                 31'292'352'000'000'000, 94'405'824'000'000'000,
                                 125'962'560'000'000'000};
  for (int i = 0; i < 300'000; ++i) {
    // The first ten rounds take the fixed edges, so they run whatever the seed, and the remaining
    // rounds draw at random.
    const std::uint64_t ft = i < static_cast<int>(std::size(edges)) ? edges[i] : any(rng);
    SYSTEMTIME st{};
    ASSERT_TRUE(FileTimeToSystemTime(MakeFileTime(ft), &st)) << ft;
    // Dividing before subtracting makes times before 1970 round down. Tick 1 gives second 0 and
    // then -11'644'473'600, with the fraction left to the millisecond check. Subtracting in ticks
    // first would truncate toward zero and land one second late. The signed cast lets the result
    // go negative.
    const time_t seconds = static_cast<time_t>(static_cast<std::int64_t>(ft / kTicksPerSecond) -
                                               kSecondsFrom1601To1970);
    tm utc{};
    ASSERT_NE(gmtime_r(&seconds, &utc), nullptr);
    // tm counts years from 1900 and months from 0, while SYSTEMTIME holds the full year and months
    // from 1. Both count weekdays from Sunday as 0.
    ASSERT_EQ(st.wYear, utc.tm_year + 1900) << ft;
    ASSERT_EQ(st.wMonth, utc.tm_mon + 1) << ft;
    ASSERT_EQ(st.wDay, utc.tm_mday) << ft;
    ASSERT_EQ(st.wDayOfWeek, utc.tm_wday) << ft;
    ASSERT_EQ(st.wHour, utc.tm_hour) << ft;
    ASSERT_EQ(st.wMinute, utc.tm_min) << ft;
    ASSERT_EQ(st.wSecond, utc.tm_sec) << ft;
    ASSERT_EQ(st.wMilliseconds, ft % kTicksPerSecond / kTicksPerMillisecond) << ft;
    // And back, to the whole millisecond.
    FILETIME back{};
    ASSERT_TRUE(SystemTimeToFileTime(st, &back)) << ft;
    // SYSTEMTIME has no field below the millisecond, so the remainder is lost on the way back:
    // 9'999 returns as 0 and 10'000 as itself.
    ASSERT_EQ(FileTimeValue(back), ft - ft % kTicksPerMillisecond) << ft;
  }
}

TEST(CalendarTest, FileTimeBeyondTheLastYearIsRefused) {
  // Eight different non-zero values make a write to any single field visible afterwards.
  SYSTEMTIME st{1, 2, 3, 4, 5, 6, 7, 8};
  // This is one tick past kLastFileTime, the smallest value that must be refused.
  EXPECT_FALSE(FileTimeToSystemTime(MakeFileTime(1ull << 63), &st));
  EXPECT_FALSE(FileTimeToSystemTime(MakeFileTime(~0ull), &st));
  EXPECT_EQ(st, (SYSTEMTIME{1, 2, 3, 4, 5, 6, 7, 8})) << "a refused conversion writes nothing";
}

struct BadSystemTime {
  const char* name;
  // The fields run year, month, weekday, day, hour, minute, second, millisecond. The third number
  // in each row is therefore the weekday, left at 0, and the fourth is the day.
  SYSTEMTIME st;
};

class SystemTimeToFileTimeTest : public testing::TestWithParam<BadSystemTime> {};

TEST_P(SystemTimeToFileTimeTest, RefusesFieldsOutOfRange) {
  // An arbitrary non-zero value, so that a refused conversion that cleared or changed the output
  // would be noticed.
  FILETIME ft = MakeFileTime(77);
  EXPECT_FALSE(SystemTimeToFileTime(GetParam().st, &ft));
  EXPECT_EQ(FileTimeValue(ft), 77u);
}

// Each row breaks one limit. Year1600 is the last millisecond before the epoch, and 2100 has no 29
// February because a century year is leap only when divisible by 400. The rows' names become test
// names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, SystemTimeToFileTimeTest,
    testing::Values(BadSystemTime{"Year1600", {1600, 12, 0, 31, 23, 59, 59, 999}},
                    BadSystemTime{"PastTheLastFileTime", {30828, 9, 0, 14, 2, 48, 5, 478}},
                    BadSystemTime{"Month0", {2026, 0, 0, 1, 0, 0, 0, 0}},
                    BadSystemTime{"Month13", {2026, 13, 0, 1, 0, 0, 0, 0}},
                    BadSystemTime{"Day0", {2026, 6, 0, 0, 0, 0, 0, 0}},
                    BadSystemTime{"June31", {2026, 6, 0, 31, 0, 0, 0, 0}},
                    BadSystemTime{"Feb29NotLeap", {2100, 2, 0, 29, 0, 0, 0, 0}},
                    BadSystemTime{"Hour24", {2026, 6, 0, 4, 24, 0, 0, 0}},
                    BadSystemTime{"Minute60", {2026, 6, 0, 4, 0, 60, 0, 0}},
                    BadSystemTime{"Second60", {2026, 6, 0, 4, 0, 0, 60, 0}},
                    BadSystemTime{"Millisecond1000", {2026, 6, 0, 4, 0, 0, 0, 1000}}),
    [](const auto& info) { return std::string(info.param.name); });

// The epochs the program converts between lie where the calendar puts them,
// and a POSIX time lands on the file time of its calendar date.
TEST(FileTimeEpochTest, TheDistancesAreTheCalendars) {
  FILETIME ntp_era0{}, posix_epoch{};
  ASSERT_TRUE(SystemTimeToFileTime({1900, 1, 0, 1, 0, 0, 0, 0}, &ntp_era0));
  ASSERT_TRUE(SystemTimeToFileTime({1970, 1, 0, 1, 0, 0, 0, 0}, &posix_epoch));
  // The braces refuse a narrowing conversion, so a negative constant would stop the build instead
  // of wrapping round.
  EXPECT_EQ(FileTimeValue(ntp_era0), std::uint64_t{kSecondsFrom1601To1900 * kTicksPerSecond});
  EXPECT_EQ(FileTimeValue(posix_epoch), std::uint64_t{kSecondsFrom1601To1970 * kTicksPerSecond});
  EXPECT_EQ(FileTimeValue(posix_epoch) - FileTimeValue(ntp_era0),
            std::uint64_t{kSecondsFrom1900To1970 * kTicksPerSecond});

  FILETIME at{};
  ASSERT_TRUE(SystemTimeToFileTime({2026, 6, 0, 4, 6, 40, 31, 500}, &at));
  const std::int64_t posix_ns = 1'780'555'231'500'000'000;  // date -ud @1780555231.5
  EXPECT_EQ(FileTimeValue(FileTimeFromPosixNs(posix_ns)), FileTimeValue(at));
  // A tick is 100 ns, so 199 ns adds one tick and the other 99 ns vanish.
  EXPECT_EQ(FileTimeValue(FileTimeFromPosixNs(posix_ns + 199)), FileTimeValue(at) + 1)
      << "nanoseconds below a tick are dropped";
  EXPECT_DOUBLE_EQ(PosixSeconds(at), 1'780'555'231.5);
  EXPECT_EQ(FileTimeValue(FileTimeFromPosixNs(0)), FileTimeValue(posix_epoch));
}

TEST(SystemTimeToFileTimeTest, IgnoresDayOfWeekAndTakesLeapDays) {
  FILETIME a{}, b{};
  ASSERT_TRUE(SystemTimeToFileTime({2026, 6, 0, 4, 6, 40, 31, 0}, &a));
  ASSERT_TRUE(SystemTimeToFileTime({2026, 6, 6, 4, 6, 40, 31, 0}, &b));
  // 1'780'555'231 POSIX seconds plus the 11'644'473'600 from 1601 to 1970 make 13'425'028'831
  // seconds, times 10'000'000 ticks.
  EXPECT_EQ(FileTimeValue(a), 134'250'288'310'000'000u);
  EXPECT_EQ(FileTimeValue(a), FileTimeValue(b));
  EXPECT_TRUE(SystemTimeToFileTime({2000, 2, 0, 29, 0, 0, 0, 0}, &a));
  EXPECT_TRUE(SystemTimeToFileTime({30828, 9, 0, 14, 2, 48, 5, 477}, &a));
  // kLastFileTime ends in 5'807 ticks beyond a whole millisecond, so .477 is the last one that
  // fits. The table above refuses .478, which would pass the limit by 4'193 ticks.
  EXPECT_EQ(FileTimeValue(a), (1ull << 63) - 1 - 5'807);
  EXPECT_FALSE(SystemTimeToFileTime({30829, 1, 0, 1, 0, 0, 0, 0}, &a));
}

}  // namespace

}  // namespace pendrake
