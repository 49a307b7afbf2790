#include <gtest/gtest.h>

#include <time.h>

#include <cerrno>
#include <optional>

#include "platform/clock.h"
#include "tests/support/fake_clock.h"

namespace pendrake {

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

TEST(ClockTest, SetSystemTimeGoesToTheInstalledSource) {
  FakeClock clock;
  const SYSTEMTIME target{2026, 6, 4, 4, 6, 40, 31, 250};
  EXPECT_TRUE(SetSystemTime(target));
  clock.allow_set = false;
  EXPECT_FALSE(SetSystemTime(target));
  ASSERT_EQ(clock.set_requests.size(), 2u);
  EXPECT_EQ(clock.set_requests[0], target);
}

// No test may move the machine's clock: the real source refuses every change
// until the shipped program enables it, and says so.
TEST(ClockTest, RealClockRefusesUntilEnabled) {
  const SYSTEMTIME target{2026, 6, 4, 4, 6, 40, 31, 250};
  EXPECT_FALSE(SetSystemTime(target));
  std::optional<ClockSetOutcome> outcome;
  SetSystemTime(ClockChange{target, 250'000}, [&](ClockSetOutcome o) { outcome = o; });
  ASSERT_TRUE(outcome.has_value()) << "the guard answers at once";
  EXPECT_EQ(*outcome, ClockSetOutcome{ClockRefusal::kDisabled});
}

// What clock_settime was handed, and how it answers: 0, or -1 with this errno.
struct SettimeRecorder {
  static int Call(clockid_t clock, const timespec* ts) {
    ++calls;
    clock_id = clock;
    handed = *ts;
    if (fail_with == 0)
      return 0;
    errno = fail_with;
    return -1;
  }
  static inline int calls = 0;
  static inline clockid_t clock_id = -1;
  static inline timespec handed{};
  static inline int fail_with = 0;
};

class SetRealtimeClockTest : public testing::Test {
 protected:
  void SetUp() override { SettimeRecorder::calls = 0; }
  static constexpr SYSTEMTIME kTarget{2026, 6, 4, 4, 6, 40, 31, 250};  // the anchor + 0.25 s
};

TEST_F(SetRealtimeClockTest, HandsTheTargetToClockSettime) {
  SettimeRecorder::fail_with = 0;
  EXPECT_EQ(SetRealtimeClock(kTarget, SettimeRecorder::Call), ClockSetOutcome{});
  ASSERT_EQ(SettimeRecorder::calls, 1);
  EXPECT_EQ(SettimeRecorder::clock_id, CLOCK_REALTIME);
  EXPECT_EQ(SettimeRecorder::handed.tv_sec, 1'780'555'231);  // 2026-06-04 06:40:31 UTC
  EXPECT_EQ(SettimeRecorder::handed.tv_nsec, 250'000'000);
}

// The refusal carries the errno of the call, for the message to name.
TEST_F(SetRealtimeClockTest, ARefusalCarriesItsErrno) {
  for (const int error : {EPERM, EINVAL}) {
    SettimeRecorder::fail_with = error;
    EXPECT_EQ(SetRealtimeClock(kTarget, SettimeRecorder::Call),
              (ClockSetOutcome{ClockRefusal::kSystemRefused, error}));
  }
  EXPECT_EQ(SettimeRecorder::calls, 2);
}

TEST_F(SetRealtimeClockTest, NoValidTimeIsRefusedWithoutACall) {
  SYSTEMTIME invalid = kTarget;
  invalid.wMonth = 13;
  EXPECT_EQ(SetRealtimeClock(invalid, SettimeRecorder::Call),
            (ClockSetOutcome{ClockRefusal::kSystemRefused, EINVAL}));
  EXPECT_EQ(SettimeRecorder::calls, 0);
}

}  // namespace

}  // namespace pendrake
