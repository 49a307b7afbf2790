// The real socket calls. This is the one file that includes the system's
// socket headers; their macros (AF_INET, htons, ...) would clash with the
// platform layer's own names, so async_socket.h is kept out of it.
#include "platform/socket_system.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

sockaddr_in MakeAddress(std::uint32_t address, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = port;
  a.sin_addr.s_addr = address;
  return a;
}

SocketSystem g_real_system;
SocketSystem* g_current = &g_real_system;

}  // namespace

int SocketSystem::OpenDatagramSocket() {
  return ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
}

int SocketSystem::Bind(int descriptor, std::uint32_t address, std::uint16_t port) {
  const sockaddr_in a = MakeAddress(address, port);
  return ::bind(descriptor, reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

long SocketSystem::SendTo(int descriptor, const void* data, std::size_t length, int flags,
                          std::uint32_t address, std::uint16_t port) {
  const sockaddr_in a = MakeAddress(address, port);
  return ::sendto(descriptor, data, length, flags | MSG_NOSIGNAL,
                  reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

long SocketSystem::ReceiveFrom(int descriptor, void* buffer, std::size_t length, int flags,
                               std::uint32_t* address, std::uint16_t* port) {
  sockaddr_in a{};
  socklen_t a_length = sizeof a;
  // Without MSG_TRUNC, recvfrom returns the part that fit and drops the rest.
  const long n =
      ::recvfrom(descriptor, buffer, length, flags, reinterpret_cast<sockaddr*>(&a), &a_length);
  if (n >= 0) {
    *address = a.sin_addr.s_addr;
    *port = a.sin_port;
  }
  return n;
}

bool SocketSystem::HasDatagramWaiting(int descriptor) {
  pollfd watched{descriptor, POLLIN, 0};
  return ::poll(&watched, 1, 0) > 0 && (watched.revents & POLLIN) != 0;
}

std::uint16_t SocketSystem::LocalPort(int descriptor) {
  sockaddr_in a{};
  socklen_t a_length = sizeof a;
  if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&a), &a_length) != 0)
    return 0;
  return a.sin_port;
}

int SocketSystem::Close(int descriptor) {
  return ::close(descriptor);
}

SocketSystem& CurrentSocketSystem() {
  return *g_current;
}

ScopedSocketSystem::ScopedSocketSystem(SocketSystem& system) : previous_(g_current) {
  g_current = &system;
}

ScopedSocketSystem::~ScopedSocketSystem() {
  g_current = previous_;
}
