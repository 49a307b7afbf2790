#include "query/server_list.h"

#include <algorithm>
#include <cctype>
#include <variant>

#include "sntp/ntp_packet.h"
#include "system/name_resolution.h"

namespace pendrake {

namespace {

// Names are the same whatever their case.
bool SameText(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

// The address two servers share, if any: asking both would ask one twice.
std::optional<SocketAddress> Shared(const ListedServer& a, const ListedServer& b) {
  for (const SocketAddress& address : a.addresses)
    if (std::find(b.addresses.begin(), b.addresses.end(), address) != b.addresses.end())
      return address;
  return std::nullopt;
}

}  // namespace

ServerList ListServers(const std::vector<std::string>& given,
                       std::optional<std::uint16_t> port_option) {
  ServerList list;
  for (const std::string& server : given) {
    const auto same_text =
        std::find_if(list.servers.begin(), list.servers.end(),
                     [&](const ListedServer& s) { return SameText(s.server, server); });
    if (same_text != list.servers.end()) {
      list.duplicates.push_back(server + " is given more than once; asked once");
      continue;
    }
    ListedServer listed{server, {}, {}};
    const auto resolved = ResolveServer(server, port_option, kNtpServerPort);
    if (const auto* refusal = std::get_if<ServerRefusal>(&resolved)) {
      if (refusal->usage) {
        list.usage_error = refusal->reason;
        return list;
      }
      listed.refusal = refusal->reason;
    } else {
      listed.addresses = std::get<std::vector<SocketAddress>>(resolved);
    }
    bool duplicate = false;
    for (const ListedServer& earlier : list.servers) {
      if (const std::optional<SocketAddress> shared = Shared(earlier, listed)) {
        list.duplicates.push_back(server + " is the same server as " + earlier.server + " (" +
                                  shared->ToText() + "); asked once");
        duplicate = true;
        break;
      }
    }
    if (!duplicate)
      list.servers.push_back(std::move(listed));
  }
  return list;
}

}  // namespace pendrake
