/*
 * Builds the 48-byte request, parses a reply's bytes into an NtpHeader and renders that header's
 * Reference ID as text. ReadNtpHeader tests the length once, before it reads anything; the two
 * file-local readers index at fixed offsets without a test of their own, so they must only run
 * behind it.
 */
#include "sntp/ntp_packet.h"

#include <algorithm>

#include "base/socket_address.h"

namespace pendrake {

namespace {

NtpTimestamp ReadTimestamp(std::span<const std::uint8_t> packet, std::size_t offset) {
  NtpTimestamp t;
  std::copy_n(packet.begin() + static_cast<std::ptrdiff_t>(offset), t.bytes.size(),
              t.bytes.begin());
  return t;
}

// NTP's short format: unsigned 16.16 fixed point seconds.
double ReadShortSeconds(std::span<const std::uint8_t> packet, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value = value << 8 | packet[offset + i];
  // The double divisor keeps the fraction: bytes 00 01 80 00 make 98304, and 98304 / 65536.0 is
  // 1.5 seconds.
  return value / 65536.0;
}

}  // namespace

NtpRequest BuildNtpRequest(NtpTimestamp origin) {
  NtpRequest request{};
  request.bytes[0] = kNtpRequestFirstByte;
  request.origin = origin;
  std::copy(origin.bytes.begin(), origin.bytes.end(), request.bytes.begin() + kTransmitOffset);
  return request;
}

std::optional<NtpHeader> ReadNtpHeader(std::span<const std::uint8_t> datagram) {
  if (datagram.size() < kNtpPacketLength)
    return std::nullopt;
  NtpHeader header;
  // The first byte packs three fields: 0x24 is 00 100 100 in binary, so leap 0, version 4, mode 4.
  header.leap = datagram[0] >> 6;
  header.version = datagram[0] >> 3 & 0x07;
  header.mode = datagram[0] & 0x07;
  header.stratum = datagram[offsetof(NtpPacketLayout, stratum)];
  header.poll = static_cast<std::int8_t>(datagram[offsetof(NtpPacketLayout, poll)]);
  // The cast restores the sign: 0xEC becomes -20, a precision of 2^-20 seconds, and not 236.
  header.precision = static_cast<std::int8_t>(datagram[offsetof(NtpPacketLayout, precision)]);
  header.root_delay = ReadShortSeconds(datagram, offsetof(NtpPacketLayout, root_delay));
  header.root_dispersion = ReadShortSeconds(datagram, offsetof(NtpPacketLayout, root_dispersion));
  std::copy_n(datagram.begin() + offsetof(NtpPacketLayout, reference_id), 4,
              header.reference_id.begin());
  header.originate = ReadTimestamp(datagram, kOriginateOffset);
  header.receive = ReadTimestamp(datagram, kReceiveOffset);
  header.transmit = ReadTimestamp(datagram, kTransmitOffset);
  return header;
}

std::string ReferenceIdText(const NtpHeader& header) {
  const auto& id = header.reference_id;
  if (header.stratum > 1)
    return IpAddress::V4(std::uint32_t{id[0]} << 24 | id[1] << 16 | id[2] << 8 | id[3]).ToText();
  // A code or name shorter than four characters is padded with zero bytes.
  std::size_t length = id.size();
  // Only trailing zeros go. A zero before another character stays and shows as '?', and four zero
  // bytes give an empty string.
  while (length > 0 && id[length - 1] == 0)
    --length;
  std::string code;
  for (std::size_t i = 0; i < length; ++i)
    code += id[i] >= 0x20 && id[i] < 0x7F ? static_cast<char>(id[i]) : '?';
  return code;
}

}  // namespace pendrake
