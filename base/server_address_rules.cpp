/*
 * Decides whether an address can belong to one server and, if not, builds the phrase that says
 * why. The bytes are judged first as written, then as the IPv4 address inside a v4-mapped one. The
 * link is checked last.
 */
#include "base/server_address_rules.h"

#include <algorithm>

namespace pendrake {

namespace {

bool AllBytesAre(const IpAddress& address, std::uint8_t value) {
  const auto bytes = address.bytes();
  return std::all_of(bytes.begin(), bytes.end(), [value](std::uint8_t b) { return b == value; });
}

// What kind of address that is not one server's `address` is; null for a server's.
const char* NotAServerKind(const IpAddress& address) {
  if (AllBytesAre(address, 0))
    return "the unspecified address, which no server has";
  const std::uint8_t first = address.bytes()[0];
  if (address.family() == IpFamily::kV6)
    return first == 0xFF ? "a multicast group, not one server" : nullptr;
  if (AllBytesAre(address, 0xFF))
    return "the broadcast address, not one server";
  return (first & 0xF0) == 0xE0 ? "a multicast group, not one server" : nullptr;
}

}  // namespace

std::optional<std::string> WhyNotAServer(const IpAddress& address) {
  const std::string text = address.ToText();
  if (const char* kind = NotAServerKind(address))
    return text + " is " + kind;
  if (const auto v4 = address.MappedV4()) {
    if (const char* kind = NotAServerKind(*v4))
      return text + " is " + v4->ToText() + ", " + kind;
  }
  if (address.IsLinkLocal() && address.zone().index() == 0)
    return text + " is link-local: name its link too, as in " + text + "%eth0";
  return std::nullopt;
}

}  // namespace pendrake
