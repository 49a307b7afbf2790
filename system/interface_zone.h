// The zone of a link-local IPv6 address (RFC 4007) as this machine knows it:
// an interface, by the index the kernel puts into socket addresses and by the
// name people use.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/socket_address.h"

namespace pendrake {

// The interface with index `index`, named if it still exists; none for 0.
IpZone ZoneOfInterface(std::uint32_t index);

// The interface `text` names, by name ("eth0") or by decimal index ("2");
// none when this machine has no such interface.
std::optional<IpZone> ZoneNamed(std::string_view text);

}  // namespace pendrake
