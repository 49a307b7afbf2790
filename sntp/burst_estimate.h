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
//
// At 2 to 4 rows no tail can be told from chance, and the shortest legs lose
// little where jitter is symmetric (about 1.4 × the average's error) but gain
// far more where a leg queues, so they are the rule there; from 5 rows the
// tail test above chooses. One row is its own dt.
//
// Before any rule, the rows are checked against each other: every row says
// T1 − T2 ≤ θ ≤ T4 − T3, so when the largest T1 − T2 exceeds the least
// T4 − T3 by more than the stamps' resolution and the most a clock's rate can
// move θ between the two rows, no single offset fits them: a clock step, a
// reply from a server whose time jumped, or stamps that are wrong. The
// estimate then names the rows, leaves out the one row whose going makes the
// rest agree (or takes the median dt when no single row does), and a clock
// must not be set from it (sntp/clock_setting.h). From 4 rows a row whose dt
// lies far from the others' while its round trip is ordinary (stamps off by
// less than a round trip) is left out too, without a refusal.
//
// From 5 rows, a drift of the local clock against the server's that stands
// out of the rows' own noise (the least-squares slope of dt over time, at
// Student's t of 99 %) carries every row to the moment of the clock change
// (the last reply), as chrony's regression carries its offset; otherwise the
// estimate refers to the burst's middle.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ntp/ntp_timestamp.h"

namespace pendrake {

struct BurstRow {
  double dt = 0;     // seconds, local minus server, as the row shows it
  double delay = 0;  // seconds, the way there and back, without the server's holding time
  bool valid = false;
  // Seconds on the local clock at the middle of the round trip (T1 and T4's
  // era second and fraction, so only differences mean anything); 0 for a
  // row made from the table alone, whose rows then show no drift.
  double at = 0;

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
  kMedian,         // the median dt: rows that contradict each other and no single odd one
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

  // Rows (numbered from 1) that no single offset fits: each contradicts at
  // least one other. Empty when the rows agree. A clock is not set from rows
  // that contradict each other.
  std::vector<int> contradicting = {};
  // Rows left out as wild: the odd one of a contradiction, or a row whose dt
  // lies far from the others' while its round trip does not explain it.
  std::vector<int> dropped = {};
  // Whether the estimate is carried by `drift` to `at`, the last reply; else
  // it refers to the burst's middle, and `drift` is what the rows showed.
  bool carried = false;
  double drift = 0;  // s/s: the local clock's rate against the server's (dθ/dt), least squares
  double at = 0;     // the moment it refers to, on the rows' clock (BurstRow::at)

  bool consistent() const { return contradicting.empty(); }
};

// The rows an estimate rests on, numbered from 1 in the rows' order: those
// with a weight above 0.
std::vector<int> RowsUsed(const BurstEstimate& estimate);

// "row 3", "rows 2 and 4", "rows 1, 2 and 5".
std::string RowListText(const std::vector<int>& rows);

// The estimate with the rule the rows call for, checked, cleaned and carried
// (see the top of this file). None when no row is valid.
std::optional<BurstEstimate> EstimateBurst(std::span<const BurstRow> rows);

// The rows (numbered from 1) that no single offset fits, as EstimateBurst
// names them: for the dialog, which shows its plain average but refuses to
// set the clock from rows that contradict each other.
std::vector<int> ContradictingRows(std::span<const BurstRow> rows);

// What the check allows between two rows before they contradict: the
// stamps' resolution, and the most a clock's frequency may be off (the
// kernel's limit on its correction) over the time between them.
inline constexpr double kRowResolution = 20e-6;  // seconds
inline constexpr double kMostRate = 500e-6;      // s/s

// The rule EstimateBurst takes for `valid` usable rows whose delays show a
// tail or not (DelaysShowTail).
BurstRule RuleForLength(int valid, bool tail);

// The estimate by one rule, whatever the rows say; none when no row is valid.
std::optional<BurstEstimate> EstimateBurstWith(BurstRule rule, std::span<const BurstRow> rows);

// Whether the valid rows' delays show a one-sided tail, the test
// EstimateBurst chooses by: at least kMinRowsForTail rows; some leg's
// (mean − least) / standard deviation below what 15 % of bursts of as many
// normally jittered values give, and the round trip's below 25 %.
inline constexpr int kMinRowsForTail = 5;
// From this many valid rows a significant drift carries the estimate.
inline constexpr int kMinRowsForDrift = 5;
bool DelaysShowTail(std::span<const BurstRow> rows);

}  // namespace pendrake
