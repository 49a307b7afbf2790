/*
 * Checks the conversions between FILETIME ticks, the 64-bit NTP timestamp, calendar time and
 * seconds held in a double. Most of the tests are tables: a struct holds one row, a TEST_P fixture
 * runs the function on it, and the row's name becomes the test's name. Loops over computed or
 * random values then check properties that no table could cover. Two points in time carry the
 * tables: the anchor, below which several functions clamp or refuse, and the wrap of the 32-bit
 * seconds in 2036. Expected values are exact, so a change in rounding shows up as a failure.
 */
#include "ntp/ntp_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "ntp/ntp_anchor.h"
#include "ntp/text_forms.h"

namespace pendrake {

namespace {

constexpr std::uint64_t kAnchorFt = NtpAnchor::kFileTime;
// The file time at which NTP seconds reach 2^32 and start again at 0. From 1601 to 1900 there are
// 9,435,484,800 s; adding 4,294,967,296 gives 13,730,452,096 s, and times 10,000,000 ticks that is
// this number. The last reading of the first era is therefore kWrapFt - 1.
constexpr std::uint64_t kWrapFt = 137'304'520'960'000'000;  // 2036-02-07 06:28:16 UTC

NtpTimestamp Ts(std::uint64_t value) {
  return NtpTimestamp::FromValue(value);
}
std::string Hex(const NtpTimestamp& t) {
  return FormatNtpHex(t);
}

// The anchor exists as calendar time, file time, seconds and timestamp. Other tests take whichever
// form suits them, so these must name the same instant; changing one alone has to fail here. The
// literal values also catch a change made to all of them together.
TEST(NtpAnchorTest, FormsAgree) {
  FILETIME ft{};
  ASSERT_TRUE(SystemTimeToFileTime(NtpAnchor::kTime, &ft));
  EXPECT_EQ(FileTimeValue(ft), kAnchorFt);
  EXPECT_EQ(kAnchorFt, 0x01DCF3ED09B61980u);
  EXPECT_EQ(Hex(NtpAnchor::kTimestamp), "ed cb 9c 5f 00 00 00 00");
  // Checked independently: the NTP epoch plus the anchor seconds is the anchor file time.
  FILETIME ntp_epoch{};
  // 1900-01-01 was a Monday, yet the weekday field, the third number, is 0: the conversion has to
  // go by the date and ignore that field.
  ASSERT_TRUE(SystemTimeToFileTime(SYSTEMTIME{1900, 1, 0, 1, 0, 0, 0, 0}, &ntp_epoch));
  // The seconds are widened before the multiplication, because 3,989,544,031 * 10,000,000 needs
  // far more than 32 bits.
  EXPECT_EQ(FileTimeValue(ntp_epoch) + std::uint64_t{NtpAnchor::kSeconds} * kTicksPerSecond,
            kAnchorFt);
}

// One clock reading with two expected results. They differ just for readings before the anchor,
// where FileTimeToNtp goes on counting and FileTimeToNtpFromAnchor stays at the anchor.
struct ReadingCase {
  const char* name;
  std::uint64_t filetime;
  const char* exact;  // what a measurement works with
  const char* shown;  // what the converter shows
};

class ClockReadingTest : public testing::TestWithParam<ReadingCase> {};

// A measurement takes the clock as it reads, in any year; the converter shows
// a reading before the anchor as the anchor.
TEST_P(ClockReadingTest, ConvertsTheReading) {
  const FILETIME reading = MakeFileTime(GetParam().filetime);
  EXPECT_EQ(Hex(FileTimeToNtp(reading)), GetParam().exact);
  EXPECT_EQ(Hex(FileTimeToNtpFromAnchor(reading)), GetParam().shown);
}

constexpr const char* kAnchorHex = "ed cb 9c 5f 00 00 00 00";

// Fractions are floored, which fixes the odd-looking low bytes. One tick is 2^32 / 10,000,000 =
// 429.49 units, so OneTickAfter ends in 429 = 0x1ad; 9,999,999 ticks fall 429.49 units short of a
// full second and floor to 2^32 - 430 = 0xfffffe52. Seconds count modulo 2^32: ZeroClock lies
// 9,435,484,800 s before 1900, and adding 3 * 2^32 gives 3,449,417,088 = 0xcd99ed80. From the wrap
// on the timestamp is numerically small, but the reading is still after the anchor and is not
// clamped.
INSTANTIATE_TEST_SUITE_P(
    Table, ClockReadingTest,
    testing::Values(
        ReadingCase{"AtAnchor", kAnchorFt, kAnchorHex, kAnchorHex},
        ReadingCase{"JustBeforeAnchor", kAnchorFt - 1, "ed cb 9c 5e ff ff fe 52", kAnchorHex},
        ReadingCase{"UnixEpoch", kSecondsFrom1601To1970* kTicksPerSecond, "83 aa 7e 80 00 00 00 00",
                    kAnchorHex},
        ReadingCase{"ZeroClock", 0, "cd 99 ed 80 00 00 00 00", kAnchorHex},
        ReadingCase{"OneTickAfter", kAnchorFt + 1, "ed cb 9c 5f 00 00 01 ad",
                    "ed cb 9c 5f 00 00 01 ad"},
        ReadingCase{"OneAndAHalfSeconds", kAnchorFt + 15'000'000, "ed cb 9c 60 80 00 00 00",
                    "ed cb 9c 60 80 00 00 00"},
        ReadingCase{"LastTickOfFirstSecond", kAnchorFt + 9'999'999, "ed cb 9c 5f ff ff fe 52",
                    "ed cb 9c 5f ff ff fe 52"},
        ReadingCase{"LastTickBeforeWrap", kWrapFt - 1, "ff ff ff ff ff ff fe 52",
                    "ff ff ff ff ff ff fe 52"},
        ReadingCase{"Wrap", kWrapFt, "00 00 00 00 00 00 00 00", "00 00 00 00 00 00 00 00"},
        ReadingCase{"OneSecondAfterWrap", kWrapFt + kTicksPerSecond, "00 00 00 01 00 00 00 00",
                    "00 00 00 01 00 00 00 00"}),
    [](const auto& info) { return std::string(info.param.name); });

// NtpToFileTime undoes FileTimeToNtp to within one 100 ns tick over the whole
// range the anchor allows; the seed is printed so a failure can be replayed.
TEST(NtpRoundTripTest, ReadingThenFileTimeGivesTheReadingBack) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<std::uint64_t> in_range(kAnchorFt, kWrapFt - 1);
  for (int i = 0; i < 200'000; ++i) {
    // The first ten rounds walk the ticks from the anchor upwards, an edge that random picks from
    // so wide a range would hardly ever meet.
    const std::uint64_t reading =
        i < 10 ? kAnchorFt + static_cast<std::uint64_t>(i) : in_range(rng);
    FILETIME back = MakeFileTime(0);
    NtpToFileTime(FileTimeToNtp(MakeFileTime(reading)), back);
    // Both sides are unsigned, so a result later than the reading would make the difference wrap
    // to a huge number and fail as well. One tick may be lost: tick 1 becomes 429 units, and 429 *
    // 10,000,000 / 2^32 is 0.9988, which floors to 0.
    ASSERT_LE(reading - FileTimeValue(back), 1u) << "reading " << reading;
    ASSERT_GE(reading, FileTimeValue(back)) << "reading " << reading;
  }
}

// The fields of expected follow SYSTEMTIME: year, month, weekday with Sunday as 0, day, hour,
// minute, second, millisecond. The weekday is compared too, so a new row needs the right one.
struct CalendarCase {
  const char* name;
  std::uint64_t value;
  SYSTEMTIME expected;
};

class NtpToCalendarTest : public testing::TestWithParam<CalendarCase> {};

TEST_P(NtpToCalendarTest, GivesUtcWithTruncatedMilliseconds) {
  const NtpTimestamp t = Ts(GetParam().value);
  const std::optional<SYSTEMTIME> st = NtpToCalendar(t.Seconds(), t.Fraction());
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(*st, GetParam().expected) << FormatTimestampLine(*st);
}

// Milliseconds are cut off, not rounded. 0x20000000 is exactly an eighth of 2^32 and gives 125;
// one unit less is 124.9999 ms and gives 124. A full fraction stays at 999 and does not carry into
// the next second, which matters most in LastBeforeWrap, where the seconds have no room left.
INSTANTIATE_TEST_SUITE_P(
    Table, NtpToCalendarTest,
    testing::Values(
        CalendarCase{"AnchorIsAThursday", 0xEDCB9C5F00000000, {2026, 6, 4, 4, 6, 40, 31, 0}},
        CalendarCase{"Half", 0xEDCB9C5F80000000, {2026, 6, 4, 4, 6, 40, 31, 500}},
        CalendarCase{"Eighth", 0xEDCB9C5F20000000, {2026, 6, 4, 4, 6, 40, 31, 125}},
        CalendarCase{"JustBelowEighth", 0xEDCB9C5F1FFFFFFF, {2026, 6, 4, 4, 6, 40, 31, 124}},
        CalendarCase{"AllFraction", 0xEDCB9C5FFFFFFFFF, {2026, 6, 4, 4, 6, 40, 31, 999}},
        CalendarCase{"LastBeforeWrap", 0xFFFFFFFFFFFFFFFF, {2036, 2, 4, 7, 6, 28, 15, 999}},
        CalendarCase{"NewYear2030", 0xF486570000000000, {2030, 1, 2, 1, 0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// One unit below the anchor is refused already. Zero is refused as well, although it could mean
// the first second after the wrap: the comparison is on the plain number. The table's tests run
// under the prefix Table/, so these plain tests can share the suite name.
TEST(NtpToCalendarTest, NoResultBeforeTheAnchor) {
  EXPECT_FALSE(NtpToCalendar(0xEDCB9C5E, 0xFFFFFFFF).has_value());
  EXPECT_FALSE(NtpToCalendar(0, 0).has_value());
}

// Every fraction's milliseconds, checked against exact rational arithmetic on a
// stride that hits both sides of every millisecond boundary.
TEST(NtpToCalendarTest, MillisecondsAreFloorOfFractionTimes1000) {
  // The counter has 64 bits because a 32-bit one could never exceed 0xFFFFFFFF and the loop would
  // not end. The step is 613,566 + 1 = 613,567 units, just under a seventh of the 4,294,967.296
  // units in a millisecond, which makes 7,000 rounds. The product f * 1000 also stays well within
  // 64 bits.
  for (std::uint64_t f = 0; f <= 0xFFFFFFFF; f += 4'294'967 / 7 + 1) {
    const auto st = NtpToCalendar(NtpAnchor::kSeconds, static_cast<std::uint32_t>(f));
    ASSERT_TRUE(st);
    ASSERT_EQ(st->wMilliseconds, (f * 1000) / 4294967296ull) << f;
  }
}

struct FileTimeCase {
  const char* name;
  std::uint64_t value;
  std::uint64_t expected;
};

class NtpToFileTimeTest : public testing::TestWithParam<FileTimeCase> {};

TEST_P(NtpToFileTimeTest, OverwritesTheFileTime) {
  // 42 is a marker: rows that expect 42 prove that the function left its output untouched, the
  // others that it replaced the old value.
  FILETIME ft = MakeFileTime(42);
  NtpToFileTime(Ts(GetParam().value), ft);
  EXPECT_EQ(FileTimeValue(ft), GetParam().expected);
}

// The fraction floors to whole ticks: 0xFFFFFFFF is 9,999,999.998 ticks and gives 9,999,999. The
// last row is second 1 of the next era; as a number it lies below the anchor, so it counts as too
// early and nothing is written.
INSTANTIATE_TEST_SUITE_P(
    Table, NtpToFileTimeTest,
    testing::Values(FileTimeCase{"Anchor", 0xEDCB9C5F00000000, kAnchorFt},
                    FileTimeCase{"Half", 0xEDCB9C5F80000000, kAnchorFt + 5'000'000},
                    FileTimeCase{"AllFraction", 0xEDCB9C5FFFFFFFFF, kAnchorFt + 9'999'999},
                    FileTimeCase{"LastBeforeWrap", 0xFFFFFFFFFFFFFFFF, kWrapFt - 1},
                    FileTimeCase{"BeforeAnchorLeavesItAlone", 0xEDCB9C5E00000000, 42},
                    FileTimeCase{"AfterWrapLeavesItAlone", 0x0000000100000000, 42}),
    [](const auto& info) { return std::string(info.param.name); });

struct AddCase {
  const char* name;
  std::uint64_t start;
  double seconds;
  const char* expected;
};

class NtpAddSecondsTest : public testing::TestWithParam<AddCase> {};

TEST_P(NtpAddSecondsTest, AddsInPlace) {
  NtpTimestamp t = Ts(GetParam().start);
  NtpAddSeconds(t, GetParam().seconds);
  EXPECT_EQ(Hex(t), GetParam().expected);
}

// The rows pair up around the carry between fraction and seconds. A half plus 0.5 fills the
// fraction exactly and must raise the seconds; a half minus 0.75 must borrow one and leave 0.75,
// which is c0 in the top fraction byte. At either end of the range the sum wraps modulo 2^64. The
// anchor sets no limit here.
INSTANTIATE_TEST_SUITE_P(
    Table, NtpAddSecondsTest,
    testing::Values(
        AddCase{"PlusQuarter", 0xEDCB9C5F00000000, 0.25, "ed cb 9c 5f 40 00 00 00"},
        AddCase{"MinusQuarter", 0xEDCB9C5F00000000, -0.25, "ed cb 9c 5e c0 00 00 00"},
        AddCase{"PlusTwoThreeQuarters", 0xEDCB9C5F00000000, 2.75, "ed cb 9c 61 c0 00 00 00"},
        AddCase{"MinusOneAndAHalf", 0xEDCB9C5F00000000, -1.5, "ed cb 9c 5d 80 00 00 00"},
        AddCase{"MinusZeroChangesNothing", 0xEDCB9C5F00000000, -0.0, "ed cb 9c 5f 00 00 00 00"},
        AddCase{"SumOfExactlyOneCarries", 0xEDCB9C5F80000000, 0.5, "ed cb 9c 60 00 00 00 00"},
        AddCase{"EqualPartsDoNotBorrow", 0xEDCB9C5F80000000, -0.5, "ed cb 9c 5f 00 00 00 00"},
        AddCase{"Borrow", 0xEDCB9C5F80000000, -0.75, "ed cb 9c 5e c0 00 00 00"},
        AddCase{"WrapForward", 0xFFFFFFFF00000000, 1.0, "00 00 00 00 00 00 00 00"},
        AddCase{"WrapBackward", 0x0000000000000000, -1.0, "ff ff ff ff 00 00 00 00"},
        AddCase{"SmallestStep", 0xEDCB9C5F00000000, 0x1p-32, "ed cb 9c 5f 00 00 00 01"},
        // A step far below 2^-32 s: the sum is floored, so taking it away
        // costs one unit, never a whole second.
        AddCase{"TinyStepBackBorrowsOneUnit", 0xEDCB9C5F00000000, -1e-20,
                "ed cb 9c 5e ff ff ff ff"},
        AddCase{"TinyStepForwardAddsNothing", 0xEDCB9C5FFFFFFFFF, 1e-20,
                "ed cb 9c 5f ff ff ff ff"}),
    [](const auto& info) { return std::string(info.param.name); });

// Adding a difference back recovers the later timestamp exactly, for differences
// that a double holds exactly (below 2^21 s at full fraction precision).
TEST(NtpAddSecondsTest, AddingTheDifferenceRecoversTheLaterTime) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  for (int i = 0; i < 100'000; ++i) {
    const std::uint64_t b = rng();
    // The shift leaves 52 random bits, which fit the 53-bit significand of a double, so the
    // difference of less than 2^20 s loses nothing.
    const std::uint64_t a = b + (rng() >> 12);  // at most 2^52 units of 2^-32 s apart
    if (a < b)
      continue;  // wrapped: no difference to take
    NtpTimestamp t = Ts(b);
    // Going forward and then back by the same difference must land on the very same 64-bit values.
    // This holds NtpDiffSeconds and NtpAddSeconds to each other: an error of a single unit in
    // either fails, unless the other makes up for it.
    NtpAddSeconds(t, NtpDiffSeconds(Ts(a), Ts(b)));
    ASSERT_EQ(t.Value(), a) << std::hex << "b=" << b << " a=" << a;
    NtpAddSeconds(t, -NtpDiffSeconds(Ts(a), Ts(b)));
    ASSERT_EQ(t.Value(), b) << std::hex << "b=" << b << " a=" << a;
  }
}

struct DiffCase {
  const char* name;
  std::uint64_t a;
  std::uint64_t b;
  double expected;
};

class NtpDiffSecondsTest : public testing::TestWithParam<DiffCase> {};

TEST_P(NtpDiffSecondsTest, GivesDifferenceOrMinusOne) {
  EXPECT_EQ(NtpDiffSeconds(Ts(GetParam().a), Ts(GetParam().b)), GetParam().expected);
}

// Later and earlier are decided modulo 2^64: a counts as later while a - b, wrapped, is below
// 2^63. So 0 is one second after 0xFFFFFFFF00000000, and a distance of exactly 2^63 already counts
// as earlier.
INSTANTIATE_TEST_SUITE_P(
    Table, NtpDiffSecondsTest,
    testing::Values(DiffCase{"OneAndAHalf", 0xEDCB9C6080000000, 0xEDCB9C5F00000000, 1.5},
                    DiffCase{"Equal", 0xEDCB9C5F12345678, 0xEDCB9C5F12345678, 0.0},
                    DiffCase{"EarlierByOneUnit", 0xEDCB9C5F00000000, 0xEDCB9C5F00000001, -1.0},
                    DiffCase{"LaterByOneUnit", 0xEDCB9C5F00000001, 0xEDCB9C5F00000000, 0x1p-32},
                    DiffCase{"AcrossTheWrapIsLater", 0x0000000000000000, 0xFFFFFFFF00000000, 1.0},
                    DiffCase{"AcrossTheWrapBackIsEarlier", 0xFFFFFFFF00000000, 0, -1.0},
                    DiffCase{"EarlierByTwoSecondsStillMinusOne", 0xEDCB9C5D00000000,
                             0xEDCB9C5F00000000, -1.0},
                    // 2^31 - 2^-32 needs 63 bits; the double sum rounds to 2^31.
                    DiffCase{"FurthestAheadRounds", 0x7FFFFFFFFFFFFFFF, 0, 2147483648.0},
                    DiffCase{"HalfTheRangeIsBehind", 0x8000000000000000, 0, -1.0}),
    [](const auto& info) { return std::string(info.param.name); });

class NtpSignedDiffSecondsTest : public testing::TestWithParam<DiffCase> {};

// RFC 5905's difference: modulo 2^64, read as signed, so the era wrap in 2036
// costs nothing to two timestamps that lie within 68 years of each other.
TEST_P(NtpSignedDiffSecondsTest, GivesTheSignedDifference) {
  EXPECT_EQ(NtpSignedDiffSeconds(Ts(GetParam().a), Ts(GetParam().b)), GetParam().expected);
}

// Here the sign survives: one unit back is -2^-32 and not -1.0. Across the wrap,
// 0x0000000080000000 minus 0xFFFFFFFF80000000 leaves 0x0000000100000000, one second.
INSTANTIATE_TEST_SUITE_P(
    Table, NtpSignedDiffSecondsTest,
    testing::Values(DiffCase{"Ahead", 0xEDCB9C6080000000, 0xEDCB9C5F00000000, 1.5},
                    DiffCase{"Behind", 0xEDCB9C5F00000000, 0xEDCB9C6080000000, -1.5},
                    DiffCase{"BehindByOneUnit", 0xEDCB9C5F00000000, 0xEDCB9C5F00000001, -0x1p-32},
                    DiffCase{"AcrossTheWrap", 0x0000000080000000, 0xFFFFFFFF80000000, 1.0},
                    DiffCase{"BackAcrossTheWrap", 0xFFFFFFFF80000000, 0x0000000080000000, -1.0},
                    // 1970 against 2026: 56 years, well within the 68.
                    DiffCase{"FromUnixEpochToTheAnchor", 0xEDCB9C5F00000000, 0x83AA7E8000000000,
                             1'780'555'231.0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace pendrake
