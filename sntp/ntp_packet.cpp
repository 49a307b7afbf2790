#include "sntp/ntp_packet.h"

#include <algorithm>

namespace pendrake {

namespace {

NtpTimestamp ReadTimestamp(std::span<const std::uint8_t> packet, std::size_t offset) {
  NtpTimestamp t;
  std::copy_n(packet.begin() + static_cast<std::ptrdiff_t>(offset), t.bytes.size(),
              t.bytes.begin());
  return t;
}

}  // namespace

NtpRequest BuildNtpRequest(NtpTimestamp cookie) {
  NtpRequest request{};
  request.bytes[0] = kNtpRequestFirstByte;
  request.cookie = cookie;
  std::copy(cookie.bytes.begin(), cookie.bytes.end(), request.bytes.begin() + kTransmitOffset);
  return request;
}

std::optional<NtpReplyTimes> ReadNtpReply(std::span<const std::uint8_t> datagram) {
  if (datagram.size() < kNtpPacketLength)
    return std::nullopt;
  return NtpReplyTimes{ReadTimestamp(datagram, kOriginateOffset),
                       ReadTimestamp(datagram, kReceiveOffset),
                       ReadTimestamp(datagram, kTransmitOffset)};
}

}  // namespace pendrake
