// The estimate from a burst of exchanges (sntp/burst_estimate.h) on rows made
// from known legs: where the plain average is kept, where the shortest legs
// take over, and what the rows' weights say.
#include "sntp/burst_estimate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "ntp/ntp_time.h"

namespace pendrake {
namespace {

constexpr double kTheta = 0.0015;  // the local clock 1.5 ms ahead of the server

// A row of an exchange whose request took `out` and whose reply took `back`.
BurstRow Row(double out, double back) {
  return BurstRow::FromTable(kTheta + (back - out) / 2, out + back);
}

std::vector<BurstRow> Rows(const std::vector<double>& outs, const std::vector<double>& backs) {
  std::vector<BurstRow> rows;
  for (std::size_t i = 0; i < outs.size(); ++i)
    rows.push_back(Row(outs[i], backs[i]));
  return rows;
}

double PlainAverage(const std::vector<BurstRow>& rows) {
  return EstimateBurstWith(BurstRule::kAverage, rows)->offset;
}

// Ten legs of 10 ms with a little symmetric spread.
std::vector<double> Even() {
  return {0.0100, 0.0102, 0.0101, 0.0103, 0.0100, 0.0102, 0.0101, 0.0103, 0.0102, 0.0101};
}

// The legs of one burst with normal jitter (σ 5 ms on 20 ms each way) from a
// fixed seed, printed, since the standard library's normal draws differ
// between implementations.
std::vector<BurstRow> NormalBurst(std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::normal_distribution<double> leg(0.020, 0.005);
  std::vector<double> outs, backs;
  for (int i = 0; i < 10; ++i) {
    outs.push_back(leg(random));
    backs.push_back(leg(random));
    std::printf("normal jitter, seed %llu, row %d: out %.6f s, back %.6f s\n",
                static_cast<unsigned long long>(seed), i + 1, outs.back(), backs.back());
  }
  return Rows(outs, backs);
}

struct BurstCase {
  std::string name;
  std::vector<BurstRow> rows;
  std::optional<BurstRule> rule;  // none: either may come
  double within;                  // |estimate − θ| at most this, in seconds
};

void PrintTo(const BurstCase& c, std::ostream* out) {
  *out << c.name;
}

class BurstEstimateTest : public ::testing::TestWithParam<BurstCase> {};

TEST_P(BurstEstimateTest, TakesTheRuleTheDelaysCallFor) {
  const BurstCase& c = GetParam();
  const std::optional<BurstEstimate> e = EstimateBurst(c.rows);
  ASSERT_TRUE(e.has_value());
  std::printf("%s: %s, %.9f s from θ (plain average %.9f s)\n", c.name.c_str(),
              std::string(BurstRuleName(e->rule)).c_str(), e->offset - kTheta,
              PlainAverage(c.rows) - kTheta);
  if (c.rule) {
    EXPECT_EQ(e->rule, *c.rule) << BurstRuleName(e->rule);
  }
  EXPECT_LE(std::abs(e->offset - kTheta), c.within);
  EXPECT_NEAR(std::accumulate(e->weights.begin(), e->weights.end(), 0.0), 1.0, 1e-12);
  if (e->rule == BurstRule::kAverage) {
    EXPECT_EQ(e->offset, PlainAverage(c.rows));
  }
}

std::vector<double> WithLast(std::vector<double> legs, double last) {
  legs.back() = last;
  return legs;
}

// Quantiles of an exponential tail of mean 5 ms over a 20 ms floor: a queue
// on the way out, in the order sent.
std::vector<double> QueueOut() {
  std::vector<double> out;
  for (const int k : {4, 9, 0, 6, 2, 8, 1, 5, 3, 7})
    out.push_back(0.020 - 0.005 * std::log(1 - (k + 0.5) / 10));
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Bursts, BurstEstimateTest,
    ::testing::Values(
        // Exactly θ but for the rounding of ten sums.
        BurstCase{"AllEqual", Rows(std::vector(10, 0.01), std::vector(10, 0.01)),
                  BurstRule::kAverage, 1e-15},
        // The late reply alone would move the average by 1.5 ms; the legs'
        // floors are both 10 ms, so the shortest legs find θ.
        BurstCase{"OneLateRow", Rows(Even(), WithLast(Even(), 0.040)), BurstRule::kShortestLegs,
                  1e-9},
        // The replies all at the floor, the requests queued: the average is
        // half the mean queue (2.5 ms) off; the shortest way out is the
        // smallest queue quantile, 0.26 ms above the floor, half of it in dt.
        BurstCase{"OneSidedTail", Rows(QueueOut(), std::vector(10, 0.020)),
                  BurstRule::kShortestLegs, 0.000129},
        // Ten rows of σ 3.5 ms each: the mean lies within three of its σ
        // (1.1 ms) of θ. Which rule comes is chance here: about one such
        // burst in ten looks tailed (this one does, through its way back),
        // and the shortest legs, worse on such jitter, stay within the bound.
        BurstCase{"SymmetricNormalJitter", NormalBurst(1), std::nullopt, 0.0034},
        BurstCase{"OneRow", {Row(0.010, 0.030)}, BurstRule::kAverage, 0.010 + 1e-12}),
    [](const auto& info) { return info.param.name; });

TEST(BurstEstimateWeightsTest, ShortestLegsNameTheRowOfEachLeg) {
  std::vector<double> outs = Even(), backs = Even();
  outs[2] = 0.0095;   // the shortest way out
  backs[6] = 0.0097;  // the shortest way back
  backs[9] = 0.040;   // a late reply
  const auto e = EstimateBurst(Rows(outs, backs));
  ASSERT_TRUE(e.has_value());
  ASSERT_EQ(e->rule, BurstRule::kShortestLegs);
  std::vector<double> expected(10, 0.0);
  expected[2] = expected[6] = 0.5;
  EXPECT_EQ(e->weights, expected);
  EXPECT_EQ(RowsUsed(*e), (std::vector<int>{3, 7}));
  EXPECT_NEAR(e->offset, kTheta + (0.0097 - 0.0095) / 2, 1e-12);
}

TEST(BurstEstimateWeightsTest, AnInvalidRowHasNoWeightAndMovesNothing) {
  std::vector<BurstRow> rows = Rows(Even(), WithLast(Even(), 0.040));
  const auto without = EstimateBurst(rows);
  // T4 before T1: the session shows Delay −1.000 and a dt that means nothing.
  rows.insert(rows.begin() + 3, BurstRow::FromTable(1000.0, -1.0));
  for (const BurstRule rule : {BurstRule::kAverage, BurstRule::kLeastDelay, BurstRule::kNearLeast,
                               BurstRule::kDelayWeighted, BurstRule::kShortestLegs}) {
    const auto e = EstimateBurstWith(rule, rows);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->weights[3], 0.0) << BurstRuleName(rule);
    const std::vector<int> used = RowsUsed(*e);
    EXPECT_EQ(std::count(used.begin(), used.end(), 4), 0) << BurstRuleName(rule);
    EXPECT_EQ(e->valid_rows, 10);
    EXPECT_LT(std::abs(e->offset - kTheta), 0.002) << BurstRuleName(rule);
  }
  const auto with = EstimateBurst(rows);
  ASSERT_TRUE(with && without);
  EXPECT_EQ(with->offset, without->offset);
  EXPECT_EQ(with->rule, without->rule);
}

TEST(BurstEstimateWeightsTest, NoValidRowGivesNoEstimate) {
  const std::vector<BurstRow> rows = {BurstRow::FromTable(0.5, -1.0)};
  EXPECT_FALSE(EstimateBurst(rows).has_value());
  EXPECT_FALSE(EstimateBurstWith(BurstRule::kDelayWeighted, rows).has_value());
  EXPECT_FALSE(EstimateBurst({}).has_value());
}

TEST(BurstEstimateWeightsTest, DelayRulesFavourTheShortRoundTrips) {
  // Round trips of 20, 21, 22, 30 and 60 ms, each row 1 ms further from θ.
  std::vector<BurstRow> rows;
  const double delays[] = {0.021, 0.020, 0.022, 0.030, 0.060};
  for (int i = 0; i < 5; ++i)
    rows.push_back(BurstRow::FromTable(kTheta + 0.001 * i, delays[i]));

  const auto least = EstimateBurstWith(BurstRule::kLeastDelay, rows);
  EXPECT_EQ(least->offset, kTheta + 0.001);  // the row of 20 ms alone
  const auto near = EstimateBurstWith(BurstRule::kNearLeast, rows);
  EXPECT_NEAR(near->offset, kTheta + 0.001, 1e-12);  // 20, 21 and 22 ms: rows 1, 2 and 3
  EXPECT_EQ(std::count(near->weights.begin(), near->weights.end(), 0.0), 2);

  const auto weighted = EstimateBurstWith(BurstRule::kDelayWeighted, rows);
  ASSERT_TRUE(weighted.has_value());
  EXPECT_EQ(std::max_element(weighted->weights.begin(), weighted->weights.end()) -
                weighted->weights.begin(),
            1);
  EXPECT_TRUE(
      std::is_sorted(weighted->weights.begin() + 2, weighted->weights.end(), std::greater<>()));
  // The scale is (22 − 20 ms) / 0.7: the row 40 ms above the least weighs
  // (1 + 40 / 2.86)^-2 of the least's, about 1/225.
  EXPECT_NEAR(weighted->weights[4] / weighted->weights[1],
              1 / std::pow(1 + 0.040 / (0.002 / 0.7), 2), 1e-4);
}

// Over many bursts of ten rows whose legs come from `draw_leg`: how often the
// shortest legs are taken, and the median |error| of the estimate and of the
// plain average.
struct OverBursts {
  int legs_taken = 0;
  double estimate_median = 0, average_median = 0;
};

template <typename Draw>
OverBursts Over(int bursts, Draw draw_leg) {
  OverBursts o;
  std::vector<double> estimate_errors, average_errors;
  for (int b = 0; b < bursts; ++b) {
    std::vector<BurstRow> rows;
    for (int i = 0; i < 10; ++i) {
      const double out = draw_leg(true);
      rows.push_back(Row(out, draw_leg(false)));
    }
    const auto e = EstimateBurst(rows);
    o.legs_taken += e->rule == BurstRule::kShortestLegs ? 1 : 0;
    estimate_errors.push_back(std::abs(e->offset - kTheta));
    average_errors.push_back(std::abs(PlainAverage(rows) - kTheta));
  }
  std::sort(estimate_errors.begin(), estimate_errors.end());
  std::sort(average_errors.begin(), average_errors.end());
  o.estimate_median = estimate_errors[estimate_errors.size() / 2];
  o.average_median = average_errors[average_errors.size() / 2];
  std::printf("shortest legs in %d of %d bursts; median |error| %.1f µs, plain average %.1f µs\n",
              o.legs_taken, bursts, o.estimate_median * 1e6, o.average_median * 1e6);
  return o;
}

constexpr int kBursts = 4000;

// Symmetric normal jitter: the plain average is kept in most bursts, and
// where one looks tailed by chance the cost stays small.
TEST(BurstEstimateTailTest, SymmetricJitterKeepsThePlainAverage) {
  std::mt19937_64 random(20261217);
  std::normal_distribution<double> leg(0.020, 0.005);
  const OverBursts o = Over(kBursts, [&](bool) { return leg(random); });
  EXPECT_LT(o.legs_taken, kBursts / 10);
  EXPECT_LT(o.estimate_median, 1.05 * o.average_median);
}

// A floor with an exponential tail on each leg: the shortest legs are taken
// in most bursts and halve the plain average's error at least.
TEST(BurstEstimateTailTest, QueueingOnBothLegsTakesTheShortestLegs) {
  std::mt19937_64 random(20261218);
  std::exponential_distribution<double> tail(1 / 0.005);
  const OverBursts o = Over(kBursts, [&](bool) { return 0.020 + tail(random); });
  EXPECT_GT(o.legs_taken, kBursts / 2);
  EXPECT_LT(o.estimate_median, 0.5 * o.average_median);
}

// A queue on the way out only: the plain average is half the mean queue off.
TEST(BurstEstimateTailTest, QueueingOnTheWayOutTakesTheShortestLegs) {
  std::mt19937_64 random(20261219);
  std::exponential_distribution<double> tail(1 / 0.005);
  const OverBursts o = Over(kBursts, [&](bool out) { return 0.020 + (out ? tail(random) : 0); });
  EXPECT_GT(o.legs_taken, kBursts / 2);
  EXPECT_LT(o.estimate_median, 0.5 * o.average_median);
}

TEST(BurstEstimateTailTest, TooFewRowsKeepThePlainAverage) {
  const std::vector<BurstRow> rows =
      Rows({0.010, 0.010, 0.010, 0.040}, {0.010, 0.011, 0.010, 0.010});
  ASSERT_LT(static_cast<int>(rows.size()), kMinRowsForTail);
  EXPECT_FALSE(DelaysShowTail(rows));
  EXPECT_EQ(EstimateBurst(rows)->rule, BurstRule::kAverage);
}

// Rows from the four timestamps, as the session holds them.
struct TimestampCase {
  std::string name;
  double out, holding, back;  // seconds; θ = kTheta
  bool valid;
  double delay, dt_from_theta;  // what the row should say
};

class BurstRowFromTimestampsTest : public ::testing::TestWithParam<TimestampCase> {};

TEST_P(BurstRowFromTimestampsTest, TakesTheHoldingTimeOffTheRoundTrip) {
  const TimestampCase& c = GetParam();
  const NtpTimestamp t1 = NtpTimestamp::FromParts(0xEDCB9C5F, 0x40000000);
  NtpTimestamp t2 = t1;
  NtpAddSeconds(t2, c.out - kTheta);  // the server's clock is θ behind
  NtpTimestamp t3 = t2;
  NtpAddSeconds(t3, c.holding);
  NtpTimestamp t4 = t3;
  NtpAddSeconds(t4, c.back + kTheta);
  const BurstRow row = BurstRow::FromTimestamps(t1, t2, t3, t4);
  EXPECT_EQ(row.valid, c.valid);
  if (c.valid) {
    EXPECT_NEAR(row.delay, c.delay, 1e-9);
    EXPECT_NEAR(row.dt - kTheta, c.dt_from_theta, 1e-9);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Exchanges, BurstRowFromTimestampsTest,
    ::testing::Values(TimestampCase{"Symmetric", 0.020, 0.0003, 0.020, true, 0.040, 0},
                      TimestampCase{"Asymmetric", 0.030, 0.0001, 0.010, true, 0.040, -0.010},
                      // A T3 before T2 is no holding time: the round trip stays whole and
                      // the server's side is taken at T2.
                      TimestampCase{"ServerStampsReversed", 0.020, -0.0001, 0.0201, true, 0.040, 0},
                      // The clock set back during the exchange: T4 before T1.
                      TimestampCase{"ArrivalBeforeSend", 0.001, 0.0001, -0.010, false, 0, 0},
                      // The server says it held the request longer than the round trip took.
                      TimestampCase{"HeldLongerThanTheRoundTrip", -0.004, 0.005, -0.0005, false, 0,
                                    0}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pendrake
