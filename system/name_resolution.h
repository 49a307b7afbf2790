// SERVER as the user typed it (base/server_text.h) turned into the socket
// addresses to try: an address written out as it stands, with its link found
// on this machine; a name through the system's resolver (getaddrinfo), both
// families, in the system's order. Addresses that are no server's
// (base/server_address_rules.h) are never tried.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/socket_address.h"

namespace pendrake {

// Why SERVER gives nothing to ask, in one line for the standard error.
struct ServerRefusal {
  std::string reason;
  bool usage = false;  // the text itself is wrong, rather than what the machine or a lookup gave
};

// Every address `server` names, each once: a name's in the order the
// resolver gives them, less those that are no server's (the trace says so),
// or why there is none. The port is the one `server` writes, else
// `port_option` (--port), else `usual_port`; `server` and --port both giving
// one is a usage error, since nothing says which is meant.
std::variant<std::vector<SocketAddress>, ServerRefusal> ResolveServer(
    std::string_view server, std::optional<std::uint16_t> port_option, std::uint16_t usual_port);

// What ResolveServer would refuse in `server`'s text itself (a refusal whose
// `usage` is set), found without any lookup, so that a wrong SERVER among
// several is the run's usage error before any name is looked up.
std::optional<ServerRefusal> ServerTextRefusal(std::string_view server,
                                               std::optional<std::uint16_t> port_option,
                                               std::uint16_t usual_port);

}  // namespace pendrake
