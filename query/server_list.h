// The SERVERs of one run, each asked once: a SERVER given twice, by the same
// text or by a name and an address that reach the same server, is kept at
// its first place and said so. No lookup is made here: the text is checked
// first, so that a wrong SERVER is the run's usage error before any name is
// looked up, and the run merges the servers that share an address once
// their lookups are all in (query/multi_server_run.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/socket_address.h"

namespace pendrake {

struct ListedServer {
  std::string server;                    // as given
  std::size_t place = 0;                 // among the SERVERs given, from 0
  std::vector<SocketAddress> addresses;  // to try in turn; empty when `refusal` says why
  std::string refusal;                   // why nothing is asked (the name does not resolve...)
};

struct ServerList {
  std::vector<ListedServer> servers;  // each once, in the order given
  // A SERVER left out as the same as an earlier one: its place among those
  // given and the line that says so, in the order given.
  std::vector<std::pair<std::size_t, std::string>> duplicates;
  // A SERVER whose text is wrong: the command line's usage error.
  std::string usage_error;
};

// `given` in order, each text checked as ResolveServer checks it with
// `port_option` (--port or --nts-port, for every SERVER without its own)
// and `usual_port`; the same text twice is asked once. Addresses are left
// to the lookups.
ServerList ListServers(const std::vector<std::string>& given,
                       std::optional<std::uint16_t> port_option, std::uint16_t usual_port);

// Once every server's addresses are in: a server sharing an address with an
// earlier one leaves `list.servers`, and its line joins `list.duplicates`.
void MergeSharedAddresses(ServerList& list);

// With --nts, once every key exchange is in: two key-exchange servers that
// name the same NTP server are one source of time, and counted twice they
// could make a majority of one. Of `servers` (as given) with the NTP
// addresses each key exchange named (`ntp_addresses`, empty for a server not
// to be asked), the indices to keep, in order, and a line for each left out.
struct NtpServerMerge {
  std::vector<std::size_t> kept;
  std::vector<std::string> lines;
};
NtpServerMerge MergeSharedNtpServers(const std::vector<std::string>& servers,
                                     const std::vector<std::vector<SocketAddress>>& ntp_addresses);

}  // namespace pendrake
