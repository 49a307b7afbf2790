#include "sntp/burst_estimate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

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
  double ahead_by_out() const { return dt - delay / 2; }   // θ − out
  double ahead_by_back() const { return dt + delay / 2; }  // θ + back
};

std::vector<ValidRow> ValidRows(std::span<const BurstRow> rows) {
  std::vector<ValidRow> valid;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].valid)
      valid.push_back({i, rows[i].dt, rows[i].delay});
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

bool ShowTail(const std::vector<ValidRow>& rows) {
  if (static_cast<int>(rows.size()) < kMinRowsForTail)
    return false;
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
  }
  return Weighted(BurstRule::kAverage, row_count, rows, [](const ValidRow&) { return 1.0; });
}

}  // namespace

BurstRow BurstRow::FromTimestamps(const NtpTimestamp& t1, const NtpTimestamp& t2,
                                  const NtpTimestamp& t3, const NtpTimestamp& t4) {
  const double round_trip = RoundTripDelay(t1, t4);
  const double holding = std::max(0.0, NtpSignedDiffSeconds(t3, t2));
  const double network = round_trip - holding;
  // RoundTripDelay gives −1.0 for a T4 before T1.
  return {.dt = ClockDifference(t1, t2, t3, t4),
          .delay = network,
          .valid = round_trip >= 0 && network >= 0};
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
  const std::vector<ValidRow> valid = ValidRows(rows);
  if (valid.empty())
    return std::nullopt;
  return Estimate(ShowTail(valid) ? BurstRule::kShortestLegs : BurstRule::kAverage, rows.size(),
                  valid);
}

}  // namespace pendrake
