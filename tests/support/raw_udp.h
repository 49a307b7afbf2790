// Raw UDP on loopback for tests that play a hostile network: datagrams with
// any source address and port, and what the kernel says about a socket's
// queue and the process's memory. Kept apart from system/'s socket header,
// whose names clash with the C library's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pendrake {

inline constexpr std::size_t kLargestDatagram = 65'507;  // the largest UDP payload over IPv4

// Sends UDP datagrams with the IPv4 and UDP headers written here, so the
// source may be any address and port (the kernel fills in the length and the
// IP checksum; a UDP checksum of 0 means none). Needs CAP_NET_RAW.
class RawUdpSender {
 public:
  RawUdpSender();
  ~RawUdpSender();
  RawUdpSender(const RawUdpSender&) = delete;
  RawUdpSender& operator=(const RawUdpSender&) = delete;

  bool ok() const { return fd_ >= 0; }
  int error() const { return error_; }  // errno of the failed socket(2)

  // Addresses and ports in host order; `length` at most kLargestDatagram.
  bool Send(std::uint32_t from, std::uint16_t from_port, std::uint32_t to, std::uint16_t to_port,
            const std::uint8_t* payload, std::size_t length);

 private:
  int fd_ = -1;
  int error_ = 0;
  std::vector<std::uint8_t> packet_;
};

// Bytes waiting in, and datagrams dropped at, the UDP socket bound to `port`
// on every local address, from /proc/net/udp; waiting is -1 when there is no
// such socket. Read without the heap, so that reading it thousands of times
// does not itself move the memory figures.
struct UdpSocketQueue {
  long waiting = -1;
  long drops = 0;
};
UdpSocketQueue ReadUdpSocketQueue(unsigned port);

// The process's resident memory in kilobytes, or -1.
long ResidentKilobytes();

// Bytes of heap the process has allocated and not freed (blocks a sanitizer
// holds back after they were freed do not count).
std::size_t HeapInUse();

}  // namespace pendrake
