#include "system/name_resolution.h"

#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include <QObject>
#include <QTimer>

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
      std::memcpy(&in, a->ai_addr, sizeof in);
      address = IpAddress::V4(ntohl(in.sin_addr.s_addr));
    } else if (a->ai_family == AF_INET6) {
      sockaddr_in6 in6{};
      std::memcpy(&in6, a->ai_addr, sizeof in6);
      std::array<std::uint8_t, 16> bytes{};
      std::memcpy(bytes.data(), &in6.sin6_addr, bytes.size());
      address = IpAddress::V6(bytes).WithZone(ZoneOfInterface(in6.sin6_scope_id));
    } else {
      continue;
    }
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
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, &freeaddrinfo);
  return AddressesFound(found);
}

// An address written out, on the link its zone names.
Resolved WrittenAddress(std::string_view server, const ServerText& text, std::uint16_t port) {
  IpAddress address = *text.address;
  if (!text.zone.empty()) {
    const std::optional<IpZone> zone = ZoneNamed(text.zone);
    if (!zone)
      return ServerRefusal{"cannot ask " + Quoted(server) + ": this machine has no interface " +
                           Quoted(text.zone)};
    address = address.WithZone(*zone);
  }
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
      reasons += (reasons.empty() ? "" : "; ") + *reason;
      if (SntpLogEnabled())
        LogSntp("passed over an address of " + name + ": " + *reason);
    } else {
      addresses.push_back(SocketAddress{address, port});
    }
  }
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
  if (text.port && port_option)
    return ServerRefusal{
        "the port is given twice, in " + Quoted(server) + " and by --port; give it once", true};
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
  return text.address ? WrittenAddress(server, text, port)
                      : NamedAddresses(server, text.name, port, LookUp(text.name));
}

// One lookup under way. The resolver's request lives as long as the
// resolver may still write to it: a lookup abandoned before its answer
// hands it to the resolver's cancellation, and one that cannot be cancelled
// is left to finish on its own (a few hundred bytes, once per run at most).
struct ServerLookup::Pending {
  std::string server;
  std::string name;
  std::uint16_t port = 0;
  Done done;
  gaicb request{};
  QTimer* poll = nullptr;

  ~Pending() {
    if (poll != nullptr) {
      poll->stop();
      QObject::disconnect(poll, nullptr, nullptr, nullptr);
      poll->deleteLater();
    }
  }
};

ServerLookup::ServerLookup() : context_(std::make_unique<QObject>()) {}

ServerLookup::~ServerLookup() {
  if (pending_ == nullptr)
    return;
  if (pending_->poll != nullptr) {
    pending_->poll->stop();
    QObject::disconnect(pending_->poll, nullptr, nullptr, nullptr);
    pending_->poll->deleteLater();
    pending_->poll = nullptr;
  }
  if (gai_error(&pending_->request) == EAI_INPROGRESS &&
      gai_cancel(&pending_->request) != EAI_CANCELED) {
    (void)pending_.release();  // the resolver still writes to it
    return;
  }
  if (pending_->request.ar_result != nullptr)
    freeaddrinfo(pending_->request.ar_result);
}

void ServerLookup::Start(std::string server, std::optional<std::uint16_t> port_option,
                         std::uint16_t usual_port, Done done) {
  auto read = ReadServer(server, port_option, usual_port);
  if (auto* refusal = std::get_if<ServerRefusal>(&read)) {
    QTimer::singleShot(0, context_.get(),
                       [done = std::move(done), refusal = *refusal] { done(refusal); });
    return;
  }
  const auto& [text, port] = std::get<std::pair<ServerText, std::uint16_t>>(read);
  if (text.address) {
    QTimer::singleShot(0, context_.get(),
                       [done = std::move(done), resolved = WrittenAddress(server, text, port)] {
                         done(resolved);
                       });
    return;
  }
  pending_ = std::make_unique<Pending>();
  Pending& pending = *pending_;
  pending.server = std::move(server);
  pending.name = text.name;
  pending.port = port;
  pending.done = std::move(done);
  pending.request.ar_name = pending.name.c_str();
  pending.request.ar_request = &kHints;
  gaicb* list[] = {&pending.request};
  sigevent none{};
  none.sigev_notify = SIGEV_NONE;
  const int started = getaddrinfo_a(GAI_NOWAIT, list, 1, &none);
  pending.poll = new QTimer;
  pending.poll->setTimerType(Qt::PreciseTimer);
  // The resolver's answer is collected from the loop: it says nothing
  // itself without a signal or a thread of its own.
  QObject::connect(pending.poll, &QTimer::timeout, pending.poll, [this, started] {
    Pending& p = *pending_;
    const int error = started != 0 ? started : gai_error(&p.request);
    if (error == EAI_INPROGRESS)
      return;
    p.poll->stop();
    std::variant<std::vector<IpAddress>, std::string> looked_up =
        error != 0 ? std::variant<std::vector<IpAddress>, std::string>(gai_strerror(error))
                   : AddressesFound(p.request.ar_result);
    if (p.request.ar_result != nullptr)
      freeaddrinfo(p.request.ar_result);
    p.request.ar_result = nullptr;
    const Done told = std::move(p.done);
    Resolved resolved = NamedAddresses(p.server, p.name, p.port, looked_up);
    // Released before the call, which may destroy this lookup.
    pending_.reset();
    told(std::move(resolved));
  });
  pending.poll->start(2);
}

}  // namespace pendrake
