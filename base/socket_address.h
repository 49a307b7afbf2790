// IP addresses of either family, and socket addresses (an address and a
// port), as values: copied freely, compared with ==, turned into text only for
// people (the trace, a test's message). The socket layer turns them into the
// system's sockaddr at its edge (system/socket_system.cpp) and back, so
// nothing above it sees a sockaddr or a byte order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pendrake {

enum class IpFamily : std::uint8_t { kV4, kV6 };

// The link an IPv6 address lies on (RFC 4007's zone), which a link-local
// address needs: fe80::1 may be a different host on each link. It holds the
// interface's index, which the kernel reads from a socket address and writes
// into the sender of each datagram, and the interface's name, for people.
// Two zones are the same link when their indexes are equal; index 0 is none.
class IpZone {
 public:
  static constexpr std::size_t kMaxNameLength = 15;  // Linux's IFNAMSIZ less its terminator

  constexpr IpZone() = default;
  // `name` may be empty when it is not known; a longer one is cut.
  constexpr IpZone(std::uint32_t index, std::string_view name) : index_(index) {
    for (std::size_t i = 0; i < name.size() && i < kMaxNameLength; ++i)
      name_[i] = name[i];
  }

  constexpr std::uint32_t index() const { return index_; }
  std::string_view name() const { return std::string_view(name_.data()); }
  // The name; the index in decimal when the name is not known; "" for none.
  std::string ToText() const;

  friend constexpr bool operator==(const IpZone& a, const IpZone& b) {
    return a.index_ == b.index_;
  }

 private:
  std::uint32_t index_ = 0;
  std::array<char, kMaxNameLength + 1> name_{};
};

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

  // The link of an IPv6 address; none for IPv4.
  const IpZone& zone() const { return zone_; }
  // This IPv6 address on the link `zone`; an IPv4 address has no zone and stays as it is.
  IpAddress WithZone(const IpZone& zone) const;

  // fe80::/10, the IPv6 addresses that mean something on one link only.
  bool IsLinkLocal() const;
  // The IPv4 address that a v4-mapped IPv6 address (::ffff:a.b.c.d) stands
  // for; none for any other.
  std::optional<IpAddress> MappedV4() const;

  // "192.168.0.1"; "2001:db8::1", in RFC 5952's form (lower case, the
  // longest run of two or more zero groups written as "::", a v4-mapped
  // address as "::ffff:192.0.2.1"); a zone after '%': "fe80::1%eth0".
  std::string ToText() const;

  friend constexpr bool operator==(const IpAddress&, const IpAddress&) = default;

 private:
  IpFamily family_ = IpFamily::kV4;
  std::array<std::uint8_t, 16> bytes_{};  // an IPv4 address uses the first 4, the rest stay 0
  IpZone zone_;
};

struct SocketAddress {
  IpAddress address;
  std::uint16_t port = 0;

  // "192.168.0.1:123"; "[::1]:123"; "[fe80::1%eth0]:123".
  std::string ToText() const;

  friend constexpr bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

}  // namespace pendrake
