// The four values of a row from the four timestamps of an exchange, with
// exact times: a table of the ways an exchange can go.
#include "sntp/reply_evaluation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ntp/ntp_anchor.h"
#include "ntp/ntp_time.h"

namespace pendrake {

namespace {

// An hour after the anchor, in FILETIME ticks; times are counted from here.
constexpr std::uint64_t kStart = NtpAnchor::kFileTime + 3'600'000ull * kTicksPerMillisecond;

NtpTimestamp NtpAtUs(std::int64_t us) {
  return FileTimeToNtp(
      MakeFileTime(static_cast<std::uint64_t>(static_cast<std::int64_t>(kStart) + us * 10)));
}

struct RowCase {
  const char* name;
  std::int64_t t1_us, t2_us, t3_us, t4_us;  // T2 and T3 on the server's clock
  double delay, dt;
};

class RowValuesTest : public testing::TestWithParam<RowCase> {};

TEST_P(RowValuesTest, FromTheFourTimestamps) {
  const RowCase& c = GetParam();
  const double delay = RoundTripDelay(NtpAtUs(c.t1_us), NtpAtUs(c.t4_us));
  EXPECT_NEAR(delay, c.delay, 1e-9);
  EXPECT_NEAR(
      ClockDifference(NtpAtUs(c.t1_us), NtpAtUs(c.t2_us), NtpAtUs(c.t3_us), NtpAtUs(c.t4_us)), c.dt,
      1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RowValuesTest,
    testing::Values(
        // 10 ms each way, answered at once: both clocks agree.
        RowCase{"InstantAnswer", 0, 10'000, 10'000, 20'000, 0.020, 0.0},
        // The server holds the request 400 us: the delay carries it, dt does not.
        RowCase{"HoldingTimeLeftOutOfDt", 0, 10'000, 10'400, 20'400, 0.0204, 0.0},
        // Local clock 1.5 s ahead of the server, 10 ms each way, 1 ms held.
        RowCase{"LocalAhead", 1'500'000, 10'000, 11'000, 1'521'000, 0.021, 1.5},
        // Local clock 0.25 s behind.
        RowCase{"LocalBehind", 0, 260'000, 260'000, 20'000, 0.020, -0.25},
        // A T3 before T2 is no holding time: the server is taken at T2.
        RowCase{"TransmitBeforeReceive", 0, 10'000, 9'000, 20'000, 0.020, 0.0},
        // The clock set back during the exchange: T4 before T1 shows the delay
        // as -1.0, but dt is the four timestamps' own, local middle -10 ms.
        RowCase{"ArrivalBeforeSend", 0, 10'000, 10'000, -20'000, -1.0, -0.020},
        // 1 ms back mid-exchange of a 1 ms round trip: dt is 1 ms off, not half a second.
        RowCase{"SetBackOneMillisecond", 0, 500, 500, -1'000, -1.0, -0.001}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace pendrake
