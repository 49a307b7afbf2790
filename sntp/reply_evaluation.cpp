/*
 * Words the reasons for dropping a datagram, and computes a row's delay and clock difference from
 * the four timestamps of an exchange. The two results treat a T4 before T1 differently, so neither
 * can be derived from the other.
 */
#include "sntp/reply_evaluation.h"

#include "ntp/ntp_time.h"

namespace pendrake {

std::string_view DropReasonText(DropReason reason) {
  switch (reason) {
    case DropReason::kNoSession:
      return "no session runs";
    case DropReason::kWrongPort:
      return "not from the server's port";
    case DropReason::kWrongAddress:
      return "not from the server's address";
    case DropReason::kTooShort:
      return "shorter than an NTP header";
    case DropReason::kNotAwaited:
      return "no request awaits a reply";
    case DropReason::kWrongOrigin:
      return "Originate Timestamp is not the last request's";
    case DropReason::kNotAuthentic:
      return "not authenticated";
    case DropReason::kNak:
      return "a NAK: the server could not check the request's authentication";
  }
  return "unknown";
}

double RoundTripDelay(const NtpTimestamp& t1, const NtpTimestamp& t4) {
  return NtpDiffSeconds(t4, t1);
}

double ClockDifference(const NtpTimestamp& t1, const NtpTimestamp& t2, const NtpTimestamp& t3,
                       const NtpTimestamp& t4) {
  // With T1 = 10.0, T2 = 12.1, T3 = 12.3 and T4 = 10.4 the middles are 10.2 and 12.2, so the
  // result is -2.0: the local clock is two seconds behind.
  NtpTimestamp local_middle = t1;
  NtpAddSeconds(local_middle, NtpSignedDiffSeconds(t4, t1) * 0.5);
  NtpTimestamp server_middle = t2;
  const double holding = NtpSignedDiffSeconds(t3, t2);
  if (holding > 0)
    NtpAddSeconds(server_middle, holding * 0.5);
  return NtpSignedDiffSeconds(local_middle, server_middle);
}

}  // namespace pendrake
