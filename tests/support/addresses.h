// The tests' servers and chronyd are configured with addresses as text
// ("127.0.0.1", "::1"); the program takes them as values. Tests only: the
// program itself never reads an address from text.
#pragma once

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "base/socket_address.h"

namespace pendrake {

inline IpAddress AddressOf(const std::string& text) {
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1)
    return IpAddress::V4(ntohl(v4.s_addr));
  std::array<std::uint8_t, 16> v6{};
  if (::inet_pton(AF_INET6, text.c_str(), v6.data()) == 1)
    return IpAddress::V6(v6);
  throw std::invalid_argument("not an address: " + text);
}

inline SocketAddress SocketAddressOf(const std::string& text, std::uint16_t port) {
  return SocketAddress{AddressOf(text), port};
}

}  // namespace pendrake
