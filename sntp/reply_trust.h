// Whether a reply's time may set the clock. Every reply that passes the six
// acceptance tests is evaluated and shown, whatever its header says; but one
// whose server says it does not know the time must not move the clock. A
// timestamp of zero in particular would put the corrected time in 2036.
#pragma once

#include <optional>
#include <string>

#include "sntp/ntp_packet.h"

namespace pendrake {

enum class DistrustReason {
  kKissOfDeath,      // stratum 0: the server answered with a code, not with its time
  kNotSynchronised,  // leap indicator 3, or stratum 16 and above
  kNoTime,           // a Receive (T2) or Transmit (T3) Timestamp of zero
};

struct ReplyDistrust {
  DistrustReason reason;
  // The Kiss-o'-Death's code, the Reference ID as ReferenceIdText shows it;
  // empty for other reasons.
  std::string kiss_code;

  friend bool operator==(const ReplyDistrust&, const ReplyDistrust&) = default;
};

// The first reason the reply with `header` gives to doubt its time, checked
// in the order Kiss-o'-Death (stratum 0), leap indicator 3, stratum 16 and
// above, zero T2, zero T3; none when it may set the clock. A Kiss-o'-Death
// comes first because servers send it with leap indicator 3, and its code is
// what tells the user what to do.
std::optional<ReplyDistrust> JudgeReplyTrust(const NtpHeader& header);

// Why such a reply keeps the clock, in one sentence a user can act on: the
// second line of Auto Sync's refusal, the terminal mode's last word.
std::string DistrustText(const ReplyDistrust& distrust);

}  // namespace pendrake
