// The NTP packet as this client uses it: the 48-byte header of RFC 5905 in
// the simple client manner of SNTP (RFC 4330). A request carries only its
// first byte and, in its Transmit Timestamp field, 64 random bits that the
// reply must echo; the real send time stays with the client. Of a reply the
// Originate, Receive and Transmit Timestamps are read here; whether its server
// knows the time (leap indicator, stratum, reference id) is judged in
// reply_trust.cpp. All multi-byte fields are big-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "ntp/ntp_timestamp.h"

namespace pendrake {

inline constexpr std::size_t kNtpPacketLength = 48;         // a request, and the shortest reply
inline constexpr std::uint8_t kNtpRequestFirstByte = 0x0B;  // leap 0, version 1, mode 3 (client)
inline constexpr std::uint16_t kNtpServerPort = 123;

// The header's layout, for the record and the compile-time checks; packets
// are handled as bytes and never copied into it.
struct NtpPacketLayout {
  std::uint8_t leap_version_mode;
  std::uint8_t stratum;
  std::uint8_t poll;
  std::uint8_t precision;
  std::uint8_t root_delay[4];
  std::uint8_t root_dispersion[4];
  std::uint8_t reference_id[4];
  NtpTimestamp reference;
  NtpTimestamp originate;  // the request's Transmit Timestamp, echoed by the server
  NtpTimestamp receive;    // the server's clock when the request arrived (T2)
  NtpTimestamp transmit;   // the sender's clock when the packet left (T1 of a request)
};
static_assert(sizeof(NtpPacketLayout) == kNtpPacketLength);
static_assert(offsetof(NtpPacketLayout, originate) == 24);
static_assert(offsetof(NtpPacketLayout, receive) == 32);
static_assert(offsetof(NtpPacketLayout, transmit) == 40);

inline constexpr std::size_t kStratumOffset = offsetof(NtpPacketLayout, stratum);
inline constexpr std::size_t kReferenceIdOffset = offsetof(NtpPacketLayout, reference_id);
inline constexpr std::size_t kOriginateOffset = offsetof(NtpPacketLayout, originate);
inline constexpr std::size_t kReceiveOffset = offsetof(NtpPacketLayout, receive);
inline constexpr std::size_t kTransmitOffset = offsetof(NtpPacketLayout, transmit);

struct NtpRequest {
  std::array<std::uint8_t, kNtpPacketLength> bytes;
  NtpTimestamp cookie;  // as in bytes 40..47; the reply's Originate Timestamp must equal it
};

// A fresh request: all zero but byte 0 (0x0B) and `cookie` in the Transmit
// Timestamp field. A cookie that is the send time would let anyone who knows
// that moment forge the reply, so the caller passes random bits.
NtpRequest BuildNtpRequest(NtpTimestamp cookie);

// The three timestamps read of a reply, in wire order.
struct NtpReplyTimes {
  NtpTimestamp originate;  // the request's cookie, echoed
  NtpTimestamp receive;    // T2
  NtpTimestamp transmit;   // T3
};

// Reads a reply from a datagram. None when it is shorter than 48 bytes; bytes
// past the 48th are ignored, and no field is checked.
std::optional<NtpReplyTimes> ReadNtpReply(std::span<const std::uint8_t> datagram);

}  // namespace pendrake
