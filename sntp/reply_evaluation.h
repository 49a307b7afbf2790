// What a reply is worth: the reasons a datagram is not the awaited reply, and
// the four values of a row from the four timestamps of the exchange. Pure
// functions of their arguments, tested with explicit times.
//
//   T1  the request's send time on the local clock
//   T2  the server's clock when the request arrived (the reply's bytes 32..39)
//   T3  the server's clock when the reply left (the reply's bytes 40..47)
//   T4  the reply's arrival time on the local clock
#pragma once

#include <string_view>

#include "ntp/ntp_timestamp.h"

namespace pendrake {

// Why a datagram was not evaluated, in the order the acceptance tests run.
enum class DropReason {
  kNoSession,     // 1: no session runs
  kWrongPort,     // 2: not from the server's NTP port
  kWrongAddress,  // 3: not from the server's address
  kTooShort,      // 4: fewer than 48 bytes, no whole NTP header
  kNotAwaited,    // 5: no request is waiting for its reply (a second copy, a late one)
  kWrongOrigin,   // 6: its Originate Timestamp is not what the last request carried
  // 7, only for a session with a request authenticator:
  kNotAuthentic,  // not the server's authenticated answer
  kNak,           // the server's unprotected refusal to check the request
};

// A short reason for the log, such as "not from the server's address".
std::string_view DropReasonText(DropReason reason);

// One row of the results table, in seconds.
struct ResultRow {
  double txt = 0.0;    // T1 minus the previous request's T1
  double rxt = 0.0;    // T2 minus the previous reply's T2
  double delay = 0.0;  // T4 - T1, the server's holding time included
  double dt = 0.0;     // the local clock minus the server's
};

// T4 - T1 in seconds, or -1.0 when T4 is the earlier (the clock was set back
// during the exchange; see docs/behaviour.md).
double RoundTripDelay(const NtpTimestamp& t1, const NtpTimestamp& t4);

// The local clock minus the server's at the same instant: the middle of the
// round trip, T1 + (T4 - T1) / 2, minus the middle of the server's holding
// time, (T2 + T3) / 2; every difference signed, so a T4 before T1 (a clock set
// back mid-exchange) gives the four timestamps' own value, not one bent by
// RoundTripDelay's -1.0 display rule. Positive when the local clock is ahead.
// A T3 earlier than T2 cannot be a holding time; the server's side is then
// taken at T2 alone.
double ClockDifference(const NtpTimestamp& t1, const NtpTimestamp& t2, const NtpTimestamp& t3,
                       const NtpTimestamp& t4);

}  // namespace pendrake
