#include <gtest/gtest.h>

#include <time.h>

#include "platform/clock.h"
#include "tests/support/fake_clock.h"

namespace {

// Bounded by CLOCK_REALTIME itself: time() reads the coarse clock, which may
// lag the precise one by a scheduler tick and fail a correct reading.
std::uint64_t RealtimeAsFileTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return (static_cast<std::uint64_t>(ts.tv_sec) + 11'644'473'600u) * 10'000'000u +
         static_cast<std::uint64_t>(ts.tv_nsec) / 100u;
}

TEST(ClockTest, RealClockReadsTheSystemTime) {
  const std::uint64_t before = RealtimeAsFileTime();
  const std::uint64_t ft = FileTimeValue(GetSystemTimeAsFileTime());
  const std::uint64_t after = RealtimeAsFileTime();
  EXPECT_GE(ft, before);
  EXPECT_LE(ft, after);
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
