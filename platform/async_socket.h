// CAsyncSocket: an IPv4 datagram socket whose read notifications arrive on the
// user-interface thread from the Qt event loop, as the SNTP client's endpoint
// needs them. No threads, no polling: the event loop watches the descriptor.
//
// Nothing here includes system socket headers, so that code above the platform
// layer never sees them; the operating-system calls live behind SocketSystem.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>

#include "platform/clock.h"

class QSocketNotifier;

using BOOL = int;

// The socket kinds and notification events Create understands. Only
// SOCK_DGRAM sockets are made; FD_READ is the only event delivered.
inline constexpr int SOCK_STREAM = 1;
inline constexpr int SOCK_DGRAM = 2;
inline constexpr long FD_READ = 0x01;

inline constexpr int SOCKET_ERROR = -1;
inline constexpr std::uint16_t AF_INET = 2;

// An IPv4 socket address: port and address in network byte order, so the
// address's octets lie in memory in the order they are written (127, 0, 0, 1).
struct SOCKADDR_IN {
  std::uint16_t sin_family;
  std::uint16_t sin_port;
  std::uint32_t sin_addr;
  std::uint8_t sin_zero[8];
};
static_assert(sizeof(SOCKADDR_IN) == 16, "an IPv4 socket address is 16 bytes");

// Host to network byte order and back.
constexpr std::uint16_t htons(std::uint16_t host) {
  return std::endian::native == std::endian::big
             ? host
             : static_cast<std::uint16_t>((host >> 8) | (host << 8));
}
constexpr std::uint16_t ntohs(std::uint16_t network) {
  return htons(network);
}
constexpr std::uint32_t htonl(std::uint32_t host) {
  return std::endian::native == std::endian::big
             ? host
             : ((host >> 24) | ((host >> 8) & 0xFF00u) | ((host << 8) & 0xFF0000u) | (host << 24));
}
constexpr std::uint32_t ntohl(std::uint32_t network) {
  return htonl(network);
}

// When a datagram arrived or left, on the installed clock source's scale, and
// where that time came from: the kernel's stamp, or the clock read just after
// the datagram was read (when no stamp came with it).
enum class StampSource { kKernel, kClockRead };
struct PacketTime {
  FILETIME time;
  StampSource source;
};

// The error code of the last socket call of this thread that failed (an errno
// value); 0 before any failed. A successful call leaves it as it was.
int WSAGetLastError();

class CAsyncSocket {
 public:
  CAsyncSocket() = default;
  // Closes the socket if it is still open.
  virtual ~CAsyncSocket();
  CAsyncSocket(const CAsyncSocket&) = delete;
  CAsyncSocket& operator=(const CAsyncSocket&) = delete;

  // Makes a non-blocking, close-on-exec IPv4 socket of `socket_type` (only
  // SOCK_DGRAM) bound to `socket_address` (dotted decimal; null for every
  // local address) and `socket_port` (0: one the system picks). With FD_READ in
  // `events`, OnReceive is called from the event loop whenever a datagram
  // waits. Nonzero on success; 0 with the reason in WSAGetLastError, also when
  // this object already holds a socket. Needs a QCoreApplication.
  BOOL Create(unsigned socket_port = 0, int socket_type = SOCK_DGRAM, long events = FD_READ,
              const char* socket_address = nullptr);

  // Sends `length` bytes as one datagram to `host_port` at `host_address`
  // (dotted decimal only; no name lookup). The number of bytes sent, or
  // SOCKET_ERROR with the reason in WSAGetLastError.
  int SendTo(const void* data, int length, unsigned host_port, const char* host_address,
             int flags = 0);

  // Reads one waiting datagram into `buffer`, its source into `*sender`
  // (`*sender_length` must be at least 16 and is set to 16) and, when
  // `arrival` is not null, its arrival time into `*arrival`. Returns the
  // datagram's length, 0 for an empty one, or SOCKET_ERROR with the reason in
  // WSAGetLastError (EAGAIN when none waits). A datagram longer than `length`
  // is cut to its first `length` bytes, the rest is discarded, and `length` is
  // returned.
  int ReceiveFrom(void* buffer, int length, SOCKADDR_IN* sender, int* sender_length, int flags = 0,
                  PacketTime* arrival = nullptr);

  // The kernel's stamp of the moment the last datagram sent left, once the
  // kernel has given it (on loopback, by the time SendTo returns; on a network
  // card, soon after). Empty before then, and when the system stamps no sends.
  std::optional<FILETIME> TransmitStampOfLastSend();

  // Closes the socket. No notification reaches this object afterwards, not
  // even one for a datagram that was already waiting. Safe to call from inside
  // OnReceive and when no socket is open.
  void Close();

  // The port the socket is bound to, in host order; 0 when none is open.
  unsigned LocalPort() const;

 protected:
  // Called from the event loop while a datagram waits (it is called again for
  // as long as one does). `error_code` is always 0 here. The object may be
  // destroyed inside this call: the caller touches nothing of it afterwards.
  virtual void OnReceive(int error_code);

 private:
  // Takes every send stamp off the error queue, keeping the last send's.
  // True when there was any.
  bool CollectSendStamps();

  int descriptor_ = -1;
  bool stamps_sends_ = false;
  std::uint32_t sends_ = 0;  // datagrams the kernel has numbered for stamping
  std::optional<FILETIME> last_send_stamp_;
  QSocketNotifier* read_notifier_ = nullptr;  // released with deleteLater, see Close
};
