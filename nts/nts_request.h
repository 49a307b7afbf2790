// An NTP request protected by NTS (RFC 8915 section 5.7): the 48-byte header
// of a version 4 client request, then a Unique Identifier, one cookie,
// placeholders that ask the server for more cookies, and the NTS
// Authenticator, whose tag covers everything before it. Pure: the random
// identifier and nonce come from the caller.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ntp/ntp_timestamp.h"
#include "nts/aead.h"
#include "nts/nts_keys.h"
#include "sntp/ntp_packet.h"

namespace pendrake {

// Leap 0, version 4 (extension fields exist only there), mode 3 (client).
inline constexpr std::uint8_t kNtsRequestFirstByte = 0x23;
// RFC 8915 asks for at least 32 bytes of identifier; chrony uses 16 of nonce.
using NtsUniqueId = std::array<std::uint8_t, 32>;
using NtsNonce = std::array<std::uint8_t, 16>;
// At most this many bytes of cookies and placeholders together, so that a
// request, and the reply that mirrors its size, stays well inside one
// unfragmented datagram (chrony's bound: eight cookies of 104 bytes).
inline constexpr std::size_t kNtsMaxCookieBytesPerRequest = 8 * 108;

// The header of an NTS request: as BuildNtpRequest makes it, with the 64
// random origin bits the reply must echo, but version 4.
std::array<std::uint8_t, kNtpPacketLength> NtsRequestHeader(NtpTimestamp origin);

// How many placeholders a request carrying a cookie of `cookie_length`
// bytes asks for, when `cookies_left` stay in the jar after it: enough for
// the server's reply to fill the jar to 8 again, within the bound above.
std::size_t NtsPlaceholdersFor(std::size_t cookies_left, std::size_t cookie_length);

struct NtsRequestParts {
  std::array<std::uint8_t, kNtpPacketLength> header{};
  NtsUniqueId unique_id{};
  std::span<const std::uint8_t> cookie;  // 12 to 256 bytes, a multiple of 4
  std::size_t placeholders = 0;
  NtsNonce nonce{};
  NtsKey client_to_server{};
};

// The request's bytes; none when the cookie cannot be carried or the AEAD fails.
std::optional<std::vector<std::uint8_t>> BuildNtsRequest(const NtsRequestParts& parts,
                                                         const Aead& aead);

}  // namespace pendrake
