#include "sntp/ntp_packet.h"

#include <algorithm>

#include "ntp/ntp_time.h"

namespace {

NtpTimestamp ReadTimestamp(std::span<const std::uint8_t> packet, std::size_t offset) {
  NtpTimestamp t;
  std::copy_n(packet.begin() + static_cast<std::ptrdiff_t>(offset), t.bytes.size(),
              t.bytes.begin());
  return t;
}

}  // namespace

NtpRequest BuildNtpRequest() {
  NtpRequest request{};
  request.bytes[0] = kNtpRequestFirstByte;
  request.transmit = NowAsNtp().ntp;
  std::copy(request.transmit.bytes.begin(), request.transmit.bytes.end(),
            request.bytes.begin() + kTransmitOffset);
  return request;
}

std::optional<NtpReplyTimes> ReadNtpReply(std::span<const std::uint8_t> buffer, int received) {
  if (received < static_cast<int>(kNtpPacketLength) || buffer.size() < kNtpPacketLength)
    return std::nullopt;
  return NtpReplyTimes{ReadTimestamp(buffer, kOriginateOffset),
                       ReadTimestamp(buffer, kReceiveOffset)};
}
