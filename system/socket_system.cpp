// The real socket calls.
#include "system/socket_system.h"

// errqueue.h uses timespec without declaring it.
#include <time.h>

#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "system/interface_zone.h"

namespace pendrake {

namespace {

// A SocketAddress in the system's form, and back: the one place where
// families, byte orders and sockaddr layouts are handled.
struct SystemAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

SystemAddress ToSystem(const SocketAddress& address) {
  SystemAddress a;
  const auto bytes = address.address.bytes();
  if (address.address.family() == IpFamily::kV4) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(address.port);
    std::memcpy(&v4.sin_addr, bytes.data(), bytes.size());
    std::memcpy(&a.storage, &v4, sizeof v4);
    a.length = sizeof v4;
  } else {
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(address.port);
    v6.sin6_scope_id = address.address.zone().index();
    std::memcpy(&v6.sin6_addr, bytes.data(), bytes.size());
    std::memcpy(&a.storage, &v6, sizeof v6);
    a.length = sizeof v6;
  }
  return a;
}

SocketAddress FromSystem(const sockaddr_storage& storage) {
  if (storage.ss_family == AF_INET6) {
    sockaddr_in6 v6{};
    std::memcpy(&v6, &storage, sizeof v6);
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), &v6.sin6_addr, bytes.size());
    // The kernel names the link of a link-local sender, and of no other.
    return SocketAddress{IpAddress::V6(bytes).WithZone(ZoneOfInterface(v6.sin6_scope_id)),
                         ntohs(v6.sin6_port)};
  }
  sockaddr_in v4{};
  std::memcpy(&v4, &storage, sizeof v4);
  return SocketAddress{IpAddress::V4(ntohl(v4.sin_addr.s_addr)), ntohs(v4.sin_port)};
}

std::int64_t Nanoseconds(const timespec& ts) {
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The software stamp of a control message, if it is one: SO_TIMESTAMPING's
// first slot, or SO_TIMESTAMPNS's only one. A zero slot means no stamp.
std::optional<std::int64_t> SoftwareStamp(const cmsghdr& message) {
  if (message.cmsg_level != SOL_SOCKET)
    return std::nullopt;
  if (message.cmsg_type == SCM_TIMESTAMPING &&
      message.cmsg_len >= CMSG_LEN(sizeof(scm_timestamping))) {
    scm_timestamping stamps{};
    std::memcpy(&stamps, CMSG_DATA(&message), sizeof stamps);
    if (stamps.ts[0].tv_sec != 0 || stamps.ts[0].tv_nsec != 0)
      return Nanoseconds(stamps.ts[0]);
  } else if (message.cmsg_type == SCM_TIMESTAMPNS &&
             message.cmsg_len >= CMSG_LEN(sizeof(timespec))) {
    timespec stamp{};
    std::memcpy(&stamp, CMSG_DATA(&message), sizeof stamp);
    return Nanoseconds(stamp);
  }
  return std::nullopt;
}

// Room for the control messages a stamped datagram or a send stamp brings,
// aligned as cmsghdr needs.
union ControlBuffer {
  char bytes[CMSG_SPACE(sizeof(scm_timestamping)) + CMSG_SPACE(sizeof(sock_extended_err)) +
             CMSG_SPACE(sizeof(sockaddr_in6))];
  cmsghdr align;
};

SocketSystem g_real_system;
SocketSystem* g_current = &g_real_system;

}  // namespace

int SocketSystem::OpenDatagramSocket(IpFamily family) {
  const int descriptor = ::socket(family == IpFamily::kV4 ? AF_INET : AF_INET6,
                                  SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
  // An IPv6 socket reaches an IPv4 server by its v4-mapped address
  // (::ffff:192.0.2.1) whatever net.ipv6.bindv6only says.
  const int v6_only = 0;
  if (descriptor >= 0 && family == IpFamily::kV6)
    ::setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &v6_only, sizeof v6_only);
  return descriptor;
}

int SocketSystem::Bind(int descriptor, const SocketAddress& local) {
  const SystemAddress a = ToSystem(local);
  return ::bind(descriptor, a.get(), a.length);
}

long SocketSystem::SendTo(int descriptor, const void* data, std::size_t length, int flags,
                          const SocketAddress& to) {
  const SystemAddress a = ToSystem(to);
  return ::sendto(descriptor, data, length, flags | MSG_NOSIGNAL, a.get(), a.length);
}

SocketSystem::Stamping SocketSystem::EnableStamping(int descriptor) {
  // Software stamps only: hardware ones are on the network card's clock, not
  // CLOCK_REALTIME. OPT_ID numbers the sends; OPT_TSONLY keeps the sent bytes
  // off the error queue.
  const unsigned full = SOF_TIMESTAMPING_RX_SOFTWARE | SOF_TIMESTAMPING_TX_SOFTWARE |
                        SOF_TIMESTAMPING_SOFTWARE | SOF_TIMESTAMPING_OPT_ID |
                        SOF_TIMESTAMPING_OPT_TSONLY;
  if (::setsockopt(descriptor, SOL_SOCKET, SO_TIMESTAMPING, &full, sizeof full) == 0)
    return Stamping::kReceiveAndSend;
  const int on = 1;
  if (::setsockopt(descriptor, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0)
    return Stamping::kReceiveOnly;
  return Stamping::kNone;
}

long SocketSystem::ReceiveFrom(int descriptor, void* buffer, std::size_t length, int flags,
                               SocketAddress* from, std::optional<std::int64_t>* arrival_ns) {
  sockaddr_storage a{};
  iovec data{buffer, length};
  ControlBuffer control{};
  msghdr message{};
  message.msg_name = &a;
  message.msg_namelen = sizeof a;
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control.bytes;
  message.msg_controllen = sizeof control.bytes;
  // Without MSG_TRUNC, recvmsg returns the part that fit and drops the rest.
  const long n = ::recvmsg(descriptor, &message, flags);
  if (n < 0)
    return n;
  *from = FromSystem(a);
  arrival_ns->reset();
  // A cut control buffer may have lost the stamp or hold half of one.
  if ((message.msg_flags & MSG_CTRUNC) == 0) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (const auto stamp = SoftwareStamp(*c))
        *arrival_ns = stamp;
    }
  }
  return n;
}

std::optional<SocketSystem::SendStamp> SocketSystem::ReadSendStamp(int descriptor) {
  ControlBuffer control{};
  char ignored[1];
  iovec data{ignored, sizeof ignored};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control.bytes;
  message.msg_controllen = sizeof control.bytes;
  // Anything else on the error queue is read and passed over, so that
  // nothing stays there to wake the event loop again.
  while (::recvmsg(descriptor, &message, MSG_ERRQUEUE | MSG_DONTWAIT) >= 0) {
    std::optional<std::int64_t> sent;
    std::optional<std::uint32_t> number;
    if ((message.msg_flags & MSG_CTRUNC) == 0) {
      for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (const auto stamp = SoftwareStamp(*c)) {
          sent = stamp;
        } else if (((c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR) ||
                    (c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_RECVERR)) &&
                   c->cmsg_len >= CMSG_LEN(sizeof(sock_extended_err))) {
          sock_extended_err error{};
          std::memcpy(&error, CMSG_DATA(c), sizeof error);
          if (error.ee_errno == ENOMSG && error.ee_origin == SO_EE_ORIGIN_TIMESTAMPING)
            number = error.ee_data;
        }
      }
    }
    if (sent && number)
      return SendStamp{*number, *sent};
    message.msg_controllen = sizeof control.bytes;
    message.msg_flags = 0;
  }
  return std::nullopt;
}

bool SocketSystem::HasDatagramWaiting(int descriptor) {
  pollfd watched{descriptor, POLLIN, 0};
  return ::poll(&watched, 1, 0) > 0 && (watched.revents & POLLIN) != 0;
}

std::uint16_t SocketSystem::LocalPort(int descriptor) {
  sockaddr_storage a{};
  socklen_t a_length = sizeof a;
  if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&a), &a_length) != 0)
    return 0;
  return FromSystem(a).port;
}

int SocketSystem::StartStreamConnection(const SocketAddress& to) {
  const SystemAddress a = ToSystem(to);
  const int descriptor = ::socket(to.address.family() == IpFamily::kV4 ? AF_INET : AF_INET6,
                                  SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (descriptor < 0)
    return -1;
  if (::connect(descriptor, a.get(), a.length) != 0 && errno != EINPROGRESS) {
    const int error = errno;
    ::close(descriptor);
    errno = error;
    return -1;
  }
  return descriptor;
}

int SocketSystem::ConnectionError(int descriptor) {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
    return errno;
  return error;
}

int SocketSystem::Close(int descriptor) {
  return ::close(descriptor);
}

SocketSystem& CurrentSocketSystem() {
  return *g_current;
}

SocketSystem*& SocketSystemSlot() {
  return g_current;
}

}  // namespace pendrake
