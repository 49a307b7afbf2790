// Which of several servers agree (sntp/source_selection.h): each server's
// interval from its burst, then the largest group sharing a point, the
// majority of the servers given, and the combined difference with its bound.
#include "sntp/source_selection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace pendrake {
namespace {

NtpHeader Header(double root_delay, double root_dispersion, int precision) {
  NtpHeader header;
  header.root_delay = root_delay;
  header.root_dispersion = root_dispersion;
  header.precision = static_cast<std::int8_t>(precision);
  return header;
}

TEST(IntervalOfBurst, HalfTheLongestRoundTripUsedPlusTheServersDistanceAndTheRowsSpread) {
  // dt 1 ms and 3 ms, round trips 10 ms and 20 ms; a third row unused by
  // the least-delay rule and invalid for the average.
  const std::vector<BurstRow> rows = {BurstRow::FromTable(0.001, 0.010),
                                      BurstRow::FromTable(0.003, 0.020),
                                      BurstRow::FromTable(0.5, -1.0)};
  const NtpHeader header = Header(0.002, 0.001, -10);
  const double precision = std::ldexp(1.0, -10);
  struct Case {
    BurstRule rule;
    double offset;
    double bound;
  };
  for (const Case& c : {
           // Both rows: half of 20 ms, the spread of 1 ms either side of 2 ms.
           Case{BurstRule::kAverage, 0.002, 0.010 + 0.001 + 0.001 + precision + 0.001},
           // The first row alone: half of its 10 ms, no spread.
           Case{BurstRule::kLeastDelay, 0.001, 0.005 + 0.001 + 0.001 + precision},
       }) {
    SCOPED_TRACE(std::string(BurstRuleName(c.rule)));
    const std::optional<BurstEstimate> estimate = EstimateBurstWith(c.rule, rows);
    ASSERT_TRUE(estimate);
    const ServerInterval interval = IntervalOfBurst(*estimate, rows, header);
    EXPECT_NEAR(interval.offset, c.offset, 1e-12);
    EXPECT_NEAR(interval.bound, c.bound, 1e-12);
    EXPECT_NEAR(interval.low(), c.offset - c.bound, 1e-12);
    EXPECT_NEAR(interval.high(), c.offset + c.bound, 1e-12);
  }
}

// A server's interval, or none ("no reply").
std::optional<ServerInterval> At(double offset, double bound) {
  return ServerInterval{offset, bound};
}
constexpr std::nullopt_t kNone = std::nullopt;

// Verdicts as letters: A agrees, D does not, - has no interval.
std::string Letters(const SourceSelection& selection) {
  std::string letters;
  for (const SourceVerdict verdict : selection.verdicts)
    letters += verdict == SourceVerdict::kAgrees      ? 'A'
               : verdict == SourceVerdict::kDisagrees ? 'D'
                                                      : '-';
  return letters;
}

TEST(SelectSources, LargestGroupSharingAPointMustHoldMoreThanHalfOfTheServersGiven) {
  struct Case {
    const char* name;
    std::vector<std::optional<ServerInterval>> servers;
    const char* verdicts;
    int agreeing;
    std::optional<CombinedOffset> combined;
  };
  const Case cases[] = {
      {"one of three 2 s off",
       {At(0, 0.001), At(0.0005, 0.001), At(2, 0.001)},
       "AAD",
       2,
       // Equal weights; the intersection is [-0.5 ms, 1 ms].
       CombinedOffset{0.00025, 0.00075}},
      {"two that disagree", {At(0, 0.001), At(1, 0.001)}, "DD", 0, std::nullopt},
      {"two agree, one silent",
       {At(0, 0.001), At(0.001, 0.001), kNone},
       "AA-",
       2,
       CombinedOffset{0.0005, 0.0005}},
      {"two agree, two silent: half is no majority",
       {At(0, 0.001), At(0.001, 0.001), kNone, kNone},
       "AA--",
       2,
       std::nullopt},
      {"intervals that touch share their end",
       {At(0, 0.001), At(0.002, 0.001)},
       "AA",
       2,
       CombinedOffset{0.001, 0.0}},
      // Weights 1/1 ms and 1/3 ms: (0 * 3 + 3 ms * 1) / 4; the intersection is [0, 1 ms].
      {"the tighter bound weighs more",
       {At(0, 0.001), At(0.003, 0.003)},
       "AA",
       2,
       CombinedOffset{0.00075, 0.00075}},
      // Agrees, but its bound is more than three times the least: it takes
      // no part in the combined difference. The intersection is [-1 ms, 1 ms].
      {"a far looser bound takes no part",
       {At(0, 0.001), At(0.003, 0.004)},
       "AA",
       2,
       CombinedOffset{0.0, 0.001}},
      // The wide one agrees with either narrow one, which disagree: nothing
      // says which narrow one is right.
      {"two different groups of the largest size",
       {At(0, 0.010), At(-0.009, 0.001), At(0.009, 0.001)},
       "DDD",
       0,
       std::nullopt},
      {"a chain: the middle one agrees with both ends",
       {At(0, 0.001), At(0.0015, 0.001), At(0.003, 0.001)},
       "DDD",
       0,
       std::nullopt},
      {"one server alone", {At(0.1, 0.001)}, "A", 1, CombinedOffset{0.1, 0.001}},
      {"one server without an interval", {kNone}, "-", 0, std::nullopt},
      {"three of five, the others silent or far",
       {At(0.010, 0.002), kNone, At(0.011, 0.002), At(-1, 0.002), At(0.012, 0.002)},
       "A-ADA",
       3,
       CombinedOffset{0.011, 0.001}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SourceSelection selection = SelectSources(c.servers);
    EXPECT_EQ(selection.given, static_cast<int>(c.servers.size()));
    EXPECT_EQ(Letters(selection), c.verdicts);
    EXPECT_EQ(selection.agreeing, c.agreeing);
    ASSERT_EQ(selection.majority(), c.combined.has_value());
    if (c.combined) {
      EXPECT_NEAR(selection.combined->offset, c.combined->offset, 1e-12);
      EXPECT_NEAR(selection.combined->bound, c.combined->bound, 1e-12);
    }
  }
}

}  // namespace
}  // namespace pendrake
