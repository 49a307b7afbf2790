/*
 * Builds IPv4 and UDP headers by hand and sends them through a raw socket, and reads queue and
 * memory figures from /proc and the allocator. The sender reuses one buffer for each datagram, and
 * the /proc readers use fixed buffers, so measuring does not disturb the heap.
 */
#include "tests/support/raw_udp.h"

#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pendrake {

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

// Room for the largest packet from the start: 20 + 8 + 65,507 = 65,535 bytes, which is also the
// most that the 16-bit total length can hold.
RawUdpSender::RawUdpSender() : packet_(sizeof(iphdr) + sizeof(udphdr) + kLargestDatagram) {
  fd_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
  error_ = fd_ < 0 ? errno : 0;
}

RawUdpSender::~RawUdpSender() {
  if (fd_ >= 0)
    ::close(fd_);
}

// True only when the kernel took the whole packet; false without a socket or for a payload over
// the limit.
bool RawUdpSender::Send(std::uint32_t from, std::uint16_t from_port, std::uint32_t to,
                        std::uint16_t to_port, const std::uint8_t* payload, std::size_t length) {
  if (fd_ < 0 || length > kLargestDatagram)
    return false;
  const std::size_t total = sizeof(iphdr) + sizeof(udphdr) + length;
  iphdr ip{};
  ip.version = 4;
  ip.ihl = 5;
  ip.ttl = 64;
  ip.protocol = IPPROTO_UDP;
  ip.tot_len = htons(static_cast<std::uint16_t>(total));
  ip.saddr = htonl(from);
  ip.daddr = htonl(to);
  udphdr udp{};
  udp.source = htons(from_port);
  udp.dest = htons(to_port);
  udp.len = htons(static_cast<std::uint16_t>(sizeof(udphdr) + length));
  std::memcpy(packet_.data(), &ip, sizeof ip);
  std::memcpy(packet_.data() + sizeof ip, &udp, sizeof udp);
  if (length > 0)
    std::memcpy(packet_.data() + sizeof ip + sizeof udp, payload, length);
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_addr.s_addr = htonl(to);
  return ::sendto(fd_, packet_.data(), total, 0, reinterpret_cast<const sockaddr*>(&destination),
                  sizeof destination) == static_cast<ssize_t>(total);
}

UdpSocketQueue ReadUdpSocketQueue(unsigned port) {
  // Static to stay off both heap and stack, so two threads must not call this at once.
  static char text[1 << 16];
  UdpSocketQueue result;
  const int fd = ::open("/proc/net/udp", O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return result;
  std::size_t length = 0;
  // The kernel may hand the table over in pieces. A full buffer makes the next read ask for 0
  // bytes, which ends the loop with one byte left for the terminator.
  for (ssize_t n; (n = ::read(fd, text + length, sizeof text - 1 - length)) > 0;)
    length += static_cast<std::size_t>(n);
  ::close(fd);
  text[length] = '\0';
  char wanted[32];
  // The table writes ports in hexadecimal: 123 is sought as " 00000000:007B ".
  std::snprintf(wanted, sizeof wanted, " 00000000:%04X ", port);
  const char* line = std::strstr(text, wanted);
  if (line == nullptr)
    return result;
  // local rem st tx_queue:rx_queue tr:when retrnsmt uid timeout inode ref pointer drops
  unsigned long tx = 0, rx = 0, drops = 0;
  if (std::sscanf(line, " %*s %*s %*s %lx:%lx %*s %*s %*s %*s %*s %*s %*s %lu", &tx, &rx, &drops) ==
      3) {
    result.waiting = static_cast<long>(rx);
    result.drops = static_cast<long>(drops);
  }
  return result;
}

long ResidentKilobytes() {
  char text[128] = {};
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return -1;
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  long pages = 0, resident = 0;
  if (n <= 0 || std::sscanf(text, "%ld %ld", &pages, &resident) != 2)
    return -1;
  // With 4096-byte pages, 100 resident pages give 400.
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

std::size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = ::mallinfo2();
  // Blocks that malloc maps separately are missing from uordblks and are counted in hblkhd.
  return info.uordblks + info.hblkhd;
#endif
}

}  // namespace pendrake
