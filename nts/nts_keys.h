// What a key exchange gives an NTS client: the algorithm and the two keys
// exported from its TLS session, and the cookies that stand for them at the
// NTP server.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "nts/aead.h"

namespace pendrake {

using NtsKey = std::array<std::uint8_t, kAesSivCmac256KeyLength>;
// Opaque to the client: the server's own encryption of the keys.
using NtsCookie = std::vector<std::uint8_t>;

struct NtsKeys {
  std::uint16_t aead = kAeadAesSivCmac256;
  NtsKey client_to_server{};  // seals the client's requests
  NtsKey server_to_client{};  // opens the server's replies

  friend bool operator==(const NtsKeys&, const NtsKeys&) = default;
};

}  // namespace pendrake
