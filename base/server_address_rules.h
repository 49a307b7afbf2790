// Which addresses may be asked for the time: one server's, reachable by a
// datagram sent to it alone. Whether the user typed the address or a name
// lookup gave it, the same rules hold.
#pragma once

#include <optional>
#include <string>

#include "base/socket_address.h"

namespace pendrake {

// Why `address` is not one server's, in a phrase that names it
// ("0.0.0.0 is the unspecified address, which no server has"); none when it may be asked.
// Refused: the unspecified address (0.0.0.0, ::), which the kernel takes for
// this host; the broadcast address 255.255.255.255 and multicast groups
// (224.0.0.0/4, ff00::/8), where many or none would answer; the same in
// v4-mapped form; and a link-local address without its link.
std::optional<std::string> WhyNotAServer(const IpAddress& address);

}  // namespace pendrake
