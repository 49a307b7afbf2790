// The NTP packet as this client uses it: the 48-byte header of RFC 5905 in
// the simple client manner of SNTP (RFC 4330). A request carries only its
// first byte and, in its Transmit Timestamp field, 64 random bits that the
// reply must echo (its origin bits); the real send time stays with the client. A reply's header
// is read here once, into NtpHeader; the acceptance tests, the judgement
// whether its server knows the time (reply_trust.h), the evaluation and the
// trace all read that, never the bytes. All multi-byte fields are big-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "ntp/ntp_timestamp.h"

namespace pendrake {

inline constexpr std::size_t kNtpPacketLength = 48;         // a request, and the shortest reply
inline constexpr std::uint8_t kNtpRequestFirstByte = 0x0B;  // leap 0, version 1, mode 3 (client)
inline constexpr std::uint16_t kNtpServerPort = 123;

// The header's layout, for the record and the compile-time checks; packets
// are read field by field into NtpHeader, never copied into this.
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

inline constexpr std::size_t kOriginateOffset = offsetof(NtpPacketLayout, originate);
inline constexpr std::size_t kReceiveOffset = offsetof(NtpPacketLayout, receive);
inline constexpr std::size_t kTransmitOffset = offsetof(NtpPacketLayout, transmit);

struct NtpRequest {
  std::array<std::uint8_t, kNtpPacketLength> bytes;
  NtpTimestamp origin;  // as in bytes 40..47; the reply's Originate Timestamp must equal it
};

// A fresh request: all zero but byte 0 (0x0B) and `origin` in the Transmit
// Timestamp field. Origin bits that are the send time would let anyone who
// knows that moment forge the reply, so the caller passes random bits.
NtpRequest BuildNtpRequest(NtpTimestamp origin);

// A reply's header, every field read once and in its unit. The Reference
// Timestamp is not read: nothing here uses it.
struct NtpHeader {
  std::uint8_t leap = 0;         // leap indicator, 0..3; 3: the server's clock is not synchronised
  std::uint8_t version = 0;      // 0..7
  std::uint8_t mode = 0;         // 0..7; 4 is a server's
  std::uint8_t stratum = 0;      // 0: Kiss-o'-Death; 1: a primary server; 16 and up: unsynchronised
  std::int8_t poll = 0;          // log2 of the poll interval, in seconds
  std::int8_t precision = 0;     // log2 of the server clock's precision, in seconds
  double root_delay = 0.0;       // seconds, the round trip to the reference clock
  double root_dispersion = 0.0;  // seconds, the server's error bound against it
  // A Kiss-o'-Death's code, a primary server's source ("GPS"), or the
  // server's own server (an IPv4 address, or four bytes of a hash of an IPv6 one).
  std::array<std::uint8_t, 4> reference_id{};
  NtpTimestamp originate;  // the request's origin bits, echoed
  NtpTimestamp receive;    // T2
  NtpTimestamp transmit;   // T3

  friend bool operator==(const NtpHeader&, const NtpHeader&) = default;
};

// Reads the header of a reply from a datagram. None when it is shorter than
// 48 bytes; bytes past the 48th are ignored, and no field is checked.
std::optional<NtpHeader> ReadNtpHeader(std::span<const std::uint8_t> datagram);

// The Reference ID as people read it: at stratum 0 and 1 four characters (a
// Kiss-o'-Death's code, a source such as "GPS"), the zero bytes that pad a
// shorter one left out and any other byte that is not printable ASCII shown
// as '?', as the bytes come from the network; above, dotted decimal, as the
// address it usually is.
std::string ReferenceIdText(const NtpHeader& header);

}  // namespace pendrake
