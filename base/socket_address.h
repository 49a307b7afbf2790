// IP addresses of either family, and socket addresses (an address and a
// port), as values: copied freely, compared with ==, turned into text only for
// people (the trace, a test's message). The socket layer turns them into the
// system's sockaddr at its edge (system/socket_system.cpp) and back, so
// nothing above it sees a sockaddr or a byte order.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace pendrake {

enum class IpFamily : std::uint8_t { kV4, kV6 };

class IpAddress {
 public:
  // 0.0.0.0.
  constexpr IpAddress() = default;

  // The IPv4 address with its first octet in the top byte: 0x7F000001 is 127.0.0.1.
  static constexpr IpAddress V4(std::uint32_t address) {
    IpAddress a;
    for (int i = 0; i < 4; ++i)
      a.bytes_[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(address >> (24 - 8 * i));
    return a;
  }
  // The IPv6 address of these 16 bytes, in the order they are written.
  static constexpr IpAddress V6(const std::array<std::uint8_t, 16>& bytes) {
    IpAddress a;
    a.family_ = IpFamily::kV6;
    a.bytes_ = bytes;
    return a;
  }
  // The address that stands for every local address of `family` (0.0.0.0 or
  // ::), to bind a socket to.
  static constexpr IpAddress Any(IpFamily family) {
    IpAddress a;
    a.family_ = family;
    return a;
  }

  constexpr IpFamily family() const { return family_; }
  // Its bytes in the order they are written: 4 for IPv4, 16 for IPv6.
  std::span<const std::uint8_t> bytes() const {
    return std::span(bytes_).first(family_ == IpFamily::kV4 ? 4 : 16);
  }

  // "192.168.0.1"; "2001:db8::1", in RFC 5952's form (lower case, the
  // longest run of two or more zero groups written as "::").
  std::string ToText() const;

  friend constexpr bool operator==(const IpAddress&, const IpAddress&) = default;

 private:
  IpFamily family_ = IpFamily::kV4;
  std::array<std::uint8_t, 16> bytes_{};  // an IPv4 address uses the first 4, the rest stay 0
};

struct SocketAddress {
  IpAddress address;
  std::uint16_t port = 0;

  // "192.168.0.1:123"; "[::1]:123".
  std::string ToText() const;

  friend constexpr bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

}  // namespace pendrake
