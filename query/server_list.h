// The SERVERs of one run, each looked up once, and each server asked once:
// a SERVER given twice, by the same text or by a name and an address that
// reach the same server, is kept at its first place and said so.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/socket_address.h"

namespace pendrake {

struct ListedServer {
  std::string server;                    // as given
  std::vector<SocketAddress> addresses;  // to try in turn; empty when `refusal` says why
  std::string refusal;                   // why nothing is asked (the name does not resolve...)
};

struct ServerList {
  std::vector<ListedServer> servers;  // each once, in the order given
  // A SERVER left out as the same as an earlier one, a line each.
  std::vector<std::string> duplicates;
  // A SERVER whose text is wrong: the command line's usage error.
  std::string usage_error;
};

// `given` in order; `port_option` is --port, for every SERVER without its own.
ServerList ListServers(const std::vector<std::string>& given,
                       std::optional<std::uint16_t> port_option);

}  // namespace pendrake
