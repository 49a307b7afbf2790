// How a session authenticates its requests and their replies, without
// knowing how: Network Time Security (nts/nts_authenticator.h) is one way,
// and a session without an authenticator sends and takes plain NTP as it
// always has. The session protects each request just before its send stamp
// and checks each datagram that passed the other acceptance tests, before it
// changes anything.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sntp/ntp_packet.h"

namespace pendrake {

enum class ReplyAuthenticity {
  kAuthentic,     // the server's own answer to the request
  kNotAuthentic,  // anything else: forged, damaged, unprotected, another request's
  // The server's unprotected refusal to check the request (NTS's NAK,
  // stratum 0 "NTSN"), with the request's own identifier. Anyone on the path
  // can forge one, so the wait goes on all the same.
  kNak,
};

class RequestAuthenticator {
 public:
  virtual ~RequestAuthenticator() = default;

  // The bytes to send for the plain request `header` (its origin bits
  // already in place); the authenticator may change the header's version.
  // None when the request cannot be protected: nothing is then sent.
  virtual std::optional<std::vector<std::uint8_t>> Protect(
      const std::array<std::uint8_t, kNtpPacketLength>& header) = 0;

  // Whether `datagram`, which echoes the last request's origin bits, is the
  // server's authenticated answer to it.
  virtual ReplyAuthenticity Check(std::span<const std::uint8_t> datagram) = 0;
};

}  // namespace pendrake
