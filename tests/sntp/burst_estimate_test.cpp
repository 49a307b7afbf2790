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
  if (e->rule == BurstRule::kAverage && e->dropped.empty()) {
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
        // The late reply alone would move the average by 1.5 ms; it is left
        // out, and the other nine show no tail.
        BurstCase{"OneLateRow", Rows(Even(), WithLast(Even(), 0.040)), BurstRule::kAverage, 1e-9},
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
  const auto e = EstimateBurstWith(BurstRule::kShortestLegs, Rows(outs, backs));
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

TEST(BurstEstimateTailTest, FewRowsTakeTheShortestLegs) {
  // Four rows cannot show a tail, so the tail test stays silent; the shortest
  // legs are taken all the same, and the queued way out of row 4 costs nothing.
  const std::vector<BurstRow> rows =
      Rows({0.010, 0.010, 0.010, 0.040}, {0.010, 0.011, 0.010, 0.010});
  ASSERT_LT(static_cast<int>(rows.size()), kMinRowsForTail);
  EXPECT_FALSE(DelaysShowTail(rows));
  const auto e = EstimateBurst(rows);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->rule, BurstRule::kShortestLegs);
  EXPECT_NEAR(e->offset, kTheta, 1e-12);
}

// The rule for each session length: one row is its own dt, 2 to 4 rows take
// the shortest legs, more take what their delays call for.
TEST(BurstEstimateTailTest, EachLengthHasItsRule) {
  struct LengthCase {
    int valid;
    bool tail;
    BurstRule rule;
  };
  for (const LengthCase& c :
       {LengthCase{1, false, BurstRule::kAverage}, LengthCase{2, false, BurstRule::kShortestLegs},
        LengthCase{4, false, BurstRule::kShortestLegs}, LengthCase{5, false, BurstRule::kAverage},
        LengthCase{5, true, BurstRule::kShortestLegs}, LengthCase{10, false, BurstRule::kAverage},
        LengthCase{10, true, BurstRule::kShortestLegs}})
    EXPECT_EQ(RuleForLength(c.valid, c.tail), c.rule) << c.valid << " rows, tail " << c.tail;
}

// Rows with times: exchange k sent 2 s after the one before, its legs `out`
// and `back`, the server's clock `theta_at(t)` behind the local one at the
// middle of the round trip, its stamps moved by `stamps_off` (late: positive).
struct TimedLeg {
  double out, back;
  double stamps_off = 0;
  double step = 0;  // the local clock stepped by this before the request
};

template <typename Theta>
std::vector<BurstRow> TimedRows(const std::vector<TimedLeg>& legs, Theta theta_at) {
  std::vector<BurstRow> rows;
  for (std::size_t k = 0; k < legs.size(); ++k) {
    const TimedLeg& l = legs[k];
    const double t = 2.0 * static_cast<double>(k);
    const double theta = theta_at(t) + l.step;
    BurstRow row = BurstRow::FromTable(theta + (l.back - l.out) / 2 - l.stamps_off, l.out + l.back);
    row.at = 1000 + t;
    rows.push_back(row);
  }
  return rows;
}

double Constant(double) {
  return kTheta;
}

std::vector<TimedLeg> LanLegs(int n) {
  // 200 µs each way with ±30 µs of spread.
  std::vector<TimedLeg> legs;
  for (int k = 0; k < n; ++k)
    legs.push_back({200e-6 + 30e-6 * std::sin(k * 2.1), 200e-6 + 30e-6 * std::cos(k * 1.3)});
  return legs;
}

// Rows that no single offset fits are named, the odd one is left out (or, with
// no single odd one, the median taken), and only real contradictions count.
struct ConsistencyCase {
  std::string name;
  std::vector<BurstRow> rows;
  std::vector<int> contradicting;
  std::vector<int> dropped;
  std::optional<BurstRule> rule;
  double within;  // |estimate − θ| at most, seconds
};

void PrintTo(const ConsistencyCase& c, std::ostream* out) {
  *out << c.name;
}

class BurstConsistencyTest : public ::testing::TestWithParam<ConsistencyCase> {};

TEST_P(BurstConsistencyTest, NamesTheRowsAndFallsBack) {
  const ConsistencyCase& c = GetParam();
  const auto e = EstimateBurst(c.rows);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->contradicting, c.contradicting);
  EXPECT_EQ(ContradictingRows(c.rows), c.contradicting);
  EXPECT_EQ(e->consistent(), c.contradicting.empty());
  EXPECT_EQ(e->dropped, c.dropped);
  if (c.rule) {
    EXPECT_EQ(e->rule, *c.rule) << BurstRuleName(e->rule);
  }
  EXPECT_LE(std::abs(e->offset - kTheta), c.within) << e->offset - kTheta;
  for (const int row : e->dropped)
    EXPECT_EQ(e->weights[static_cast<std::size_t>(row - 1)], 0.0) << "row " << row;
}

std::vector<TimedLeg> WithFault(std::vector<TimedLeg> legs, std::size_t row, double stamps_off,
                                double step_from_here = 0) {
  legs[row].stamps_off = stamps_off;
  for (std::size_t k = row; k < legs.size() && step_from_here != 0; ++k)
    legs[k].step = step_from_here;
  return legs;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BurstConsistencyTest,
    ::testing::Values(
        ConsistencyCase{
            "LanAgrees", TimedRows(LanLegs(4), Constant), {}, {}, BurstRule::kShortestLegs, 30e-6},
        // Server stamps 20 ms late in row 3 of four: row 3 contradicts every
        // other row, and is left out.
        ConsistencyCase{"StampsOffInOneRow",
                        TimedRows(WithFault(LanLegs(4), 2, 0.020), Constant),
                        {1, 2, 3, 4},
                        {3},
                        BurstRule::kShortestLegs,
                        30e-6},
        // The local clock stepped 0.2 s forward before row 3 of four: two
        // against two, no single odd row, so the median of dt.
        ConsistencyCase{"StepInTheMiddle",
                        TimedRows(WithFault(LanLegs(4), 2, 0, 0.2), Constant),
                        {1, 2, 3, 4},
                        {},
                        BurstRule::kMedian,
                        0.100 + 1e-3},
        // A step before the last row: that row alone is odd.
        ConsistencyCase{"StepBeforeTheLastRow",
                        TimedRows(WithFault(LanLegs(10), 9, 0, 0.2), Constant),
                        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
                        {10},
                        std::nullopt,
                        30e-6},
        // A clock 100 ppm off moves θ by 1.8 ms over ten rows 2 s apart, far
        // more than the LAN's round trips: that is no contradiction.
        ConsistencyCase{"DriftIsNoContradiction",
                        TimedRows(LanLegs(10), [](double t) { return kTheta - 100e-6 * (t - 18); }),
                        {},
                        {},
                        std::nullopt,
                        30e-6},
        // Rows from the table alone have no times: resolution is all the
        // check allows.
        ConsistencyCase{
            "TableRowsWithoutTimes",
            {Row(0.0002, 0.0002), Row(0.0002, 0.0002), BurstRow::FromTable(kTheta + 0.001, 0.0004)},
            {1, 2, 3},
            {3},
            std::nullopt,
            1e-9},
        // Stamps 20 ms off on a 40 ms path fit the other rows, but their dt
        // lies far beyond what their round trip explains: left out, no
        // contradiction.
        ConsistencyCase{"StampsOffWithinTheRoundTrip",
                        [] {
                          std::vector<TimedLeg> legs;
                          for (int k = 0; k < 10; ++k)
                            legs.push_back({0.020 + 0.0005 * std::sin(k * 2.1),
                                            0.020 + 0.0005 * std::cos(k * 1.3)});
                          return TimedRows(WithFault(legs, 6, 0.020), Constant);
                        }(),
                        {},
                        {7},
                        BurstRule::kAverage,
                        0.0005}),
    [](const auto& info) { return info.param.name; });

// A late reply is left out of the average and cannot move the estimate by
// more than the rows' own scatter.
TEST(BurstEstimateWildRowTest, ALateReplyMovesNothing) {
  const std::vector<TimedLeg> clean = LanLegs(10);
  std::vector<TimedLeg> late = clean;
  late[4].back += 0.300;
  const auto a = EstimateBurst(TimedRows(clean, Constant));
  const auto b = EstimateBurst(TimedRows(late, Constant));
  ASSERT_TRUE(a && b);
  EXPECT_LT(std::abs(b->offset - a->offset), 30e-6);
  EXPECT_TRUE(b->consistent());
}

// A drift that stands out of the rows' noise carries the estimate to the
// last reply; none, or too few rows, leave it at the burst's middle.
TEST(BurstEstimateDriftTest, CarriesASignificantDriftToTheLastReply) {
  constexpr double kDrift = 20e-6;  // the local clock gains 20 µs a second on the server's
  const auto theta_at = [](double t) { return kTheta + kDrift * t; };
  const std::vector<BurstRow> rows = TimedRows(LanLegs(10), theta_at);
  const auto e = EstimateBurst(rows);
  ASSERT_TRUE(e.has_value());
  EXPECT_TRUE(e->carried);
  EXPECT_NEAR(e->drift, kDrift, 3e-6);
  // The last reply arrives half a round trip after the last row's middle.
  const double last = rows.back().at + rows.back().delay / 2;
  EXPECT_NEAR(e->at, last, 1e-9);
  EXPECT_NEAR(e->offset, theta_at(last - 1000), 30e-6);

  const auto still = EstimateBurst(TimedRows(LanLegs(10), Constant));
  ASSERT_TRUE(still.has_value());
  EXPECT_FALSE(still->carried);
  EXPECT_NEAR(still->at, 1000 + 9.0, 1e-3) << "the rows' mean time";

  const auto four = EstimateBurst(TimedRows(LanLegs(4), theta_at));
  ASSERT_TRUE(four.has_value());
  EXPECT_FALSE(four->carried) << "four rows are too few to carry a slope";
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
