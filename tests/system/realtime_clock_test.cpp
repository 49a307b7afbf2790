#include <gtest/gtest.h>

#include <time.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "system/realtime_clock.h"
#include "system/realtime_clock_adjtime.h"
#include "tests/support/fake_clock.h"

namespace pendrake {

namespace {

// Bounded by CLOCK_REALTIME itself: time() reads the coarse clock, which may
// lag the precise one by a scheduler tick and fail a correct reading.
std::uint64_t RealtimeAsFileTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return FileTimeValue(
      FileTimeFromPosixNs(static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec));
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
  std::vector<ClockSetOutcome> outcomes;
  SetSystemTime(ClockChange{250'000'000, target, nullptr},
                [&](ClockSetOutcome o) { outcomes.push_back(o); });
  clock.allow_set = false;
  SetSystemTime(ClockChange{-1, target, nullptr},
                [&](ClockSetOutcome o) { outcomes.push_back(o); });
  ASSERT_EQ(clock.changes.size(), 2u);
  EXPECT_EQ(clock.changes[0].correction_ns, 250'000'000);
  EXPECT_EQ(clock.changes[1].correction_ns, -1);
  EXPECT_EQ(outcomes, (std::vector<ClockSetOutcome>{{}, {ClockRefusal::kSystemRefused, EPERM}}));
}

// No test may move the machine's clock: the real source refuses every change
// until the shipped program enables it, and says so.
TEST(ClockTest, RealClockRefusesUntilEnabled) {
  std::optional<ClockSetOutcome> outcome;
  SetSystemTime(ClockChange{250'000'000, SYSTEMTIME{2026, 6, 4, 4, 6, 40, 31, 250}, nullptr},
                [&](ClockSetOutcome o) { outcome = o; });
  ASSERT_TRUE(outcome.has_value()) << "the guard answers at once";
  EXPECT_EQ(*outcome, ClockSetOutcome{ClockRefusal::kDisabled});
}

// The kernel's watch sees nothing while no one sets the clock. (Seeing a step
// would take setting the machine's clock, which no test does; the fake
// clock's watch stands in for it in the session tests.)
TEST(ClockTest, RealStepWatchSeesNoStepOfAnUntouchedClock) {
  const std::unique_ptr<ClockStepWatch> watch = WatchClockSteps();
  ASSERT_NE(watch, nullptr);
  EXPECT_FALSE(watch->Stepped());
}

// What clock_adjtime was handed, and how it answers: a clock state, or -1
// with this errno.
struct AdjtimeRecorder {
  static int Call(clockid_t clock, timex* tx) {
    ++calls;
    clock_id = clock;
    handed = *tx;
    if (fail_with == 0)
      return TIME_OK;
    errno = fail_with;
    return -1;
  }
  static inline int calls = 0;
  static inline clockid_t clock_id = -1;
  static inline timex handed{};
  static inline int fail_with = 0;
};

struct StepCase {
  const char* name;
  std::int64_t correction_ns;
  time_t seconds;    // as the kernel takes it with ADJ_NANO:
  long nanoseconds;  // seconds down, nanoseconds in [0, 10^9)
};

class StepRealtimeClockTest : public testing::TestWithParam<StepCase> {
 protected:
  void SetUp() override {
    AdjtimeRecorder::calls = 0;
    AdjtimeRecorder::fail_with = 0;
  }
};

// The amount goes to clock_adjtime as a relative step in nanoseconds, in the
// normalised form the kernel insists on.
TEST_P(StepRealtimeClockTest, StepsByTheAmountInNanoseconds) {
  EXPECT_EQ(StepRealtimeClock(GetParam().correction_ns, AdjtimeRecorder::Call), ClockSetOutcome{});
  ASSERT_EQ(AdjtimeRecorder::calls, 1);
  EXPECT_EQ(AdjtimeRecorder::clock_id, CLOCK_REALTIME);
  EXPECT_EQ(AdjtimeRecorder::handed.modes, ADJ_SETOFFSET | ADJ_NANO);
  EXPECT_EQ(AdjtimeRecorder::handed.time.tv_sec, GetParam().seconds);
  EXPECT_EQ(AdjtimeRecorder::handed.time.tv_usec, GetParam().nanoseconds);
}

INSTANTIATE_TEST_SUITE_P(Table, StepRealtimeClockTest,
                         testing::Values(StepCase{"Forward", 1'500'000'001, 1, 500'000'001},
                                         StepCase{"BackAQuarter", -250'000'000, -1, 750'000'000},
                                         StepCase{"BackWholeSeconds", -2'000'000'000, -2, 0},
                                         StepCase{"BackOneNanosecond", -1, -1, 999'999'999},
                                         StepCase{"FiftySixYears", 1'767'225'600'123'456'789,
                                                  1'767'225'600, 123'456'789}),
                         [](const auto& info) { return std::string(info.param.name); });

// The refusal carries the errno of the call, for the message to name.
TEST(StepRealtimeClockRefusalTest, ARefusalCarriesItsErrno) {
  AdjtimeRecorder::calls = 0;
  for (const int error : {EPERM, EINVAL}) {
    AdjtimeRecorder::fail_with = error;
    EXPECT_EQ(StepRealtimeClock(1000, AdjtimeRecorder::Call),
              (ClockSetOutcome{ClockRefusal::kSystemRefused, error}));
  }
  EXPECT_EQ(AdjtimeRecorder::calls, 2);
  AdjtimeRecorder::fail_with = 0;
}

}  // namespace

}  // namespace pendrake
