#include "sntp/reply_trust.h"

#include <algorithm>

#include "sntp/ntp_packet.h"

namespace pendrake {

namespace {

constexpr std::uint8_t kLeapAlarm = 3;  // leap indicator 3: the clock is not synchronised
constexpr std::uint8_t kStratumUnsynchronised = 16;

bool IsZero(std::span<const std::uint8_t> datagram, std::size_t offset) {
  const auto field = datagram.subspan(offset, sizeof(NtpTimestamp));
  return std::all_of(field.begin(), field.end(), [](std::uint8_t b) { return b == 0; });
}

// The code as a message may show it: the bytes come from the network.
std::string KissCode(std::span<const std::uint8_t> datagram) {
  std::string code;
  for (const std::uint8_t b : datagram.subspan(kReferenceIdOffset, 4))
    code += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '?';
  return code;
}

}  // namespace

std::optional<ReplyDistrust> JudgeReplyTrust(std::span<const std::uint8_t> datagram) {
  if (datagram.size() < kNtpPacketLength)
    return std::nullopt;
  const std::uint8_t leap = datagram[0] >> 6;
  const std::uint8_t stratum = datagram[kStratumOffset];
  if (stratum == 0)
    return ReplyDistrust{DistrustReason::kKissOfDeath, KissCode(datagram)};
  if (leap == kLeapAlarm || stratum >= kStratumUnsynchronised)
    return ReplyDistrust{DistrustReason::kNotSynchronised, {}};
  if (IsZero(datagram, kReceiveOffset) || IsZero(datagram, kTransmitOffset))
    return ReplyDistrust{DistrustReason::kNoTime, {}};
  return std::nullopt;
}

}  // namespace pendrake
