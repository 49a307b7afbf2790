// A server's name or address text turned into the socket addresses to try,
// through the system's resolver (getaddrinfo), both families, in the
// system's order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/socket_address.h"

namespace pendrake {

// Every address of `server` (a host name, or an IPv4 or IPv6 address as
// text) with `port`, in the order the resolver gives them, each once; or the
// resolver's reason when there is none.
std::variant<std::vector<SocketAddress>, std::string> ResolveServer(std::string_view server,
                                                                    std::uint16_t port);

}  // namespace pendrake
