#include "sntp/burst_estimate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>

#include "ntp/ntp_time.h"
#include "sntp/reply_evaluation.h"

namespace pendrake {

namespace {

constexpr double kNearLeastShare = 0.10;

// chrony's sourcestats.c: the spread of the delays above the least, divided
// by 0.7, is the scale of the weights, kept between the clock's precision and
// the least delay itself.
constexpr double kChronySpreadRatio = 0.7;
constexpr double kPrecision = 1e-7;

// A spread below this is no jitter at all (a leg held exactly, or rows that
// differ only by rounding): it shows no tail.
constexpr double kNoSpread = 1e-9;

// (mean − least) / standard deviation of n normally jittered values falls
// below these in 15 % (a leg) and 25 % (the round trip) of bursts; from 200 000
// simulated bursts per count. A floor with an exponential tail gives about 1.0
// at any count, symmetric jitter about 1.2 to 1.55 (rising with the count).
struct TailLimits {
  double leg, round_trip;
};
constexpr std::array<TailLimits, 6> kTailLimits = {{
    {0.949, 1.044},  // 5 rows
    {1.026, 1.121},  // 6
    {1.089, 1.187},  // 7
    {1.145, 1.245},  // 8
    {1.194, 1.296},  // 9
    {1.240, 1.341},  // 10 and more
}};

struct ValidRow {
  std::size_t index;
  double dt, delay;
  double at;  // seconds since the first valid row's middle
  double ahead_by_out() const { return dt - delay / 2; }   // θ − out
  double ahead_by_back() const { return dt + delay / 2; }  // θ + back
};

// b − a for two rows' times, read across the NTP era's wrap as the nearer way.
double Since(double b, double a) {
  constexpr double kEra = 4294967296.0;
  const double d = b - a;
  return d > kEra / 2 ? d - kEra : d < -kEra / 2 ? d + kEra : d;
}

std::vector<ValidRow> ValidRows(std::span<const BurstRow> rows) {
  std::vector<ValidRow> valid;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].valid)
      valid.push_back({i, rows[i].dt, rows[i].delay,
                       valid.empty() ? 0.0 : Since(rows[i].at, rows[valid.front().index].at)});
  return valid;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// (mean − least) / sample standard deviation; infinite when the values do not
// spread (a leg without jitter has no tail).
template <typename Value>
double TailStatistic(const std::vector<ValidRow>& rows, Value value) {
  const double n = static_cast<double>(rows.size());
  double sum = 0, least = std::numeric_limits<double>::infinity();
  for (const ValidRow& r : rows) {
    sum += value(r);
    least = std::min(least, value(r));
  }
  const double mean = sum / n;
  double squares = 0;
  for (const ValidRow& r : rows)
    squares += (value(r) - mean) * (value(r) - mean);
  const double sd = std::sqrt(squares / (n - 1));
  return sd > kNoSpread ? (mean - least) / sd : std::numeric_limits<double>::infinity();
}

// The larger leg's standard deviation over the smaller's exceeds these in
// 1 % of bursts of as many rows whose legs jitter alike (the square root of
// F's 99.5 % point, both ways): 5 to 10 rows and more. Legs that spread
// unlike that are a queue on one way, even where its tail is not plain.
constexpr std::array<double, 6> kLegSpreadRatio = {4.812, 3.865, 3.327, 2.982, 2.739, 2.557};

double Spread(const std::vector<ValidRow>& rows, double (ValidRow::*leg)() const) {
  double sum = 0;
  for (const ValidRow& r : rows)
    sum += (r.*leg)();
  const double mean = sum / static_cast<double>(rows.size());
  double squares = 0;
  for (const ValidRow& r : rows)
    squares += ((r.*leg)() - mean) * ((r.*leg)() - mean);
  return std::sqrt(squares / static_cast<double>(rows.size() - 1));
}

bool LegsSpreadUnalike(const std::vector<ValidRow>& rows) {
  const double out = Spread(rows, &ValidRow::ahead_by_out);
  const double back = Spread(rows, &ValidRow::ahead_by_back);
  const double limit =
      kLegSpreadRatio[std::min(rows.size() - kMinRowsForTail, kLegSpreadRatio.size() - 1)];
  return std::max(out, back) > limit * std::max(std::min(out, back), kNoSpread);
}

bool ShowTail(const std::vector<ValidRow>& rows) {
  if (static_cast<int>(rows.size()) < kMinRowsForTail)
    return false;
  if (LegsSpreadUnalike(rows))
    return true;
  const TailLimits limits =
      kTailLimits[std::min(rows.size() - kMinRowsForTail, kTailLimits.size() - 1)];
  // The way out is −(θ − out) up to a constant: its tail is on the low side of ahead_by_out.
  const double out = TailStatistic(rows, [](const ValidRow& r) { return -r.ahead_by_out(); });
  const double back = TailStatistic(rows, [](const ValidRow& r) { return r.ahead_by_back(); });
  const double round_trip = TailStatistic(rows, [](const ValidRow& r) { return r.delay; });
  return std::min(out, back) < limits.leg && round_trip < limits.round_trip;
}

// The weighted mean of dt with `share` (not yet normalised) for each valid
// row: the sum of share × dt over the sum of shares, so that equal shares
// give the session's own average to the last bit (its sum over its count).
template <typename Share>
BurstEstimate Weighted(BurstRule rule, std::size_t row_count, const std::vector<ValidRow>& rows,
                       Share share) {
  BurstEstimate e{.rule = rule,
                  .weights = std::vector<double>(row_count, 0.0),
                  .valid_rows = static_cast<int>(rows.size())};
  double total = 0, sum = 0;
  for (const ValidRow& r : rows) {
    e.weights[r.index] = share(r);
    total += e.weights[r.index];
    sum += e.weights[r.index] * r.dt;
  }
  e.offset = sum / total;
  for (const ValidRow& r : rows)
    e.weights[r.index] /= total;
  return e;
}

double LeastDelay(const std::vector<ValidRow>& rows) {
  return std::min_element(rows.begin(), rows.end(),
                          [](const ValidRow& a, const ValidRow& b) { return a.delay < b.delay; })
      ->delay;
}

BurstEstimate ShortestLegs(std::size_t row_count, const std::vector<ValidRow>& rows) {
  // The shortest way out gives the largest θ − out, the shortest way back the least θ + back.
  const ValidRow& out = *std::max_element(
      rows.begin(), rows.end(),
      [](const ValidRow& a, const ValidRow& b) { return a.ahead_by_out() < b.ahead_by_out(); });
  const ValidRow& back = *std::min_element(
      rows.begin(), rows.end(),
      [](const ValidRow& a, const ValidRow& b) { return a.ahead_by_back() < b.ahead_by_back(); });
  BurstEstimate e{.offset = (out.ahead_by_out() + back.ahead_by_back()) / 2,
                  .rule = BurstRule::kShortestLegs,
                  .weights = std::vector<double>(row_count, 0.0),
                  .valid_rows = static_cast<int>(rows.size())};
  e.weights[out.index] += 0.5;
  e.weights[back.index] += 0.5;
  return e;
}

BurstEstimate Estimate(BurstRule rule, std::size_t row_count, const std::vector<ValidRow>& rows) {
  const double least = LeastDelay(rows);
  switch (rule) {
    case BurstRule::kAverage:
      return Weighted(rule, row_count, rows, [](const ValidRow&) { return 1.0; });
    case BurstRule::kLeastDelay: {
      // The first row of least delay alone.
      bool taken = false;
      return Weighted(rule, row_count, rows, [&](const ValidRow& r) {
        const bool take = !taken && r.delay == least;
        taken = taken || take;
        return take ? 1.0 : 0.0;
      });
    }
    case BurstRule::kNearLeast:
      return Weighted(rule, row_count, rows, [&](const ValidRow& r) {
        return r.delay <= least * (1 + kNearLeastShare) ? 1.0 : 0.0;
      });
    case BurstRule::kDelayWeighted: {
      std::vector<double> delays;
      for (const ValidRow& r : rows)
        delays.push_back(r.delay);
      const double scale = std::clamp((Median(delays) - least) / kChronySpreadRatio, kPrecision,
                                      std::max(least, kPrecision));
      return Weighted(rule, row_count, rows, [&](const ValidRow& r) {
        const double above = std::max(0.0, r.delay - least - kPrecision);
        return 1 / std::pow(1 + above / scale, 2);
      });
    }
    case BurstRule::kShortestLegs:
      return ShortestLegs(row_count, rows);
    case BurstRule::kMedian: {
      std::vector<double> dts;
      for (const ValidRow& r : rows)
        dts.push_back(r.dt);
      const double median = Median(dts);
      // The middle row, or the two middle rows alike.
      std::sort(dts.begin(), dts.end());
      const double low = dts[(dts.size() - 1) / 2], high = dts[dts.size() / 2];
      BurstEstimate e = Weighted(rule, row_count, rows, [&](const ValidRow& r) {
        return r.dt == low || r.dt == high ? 1.0 : 0.0;
      });
      e.offset = median;
      return e;
    }
  }
  return Weighted(BurstRule::kAverage, row_count, rows, [](const ValidRow&) { return 1.0; });
}

// Two rows contradict when one's T1 − T2 lies above the other's T4 − T3 by
// more than resolution and the most a clock's rate could move θ between them.
bool Contradict(const ValidRow& a, const ValidRow& b) {
  const double allowed = kRowResolution + kMostRate * std::abs(a.at - b.at);
  return a.ahead_by_out() - b.ahead_by_back() > allowed ||
         b.ahead_by_out() - a.ahead_by_back() > allowed;
}

// For each row, how many others it contradicts.
std::vector<int> Conflicts(const std::vector<ValidRow>& rows) {
  std::vector<int> count(rows.size(), 0);
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t j = i + 1; j < rows.size(); ++j)
      if (Contradict(rows[i], rows[j])) {
        ++count[i];
        ++count[j];
      }
  return count;
}

// Student's t at 99 %, two-sided, by degrees of freedom (2 to 8, then 8's):
// a slope beyond this many of its standard errors is a drift, not noise.
constexpr std::array<double, 7> kDriftT = {9.925, 5.841, 4.604, 4.032, 3.707, 3.499, 3.355};
// From this many rows a drift is looked for, and the odd-row test takes it
// off first; from kMinRowsForDrift the estimate is carried by it.
constexpr int kMinRowsForSlope = 4;

struct Drift {
  double slope = 0;   // dθ/dt
  double middle = 0;  // the rows' mean time
  bool significant = false;
};

Drift FitDrift(const std::vector<ValidRow>& rows) {
  Drift d;
  const double n = static_cast<double>(rows.size());
  double t_sum = 0, dt_sum = 0;
  for (const ValidRow& r : rows) {
    t_sum += r.at;
    dt_sum += r.dt;
  }
  d.middle = t_sum / n;
  const double dt_mean = dt_sum / n;
  double sxx = 0, sxy = 0;
  for (const ValidRow& r : rows) {
    sxx += (r.at - d.middle) * (r.at - d.middle);
    sxy += (r.at - d.middle) * (r.dt - dt_mean);
  }
  if (static_cast<int>(rows.size()) < kMinRowsForSlope || sxx <= 0)
    return d;
  d.slope = sxy / sxx;
  double squares = 0;
  for (const ValidRow& r : rows) {
    const double residual = r.dt - dt_mean - d.slope * (r.at - d.middle);
    squares += residual * residual;
  }
  const double se = std::sqrt(squares / (n - 2) / sxx);
  const double t = kDriftT[std::min(rows.size() - 4, kDriftT.size() - 1)];
  d.significant = std::abs(d.slope) > t * se;
  return d;
}

// A row whose dt lies farther from the others' median than its own excess
// round trip explains, by more than this many of the rows' spread (their
// dt's robust deviation, or half their typical excess round trip if more),
// is wild: its server stamps were off, though by less than a round trip.
constexpr double kOddSpreads = 3.0;
constexpr int kMinRowsForOdd = 4;

std::optional<std::size_t> OddRow(const std::vector<ValidRow>& rows) {
  if (static_cast<int>(rows.size()) < kMinRowsForOdd)
    return std::nullopt;
  const double least = LeastDelay(rows);
  std::vector<double> excesses, dts;
  for (const ValidRow& r : rows) {
    excesses.push_back(r.delay - least);
    dts.push_back(r.dt);
  }
  const double median = Median(dts);
  std::vector<double> deviations;
  for (const double dt : dts)
    deviations.push_back(std::abs(dt - median));
  // 1.4826 × the median absolute deviation: a normal spread's σ.
  const double spread =
      std::max(1.4826 * Median(deviations), Median(excesses) / 2) + kRowResolution;
  std::optional<std::size_t> odd;
  double worst = kOddSpreads * spread;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::vector<double> others;
    for (std::size_t j = 0; j < rows.size(); ++j)
      if (j != i)
        others.push_back(rows[j].dt);
    const double beyond = std::abs(rows[i].dt - Median(others)) - (rows[i].delay - least) / 2;
    if (beyond > worst) {
      worst = beyond;
      odd = i;
    }
  }
  return odd;
}

// A round trip this many typical excesses above the least is a late reply
// (a datagram held somewhere, a busy host): it says nothing of θ that the
// other rows do not say better, and would pull the average and the slope.
constexpr double kLateExcesses = 10.0;

// The rows of `rows` that came late, unless they are half of them or more.
std::vector<std::size_t> LateRows(const std::vector<ValidRow>& rows) {
  if (static_cast<int>(rows.size()) < kMinRowsForOdd)
    return {};
  const double least = LeastDelay(rows);
  std::vector<double> excesses;
  for (const ValidRow& r : rows)
    excesses.push_back(r.delay - least);
  const double limit = kLateExcesses * (Median(excesses) + kRowResolution);
  std::vector<std::size_t> late;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].delay - least > limit)
      late.push_back(i);
  if (2 * late.size() >= rows.size())
    return {};
  return late;
}

std::vector<ValidRow> Without(const std::vector<ValidRow>& rows, std::size_t drop) {
  std::vector<ValidRow> rest;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (i != drop)
      rest.push_back(rows[i]);
  return rest;
}

}  // namespace

BurstRule RuleForLength(int valid, bool tail) {
  if (valid <= 1)
    return BurstRule::kAverage;
  if (valid < kMinRowsForTail)
    return BurstRule::kShortestLegs;
  return tail ? BurstRule::kShortestLegs : BurstRule::kAverage;
}

std::vector<int> ContradictingRows(std::span<const BurstRow> rows) {
  const std::vector<ValidRow> valid = ValidRows(rows);
  const std::vector<int> count = Conflicts(valid);
  std::vector<int> named;
  for (std::size_t i = 0; i < valid.size(); ++i)
    if (count[i] > 0)
      named.push_back(static_cast<int>(valid[i].index) + 1);
  return named;
}

namespace {}  // namespace

BurstRow BurstRow::FromTimestamps(const NtpTimestamp& t1, const NtpTimestamp& t2,
                                  const NtpTimestamp& t3, const NtpTimestamp& t4) {
  const double round_trip = RoundTripDelay(t1, t4);
  const double holding = std::max(0.0, NtpSignedDiffSeconds(t3, t2));
  const double network = round_trip - holding;
  // RoundTripDelay gives −1.0 for a T4 before T1.
  return {.dt = ClockDifference(t1, t2, t3, t4),
          .delay = network,
          .valid = round_trip >= 0 && network >= 0,
          .at = static_cast<double>(t1.Value()) / 4294967296.0 + std::max(0.0, round_trip) / 2};
}

BurstRow BurstRow::FromTable(double dt, double delay) {
  return {.dt = dt, .delay = delay, .valid = delay >= 0};
}

std::string_view BurstRuleName(BurstRule rule) {
  switch (rule) {
    case BurstRule::kAverage:
      return "plain average";
    case BurstRule::kLeastDelay:
      return "least delay";
    case BurstRule::kNearLeast:
      return "near-least mean";
    case BurstRule::kDelayWeighted:
      return "chrony-weighted";
    case BurstRule::kShortestLegs:
      return "shortest legs";
    case BurstRule::kMedian:
      return "median";
  }
  return "unknown";
}

std::vector<int> RowsUsed(const BurstEstimate& estimate) {
  std::vector<int> used;
  for (std::size_t i = 0; i < estimate.weights.size(); ++i)
    if (estimate.weights[i] > 0)
      used.push_back(static_cast<int>(i) + 1);
  return used;
}

std::string RowListText(const std::vector<int>& rows) {
  std::string text = rows.size() == 1 ? "row " : "rows ";
  for (std::size_t i = 0; i < rows.size(); ++i)
    text += (i == 0 ? "" : i + 1 == rows.size() ? " and " : ", ") + std::to_string(rows[i]);
  return text;
}

bool DelaysShowTail(std::span<const BurstRow> rows) {
  return ShowTail(ValidRows(rows));
}

std::optional<BurstEstimate> EstimateBurstWith(BurstRule rule, std::span<const BurstRow> rows) {
  const std::vector<ValidRow> valid = ValidRows(rows);
  if (valid.empty())
    return std::nullopt;
  return Estimate(rule, rows.size(), valid);
}

std::optional<BurstEstimate> EstimateBurst(std::span<const BurstRow> rows) {
  std::vector<ValidRow> valid = ValidRows(rows);
  if (valid.empty())
    return std::nullopt;
  const int all_valid = static_cast<int>(valid.size());
  const double origin = rows[valid.front().index].at;
  // The clock is changed when the last reply has come.
  double change_at = -std::numeric_limits<double>::infinity();
  for (const ValidRow& r : valid)
    change_at = std::max(change_at, r.at + r.delay / 2);

  std::vector<int> contradicting, dropped;
  const std::vector<int> count = Conflicts(valid);
  for (std::size_t i = 0; i < valid.size(); ++i)
    if (count[i] > 0)
      contradicting.push_back(static_cast<int>(valid[i].index) + 1);
  if (!contradicting.empty()) {
    // The one row whose going leaves the rest agreeing: it takes part in
    // every conflict. Of two such (a pair alone), neither can be told wild.
    const int conflicts = std::accumulate(count.begin(), count.end(), 0) / 2;
    std::optional<std::size_t> odd;
    int candidates = 0;
    for (std::size_t i = 0; i < valid.size(); ++i)
      if (count[i] == conflicts) {
        odd = i;
        ++candidates;
      }
    if (candidates != 1 || valid.size() < 3) {
      BurstEstimate e = Estimate(BurstRule::kMedian, rows.size(), valid);
      e.contradicting = std::move(contradicting);
      e.at = origin + FitDrift(valid).middle;
      return e;
    }
    dropped.push_back(static_cast<int>(valid[*odd].index) + 1);
    valid = Without(valid, *odd);
  }

  // Late rows are left out of the tests, the slope and the average; their
  // way out is as good as any, so the shortest legs still see it.
  std::vector<ValidRow> late_rows;
  {
    const std::vector<std::size_t> late = LateRows(valid);
    for (auto i = late.rbegin(); i != late.rend(); ++i) {
      late_rows.push_back(valid[*i]);
      valid = Without(valid, *i);
    }
  }
  const Drift drift = FitDrift(valid);
  const bool carried = drift.significant && static_cast<int>(valid.size()) >= kMinRowsForDrift;
  // The odd-row test compares rows taken to one moment; the estimate is
  // carried only where the rows are enough to trust the slope that far.
  std::vector<ValidRow> level = valid;
  if (drift.significant)
    for (ValidRow& r : level)
      r.dt += drift.slope * (change_at - r.at);
  if (carried)
    valid = level;
  if (const auto odd = OddRow(level)) {
    dropped.push_back(static_cast<int>(valid[*odd].index) + 1);
    valid = Without(valid, *odd);
  }
  const BurstRule rule = RuleForLength(static_cast<int>(valid.size()), ShowTail(valid));
  for (ValidRow& r : late_rows) {
    if (rule != BurstRule::kShortestLegs) {
      dropped.push_back(static_cast<int>(r.index) + 1);
      continue;
    }
    if (carried)
      r.dt += drift.slope * (change_at - r.at);
    valid.push_back(r);
  }
  std::sort(dropped.begin(), dropped.end());

  BurstEstimate e = Estimate(rule, rows.size(), valid);
  e.valid_rows = all_valid;
  e.contradicting = std::move(contradicting);
  e.dropped = std::move(dropped);
  e.carried = carried;
  e.drift = drift.slope;
  e.at = origin + (carried ? change_at : drift.middle);
  return e;
}

}  // namespace pendrake
