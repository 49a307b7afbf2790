/*
 * Cuts the servers given for a run down to the ones worth asking. ListServers compares texts only
 * and leaves the address lists empty; once those are filled in, MergeSharedAddresses compares
 * addresses and shortens the same list. MergeSharedNtpServers makes the same comparison on the
 * addresses from key exchanges, but hands back indices and leaves its input alone. In all three
 * the earlier entry stays and the later one leaves a line of text.
 */
#include "query/server_list.h"

#include <algorithm>
#include <cctype>

#include "system/name_resolution.h"

namespace pendrake {

namespace {

// Names are the same whatever their case.
bool SameText(const std::string& a, const std::string& b) {
  // Texts of different length are unequal under this form of std::equal, so a prefix does not
  // match. The unsigned char parameters matter: std::tolower is undefined for negative values.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

// The address two servers share, if any: asking both would ask one twice.
std::optional<SocketAddress> Shared(const std::vector<SocketAddress>& a,
                                    const std::vector<SocketAddress>& b) {
  // An empty list on either side shares nothing, so a server without addresses is kept by both
  // merges.
  for (const SocketAddress& address : a)
    if (std::find(b.begin(), b.end(), address) != b.end())
      return address;
  return std::nullopt;
}

}  // namespace

ServerList ListServers(const std::vector<std::string>& given,
                       std::optional<std::uint16_t> port_option, std::uint16_t usual_port) {
  ServerList list;
  for (std::size_t place = 0; place < given.size(); ++place) {
    const std::string& server = given[place];
    // The first wrong text ends the work with the earlier servers still in the list, so
    // usage_error has to be looked at before servers.
    if (const std::optional<ServerRefusal> refusal =
            ServerTextRefusal(server, port_option, usual_port)) {
      list.usage_error = refusal->reason;
      return list;
    }
    // Given ntp1, ntp2, NTP1, the list holds places 0 and 1, and place 2 becomes a duplicate.
    if (std::any_of(list.servers.begin(), list.servers.end(),
                    [&](const ListedServer& s) { return SameText(s.server, server); })) {
      list.duplicates.emplace_back(place, server + " is given more than once; asked once");
      continue;
    }
    list.servers.push_back(ListedServer{server, place, {}, {}});
  }
  return list;
}

void MergeSharedAddresses(ServerList& list) {
  std::vector<ListedServer> kept;
  for (ListedServer& listed : list.servers) {
    bool duplicate = false;
    // Only kept servers count. With addresses A{1}, B{1,2}, C{2}, B goes and C stays, since
    // nothing else asks 2.
    for (const ListedServer& earlier : kept) {
      if (const std::optional<SocketAddress> shared = Shared(earlier.addresses, listed.addresses)) {
        list.duplicates.emplace_back(listed.place, listed.server + " is the same server as " +
                                                       earlier.server + " (" + shared->ToText() +
                                                       "); asked once");
        duplicate = true;
        break;
      }
    }
    if (!duplicate)
      kept.push_back(std::move(listed));
  }
  list.servers = std::move(kept);
  // ListServers may already have noted place 3 when place 1 is added here; sorting restores the
  // order given.
  std::stable_sort(list.duplicates.begin(), list.duplicates.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

NtpServerMerge MergeSharedNtpServers(const std::vector<std::string>& servers,
                                     const std::vector<std::vector<SocketAddress>>& ntp_addresses) {
  NtpServerMerge merge;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    bool duplicate = false;
    // Both vectors are indexed alike, so ntp_addresses needs an entry for each server, even an
    // empty one.
    for (const std::size_t earlier : merge.kept) {
      if (const std::optional<SocketAddress> shared =
              Shared(ntp_addresses[earlier], ntp_addresses[i])) {
        merge.lines.push_back(servers[i] + " names the same NTP server as " + servers[earlier] +
                              " (" + shared->ToText() + "); asked once");
        duplicate = true;
        break;
      }
    }
    if (!duplicate)
      merge.kept.push_back(i);
  }
  return merge;
}

}  // namespace pendrake
