/*
 * Reads a SERVER text into a host and a port, then gives either socket addresses or one refusal.
 * ReadServer settles syntax and port for both public functions. From there a written address goes
 * through WrittenAddress, and a name goes through LookUp and NamedAddresses. ServerTextRefusal
 * takes the same path but stops before any lookup, so the two agree on what is a usage error.
 */
#include "system/name_resolution.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "base/server_address_rules.h"
#include "base/server_text.h"
#include "system/interface_zone.h"
#include "system/sntp_log.h"

namespace pendrake {

namespace {

using Resolved = std::variant<std::vector<SocketAddress>, ServerRefusal>;

std::string Quoted(std::string_view server) {
  return "'" + std::string(server) + "'";
}

// Naming one socket type keeps getaddrinfo from listing each address once per type; AF_UNSPEC asks
// for both families.
constexpr addrinfo kHints = [] {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  return hints;
}();

// Every address of a resolver's answer, each once, or why there is none.
std::variant<std::vector<IpAddress>, std::string> AddressesFound(const addrinfo* found) {
  std::vector<IpAddress> addresses;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    IpAddress address;
    if (a->ai_family == AF_INET) {
      sockaddr_in in{};
      // Copied out rather than read through a cast pointer, which avoids alignment and aliasing
      // trouble. The address is in network order, hence ntohl.
      std::memcpy(&in, a->ai_addr, sizeof in);
      address = IpAddress::V4(ntohl(in.sin_addr.s_addr));
    } else if (a->ai_family == AF_INET6) {
      sockaddr_in6 in6{};
      std::memcpy(&in6, a->ai_addr, sizeof in6);
      std::array<std::uint8_t, 16> bytes{};
      std::memcpy(bytes.data(), &in6.sin6_addr, bytes.size());
      // A scope id of 0, as for an address tied to no link, gives an empty zone.
      address = IpAddress::V6(bytes).WithZone(ZoneOfInterface(in6.sin6_scope_id));
    } else {
      continue;
    }
    // A linear search keeps the resolver's order, which sorting would lose; the first occurrence
    // stays.
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
      addresses.push_back(address);
  }
  if (addresses.empty())
    return std::string("no address of a family this program speaks");
  return addresses;
}

// Every address getaddrinfo gives for `name`, each once, or its reason.
std::variant<std::vector<IpAddress>, std::string> LookUp(const std::string& name) {
  addrinfo* found = nullptr;
  if (const int error = getaddrinfo(name.c_str(), nullptr, &kHints, &found); error != 0)
    return std::string(gai_strerror(error));
  // Frees the resolver's list on return; AddressesFound has copied what it needs by then.
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, &freeaddrinfo);
  return AddressesFound(found);
}

// An address written out, on the link its zone names.
Resolved WrittenAddress(std::string_view server, const ServerText& text, std::uint16_t port) {
  IpAddress address = *text.address;
  if (!text.zone.empty()) {
    const std::optional<IpZone> zone = ZoneNamed(text.zone);
    // `usage` stays false here: the text is well formed, and another machine might have this
    // interface.
    if (!zone)
      return ServerRefusal{"cannot ask " + Quoted(server) + ": this machine has no interface " +
                           Quoted(text.zone)};
    address = address.WithZone(*zone);
  }
  // Here `usage` is set, because the address itself is unfit whatever machine asks.
  if (const auto reason = WhyNotAServer(address))
    return ServerRefusal{"cannot ask " + Quoted(server) + ": " + *reason, true};
  return std::vector<SocketAddress>{SocketAddress{address, port}};
}

// A name's addresses, as `looked_up` found them, that are a server's.
Resolved NamedAddresses(std::string_view server, const std::string& name, std::uint16_t port,
                        const std::variant<std::vector<IpAddress>, std::string>& looked_up) {
  if (const auto* reason = std::get_if<std::string>(&looked_up))
    return ServerRefusal{"cannot resolve " + Quoted(server) + ": " + *reason};
  std::vector<SocketAddress> addresses;
  std::string reasons;
  for (const IpAddress& address : std::get<std::vector<IpAddress>>(looked_up)) {
    if (const auto reason = WhyNotAServer(address)) {
      // Reasons are gathered in case no address is left; if one is usable they go only to the log.
      reasons += (reasons.empty() ? "" : "; ") + *reason;
      if (SntpLogEnabled())
        LogSntp("passed over an address of " + name + ": " + *reason);
    } else {
      addresses.push_back(SocketAddress{address, port});
    }
  }
  // AddressesFound never returns an empty list, so an empty result here means each address was
  // passed over and `reasons` has text.
  if (addresses.empty())
    return ServerRefusal{"cannot ask " + Quoted(server) + ": " + reasons};
  return addresses;
}

// SERVER read, with the port it names; or the refusal of its text.
std::variant<std::pair<ServerText, std::uint16_t>, ServerRefusal> ReadServer(
    std::string_view server, std::optional<std::uint16_t> port_option, std::uint16_t usual_port) {
  auto read = ReadServerText(server);
  if (const auto* reason = std::get_if<std::string>(&read))
    return ServerRefusal{"cannot read server " + Quoted(server) + ": " + *reason, true};
  ServerText& text = std::get<ServerText>(read);
  // Two ports are refused even when they are equal.
  if (text.port && port_option)
    return ServerRefusal{
        "the port is given twice, in " + Quoted(server) + " and by --port; give it once", true};
  // The port in the text wins, then --port, then the usual one: no port in the text and --port
  // 4000 gives 4000. Read before `text` is moved from below.
  const std::uint16_t port = text.port.value_or(port_option.value_or(usual_port));
  return std::pair(std::move(text), port);
}

}  // namespace

Resolved ResolveServer(std::string_view server, std::optional<std::uint16_t> port_option,
                       std::uint16_t usual_port) {
  const auto read = ReadServer(server, port_option, usual_port);
  if (const auto* refusal = std::get_if<ServerRefusal>(&read))
    return *refusal;
  const auto& [text, port] = std::get<std::pair<ServerText, std::uint16_t>>(read);
  // The conditional evaluates one side only, so a written address never reaches the resolver.
  return text.address ? WrittenAddress(server, text, port)
                      : NamedAddresses(server, text.name, port, LookUp(text.name));
}

std::optional<ServerRefusal> ServerTextRefusal(std::string_view server,
                                               std::optional<std::uint16_t> port_option,
                                               std::uint16_t usual_port) {
  const auto read = ReadServer(server, port_option, usual_port);
  if (const auto* refusal = std::get_if<ServerRefusal>(&read))
    return *refusal;
  const auto& [text, port] = std::get<std::pair<ServerText, std::uint16_t>>(read);
  // A name whose text reads well can only be refused after a lookup, which is left to
  // ResolveServer.
  if (!text.address)
    return std::nullopt;
  // An address written out needs no lookup: what refuses it is known now.
  const Resolved written = WrittenAddress(server, text, port);
  // A missing interface is a refusal without `usage`, so it is not reported here; ResolveServer
  // gives it later.
  if (const auto* refusal = std::get_if<ServerRefusal>(&written); refusal && refusal->usage)
    return *refusal;
  return std::nullopt;
}

}  // namespace pendrake
