// CAsyncSocket: an IPv4 datagram socket whose read notifications arrive on the
// user-interface thread from the Qt event loop, as the SNTP client's endpoint
// needs them. No threads, no polling: the event loop watches the descriptor.
// Addresses are the system's sockaddr_in; the operating-system calls live
// behind SocketSystem.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>

#include "platform/clock.h"

class QSocketNotifier;

namespace pendrake {

using BOOL = int;

// The notification event Create understands; the only one delivered.
inline constexpr long FD_READ = 0x01;

inline constexpr int SOCKET_ERROR = -1;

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
  int ReceiveFrom(void* buffer, int length, sockaddr_in* sender, int* sender_length, int flags = 0,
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

}  // namespace pendrake
