/*
 * Writes addresses as text for people and tells which special kinds of IPv6 address one is. A
 * socket address's text wraps its address's text, which in turn puts the zone last. The kinds are
 * read from the leading bytes, and the v4-mapped test also decides how the address is written.
 */
#include "base/socket_address.h"

#include <algorithm>
#include <charconv>

namespace pendrake {

namespace {

std::string Hex(unsigned value) {
  char text[8];
  const auto end = std::to_chars(text, text + sizeof text, value, 16).ptr;
  return std::string(text, end);
}

constexpr std::array<std::uint8_t, 12> kV4MappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

// RFC 5952's groups: lower-case hex without leading zeros, the longest run of
// two or more zero groups (the first of equal ones) as "::".
std::string Ipv6Groups(std::span<const std::uint8_t, 16> bytes) {
  std::array<unsigned, 8> groups{};
  for (std::size_t i = 0; i < groups.size(); ++i)
    groups[i] = unsigned{bytes[2 * i]} << 8 | bytes[2 * i + 1];
  // A lone zero stays "0".
  std::size_t run_start = groups.size(), run_length = 1;
  for (std::size_t i = 0; i < groups.size();) {
    std::size_t end = i;
    while (end < groups.size() && groups[end] == 0)
      ++end;
    // Starting run_length at 1 with a strict test passes over a lone zero and keeps the first of
    // equal runs. For 2001:db8::1 the zeros span groups 2 to 6, so run_start is 2 and run_length
    // 5.
    if (end - i > run_length) {
      run_start = i;
      run_length = end - i;
    }
    i = end == i ? i + 1 : end;
  }
  std::string text;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (i == run_start) {
      text += "::";
      // The loop's own ++i passes the run's last group.
      i += run_length - 1;
      continue;
    }
    // "::" already ends in a colon, so the group after it adds none.
    if (!text.empty() && text.back() != ':')
      text += ':';
    text += Hex(groups[i]);
  }
  return text;
}

}  // namespace

std::string IpZone::ToText() const {
  if (!name().empty())
    return std::string(name());
  return index_ == 0 ? std::string() : std::to_string(index_);
}

IpAddress IpAddress::WithZone(const IpZone& zone) const {
  IpAddress a = *this;
  if (family_ == IpFamily::kV6)
    a.zone_ = zone;
  return a;
}

bool IpAddress::IsLinkLocal() const {
  // The mask keeps the top two bits of the second byte, so fe80 to febf match and fec0 does not.
  return family_ == IpFamily::kV6 && bytes_[0] == 0xFE && (bytes_[1] & 0xC0) == 0x80;
}

std::optional<IpAddress> IpAddress::MappedV4() const {
  if (family_ != IpFamily::kV6 ||
      !std::equal(kV4MappedPrefix.begin(), kV4MappedPrefix.end(), bytes_.begin()))
    return std::nullopt;
  return V4(std::uint32_t{bytes_[12]} << 24 | std::uint32_t{bytes_[13]} << 16 |
            std::uint32_t{bytes_[14]} << 8 | bytes_[15]);
}

std::string IpAddress::ToText() const {
  if (family_ == IpFamily::kV4) {
    return std::to_string(bytes_[0]) + "." + std::to_string(bytes_[1]) + "." +
           std::to_string(bytes_[2]) + "." + std::to_string(bytes_[3]);
  }
  // RFC 5952, section 5: the IPv4 address a v4-mapped one stands for, as people know it.
  std::string text = MappedV4() ? "::ffff:" + MappedV4()->ToText() : Ipv6Groups(bytes_);
  if (zone_.index() != 0)
    text += "%" + zone_.ToText();
  return text;
}

std::string SocketAddress::ToText() const {
  const std::string host = address.ToText();
  // Brackets keep the port's colon apart from the address's own.
  return (address.family() == IpFamily::kV6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace pendrake
