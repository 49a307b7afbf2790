// SERVER as a user types it for `pendrake --query`: a host name or an address
// written out, and perhaps a port.
//   a host name       ntp.example.org, localhost
//   IPv4              192.0.2.1: four decimal numbers from 0 to 255
//   IPv6              2001:db8::1, ::ffff:192.0.2.1 (RFC 4291's text), with or
//                     without brackets; a link-local one with its link after
//                     '%', by name or number (RFC 4007): fe80::1%eth0, [fe80::1%2]
//   with a port       ntp.example.org:123, 192.0.2.1:123, [2001:db8::1]:123
// Text that the C library would read as an IPv4 address in one of inet_aton's
// old forms (127.1, 2130706433, 0x7f.1) is refused rather than looked up, so
// a request never goes to an address the user did not write; so is a number
// with a leading zero (010, octal 8 to those forms), which would mean one
// address here and another to ping.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/socket_address.h"

namespace pendrake {

struct ServerText {
  std::string name;                   // a host name for the resolver; empty for an address
  std::optional<IpAddress> address;   // an address written out, without its zone
  std::string zone;                   // the text after '%': an interface's name or index
  std::optional<std::uint16_t> port;  // the port written after the host
};

// What `text` names, or why it names nothing, in a phrase.
std::variant<ServerText, std::string> ReadServerText(std::string_view text);

// Four decimal numbers from 0 to 255 without leading zeros; none for anything else.
std::optional<IpAddress> ReadIpv4Text(std::string_view text);
// RFC 4291's text of an IPv6 address, without a zone: up to eight groups of
// one to four hexadecimal digits, one "::" for a run of zero groups, the last
// 32 bits perhaps as an IPv4 address; none for anything else.
std::optional<IpAddress> ReadIpv6Text(std::string_view text);

}  // namespace pendrake
