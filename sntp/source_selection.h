// Which of several servers agree on the time, and the clock difference they
// agree on. Pure functions of the servers' estimates: no Qt, no clock.
//
// Each server's estimate comes with the interval the true difference must lie
// in if the server tells the truth, RFC 5905's root distance as chrony sizes
// its selection intervals (sourcestats.c: half the root delay, which holds
// the measured round trip, plus the root dispersion):
//   estimate ± λ,   λ = δ/2 + Δ/2 + E + ρ + ψ
// δ is the longest round trip among the rows the estimate rests on: however
// uneven the path, a row's dt is off by at most half its round trip. Δ and E
// are the server's root delay and dispersion (how far the server itself may
// be from its reference), ρ its clock's precision, ψ the rows' spread about
// the estimate (root mean square). Two good servers on one LAN then agree:
// their intervals hold their paths and their references, not only the spread
// of one burst.
//
// Selection is the intersection of RFC 5905 (11.2.1) and chrony's
// sources.c, after Marzullo: the largest group of servers whose intervals
// share a point. It must hold more than half of the servers given; a server
// without an interval (no reply, refused, may not set a clock) counts against
// it. Two different groups of the same, largest size leave none chosen:
// nothing says which is right.
//
// The combined difference is the mean weighted by 1/λ (RFC 5905's clock
// combine, chrony's combine_sources) of the group's servers whose λ is at
// most kCombineLimit times the group's least (chrony's combinelimit): a
// tighter bound counts more, and a far looser one, which agrees only because
// it is loose, not at all. The true difference lies in every agreeing
// interval, so in their intersection; the combined bound is the distance from
// the combined difference to that intersection's farther end.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "sntp/burst_estimate.h"
#include "sntp/ntp_packet.h"

namespace pendrake {

// chrony's default combinelimit.
inline constexpr double kCombineLimit = 3.0;

// Where one server puts the true difference: estimate ± bound.
struct ServerInterval {
  double offset = 0;  // seconds, local minus server, as dt
  double bound = 0;   // seconds, λ above; never negative

  double low() const { return offset - bound; }
  double high() const { return offset + bound; }
};

// The interval of a burst's estimate: `rows` are the rows the estimate was
// made from, in the same order; `header` is the server's latest reply.
ServerInterval IntervalOfBurst(const BurstEstimate& estimate, std::span<const BurstRow> rows,
                               const NtpHeader& header);

enum class SourceVerdict {
  kAgrees,      // in the largest group
  kDisagrees,   // has an interval, outside the largest group (or no group stands out)
  kNoInterval,  // nothing to judge: no reply, refused, may not set a clock
};

struct CombinedOffset {
  double offset = 0;  // seconds, local minus server, as dt
  double bound = 0;   // seconds
};

struct SourceSelection {
  std::vector<SourceVerdict> verdicts;  // one per server, in the order given
  int given = 0;                        // servers given, with or without an interval
  int agreeing = 0;                     // the largest group's size; 0 when none stands out
  // Only when the group holds more than half of the servers given.
  std::optional<CombinedOffset> combined;

  bool majority() const { return combined.has_value(); }
};

// `servers` holds one entry per server given: its interval, or none.
SourceSelection SelectSources(std::span<const std::optional<ServerInterval>> servers);

}  // namespace pendrake
