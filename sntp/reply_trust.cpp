#include "sntp/reply_trust.h"

namespace pendrake {

namespace {

constexpr std::uint8_t kLeapAlarm = 3;  // leap indicator 3: the clock is not synchronised
constexpr std::uint8_t kStratumUnsynchronised = 16;

}  // namespace

std::optional<ReplyDistrust> JudgeReplyTrust(const NtpHeader& header) {
  if (header.stratum == 0)
    return ReplyDistrust{DistrustReason::kKissOfDeath, ReferenceIdText(header)};
  if (header.leap == kLeapAlarm || header.stratum >= kStratumUnsynchronised)
    return ReplyDistrust{DistrustReason::kNotSynchronised, {}};
  if (header.receive == NtpTimestamp{} || header.transmit == NtpTimestamp{})
    return ReplyDistrust{DistrustReason::kNoTime, {}};
  return std::nullopt;
}

}  // namespace pendrake
