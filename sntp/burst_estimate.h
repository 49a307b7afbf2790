// One clock difference from a burst of exchanges with one server, better than
// the plain average where the round trips show queueing. Pure functions of
// the rows, no Qt, no clock.
//
// Each row is an exchange: its dt (local minus server, the session's sign)
// and its network round trip. Writing θ for the true difference, the way out
// and back for the two legs, a row says
//   dt − delay/2 = T1 − T2 = θ − out        dt + delay/2 = T4 − T3 = θ + back
// so each leg's spread can be seen row by row, up to the unknown θ.
//
// The rule (EstimateBurst): where neither leg nor the round trip shows a
// one-sided tail, every row counts the same (the plain average, best where
// jitter is symmetric, since a short round trip then says nothing of its
// balance). Where they do (queueing: a floor with a tail on top), the rows
// near the floor say far more than the others, and the estimate is the
// middle between the shortest way out and the shortest way back,
//   θ̂ = (max(T1 − T2) + min(T4 − T3)) / 2,
// the apex of the wedge all rows lie in when both legs share one floor.
// Neither rule can see a path whose floors differ (asymmetry).
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ntp/ntp_timestamp.h"

namespace pendrake {

struct BurstRow {
  double dt = 0;     // seconds, local minus server, as the row shows it
  double delay = 0;  // seconds, the way there and back, without the server's holding time
  bool valid = false;

  // From the exchange's four timestamps, with the session's own formulas: the
  // server's holding time T3 − T2 comes off the round trip. Invalid when T4
  // lies before T1 (the clock was set back meanwhile) or the server held the
  // request longer than the whole round trip took.
  static BurstRow FromTimestamps(const NtpTimestamp& t1, const NtpTimestamp& t2,
                                 const NtpTimestamp& t3, const NtpTimestamp& t4);
  // From a table row's dt and Delay alone: the holding time is then part of
  // the delay. Invalid when Delay is negative (−1.0 marks T4 before T1).
  static BurstRow FromTable(double dt, double delay);
};

enum class BurstRule {
  kAverage,        // every row the same weight
  kLeastDelay,     // the row of least delay alone
  kNearLeast,      // the mean of the rows within the least delay + 10 %
  kDelayWeighted,  // chrony's weights: (1 + (d − d_min)/s)^-2, s from the delays' spread
  kShortestLegs,   // the middle between the shortest way out and the shortest way back
};

// "plain average", "least delay", ... for tables and the terminal mode.
std::string_view BurstRuleName(BurstRule rule);

struct BurstEstimate {
  double offset = 0;  // seconds, local minus server
  BurstRule rule = BurstRule::kAverage;
  // Each row's share in the estimate, in the rows' order, summing to 1; 0 for
  // a row it did not use (an invalid one among them). Under kShortestLegs
  // the row with the shortest way out and the row with the shortest way back
  // have 1/2 each (1 when it is the same row), since each gives one leg.
  std::vector<double> weights;
  int valid_rows = 0;  // rows with a usable delay
};

// The rows an estimate rests on, numbered from 1 in the rows' order: those
// with a weight above 0.
std::vector<int> RowsUsed(const BurstEstimate& estimate);

// The estimate with the rule the rows call for (see the top of this file).
// None when no row is valid.
std::optional<BurstEstimate> EstimateBurst(std::span<const BurstRow> rows);

// The estimate by one rule, whatever the rows say; none when no row is valid.
std::optional<BurstEstimate> EstimateBurstWith(BurstRule rule, std::span<const BurstRow> rows);

// Whether the valid rows' delays show a one-sided tail, the test
// EstimateBurst chooses by: at least kMinRowsForTail rows; some leg's
// (mean − least) / standard deviation below what 15 % of bursts of as many
// normally jittered values give, and the round trip's below 25 %.
inline constexpr int kMinRowsForTail = 5;
bool DelaysShowTail(std::span<const BurstRow> rows);

}  // namespace pendrake
