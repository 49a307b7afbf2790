/*
 * Decides from a parsed header whether a reply's time may set the clock, and words the refusal for
 * the user. JudgeReplyTrust returns at the first test that matches, so the order of its tests
 * picks the reason that DistrustText explains.
 */
#include "sntp/reply_trust.h"

namespace pendrake {

namespace {

constexpr std::uint8_t kLeapAlarm = 3;  // leap indicator 3: the clock is not synchronised
constexpr std::uint8_t kStratumUnsynchronised = 16;

}  // namespace

std::optional<ReplyDistrust> JudgeReplyTrust(const NtpHeader& header) {
  if (header.stratum == 0)
    return ReplyDistrust{DistrustReason::kKissOfDeath, ReferenceIdText(header)};
  // Stratum is a whole byte, so 16 to 255 all end here; 1 to 15 go on to the next test unless leap
  // is 3.
  if (header.leap == kLeapAlarm || header.stratum >= kStratumUnsynchronised)
    return ReplyDistrust{DistrustReason::kNotSynchronised, {}};
  if (header.receive == NtpTimestamp{} || header.transmit == NtpTimestamp{})
    return ReplyDistrust{DistrustReason::kNoTime, {}};
  return std::nullopt;
}

std::string DistrustText(const ReplyDistrust& distrust) {
  switch (distrust.reason) {
    case DistrustReason::kKissOfDeath:
      return "The server sent a Kiss-o'-Death (" + distrust.kiss_code +
             ") instead of its time; try again later or use another server.";
    case DistrustReason::kNotSynchronised:
      return "The server says its clock is not synchronised; use another server.";
    case DistrustReason::kNoTime:
      return "The server's reply had no time in it; use another server.";
  }
  return {};
}

}  // namespace pendrake
