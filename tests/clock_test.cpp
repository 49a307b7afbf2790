#include <gtest/gtest.h>

#include <time.h>

#include "platform/clock.h"
#include "tests/support/fake_clock.h"

namespace {

TEST(ClockTest, RealClockReadsTheSystemTime) {
  const time_t before = time(nullptr);
  const std::uint64_t ft = FileTimeValue(GetSystemTimeAsFileTime());
  const time_t after = time(nullptr);
  const auto seconds = static_cast<time_t>(ft / 10'000'000 - 11'644'473'600);
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
}

TEST(ClockTest, ScopedSourcesNestAndRestore) {
  const std::uint64_t real = FileTimeValue(GetSystemTimeAsFileTime());
  {
    FakeClock outer(1000);
    EXPECT_EQ(FileTimeValue(GetSystemTimeAsFileTime()), 1000u);
    {
      FakeClock inner(2000);
      EXPECT_EQ(FileTimeValue(GetSystemTimeAsFileTime()), 2000u);
    }
    EXPECT_EQ(FileTimeValue(GetSystemTimeAsFileTime()), 1000u);
  }
  EXPECT_GE(FileTimeValue(GetSystemTimeAsFileTime()), real);
}

TEST(ClockTest, GetSystemTimeIsOneReadingCutToMilliseconds) {
  FakeClock clock(134'250'288'310'000'000 + 12'345'678);  // anchor + 1.2345678 s
  const SYSTEMTIME st = GetSystemTime();
  EXPECT_EQ(st, (SYSTEMTIME{2026, 6, 4, 4, 6, 40, 32, 234}));
}

TEST(ClockTest, SetSystemTimeGoesToTheInstalledSource) {
  FakeClock clock;
  const SYSTEMTIME target{2026, 6, 4, 4, 6, 40, 31, 250};
  EXPECT_TRUE(SetSystemTime(target));
  clock.allow_set = false;
  EXPECT_FALSE(SetSystemTime(target));
  ASSERT_EQ(clock.set_requests.size(), 2u);
  EXPECT_EQ(clock.set_requests[0], target);
}

}  // namespace
