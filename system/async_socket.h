// CAsyncSocket: a datagram socket, IPv4 or IPv6, whose read notifications
// arrive on the user-interface thread from the Qt event loop, as the SNTP
// client's endpoint needs them. No threads, no polling: the event loop watches
// the descriptor. Addresses are SocketAddress values; the operating-system
// calls live behind SocketSystem.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>

#include "base/packet_time.h"
#include "base/socket_address.h"
#include "system/window_message.h"

class QSocketNotifier;

namespace pendrake {

// The notification event Create understands; the only one delivered.
inline constexpr long FD_READ = 0x01;

inline constexpr int SOCKET_ERROR = -1;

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

  // Makes a non-blocking, close-on-exec socket of `socket_type` (only
  // SOCK_DGRAM) in the family of `socket_address`, bound to it (IpAddress::Any
  // for every local address of that family) and `socket_port` (0: one the
  // system picks). With FD_READ in `events`, OnReceive is called from the event
  // loop whenever a datagram waits. Nonzero on success; 0 with the reason in
  // WSAGetLastError, also when this object already holds a socket. Needs a
  // QCoreApplication.
  BOOL Create(unsigned socket_port = 0, int socket_type = SOCK_DGRAM, long events = FD_READ,
              const IpAddress& socket_address = IpAddress::Any(IpFamily::kV4));

  // Sends `length` bytes as one datagram to `to`. The number of bytes sent, or
  // SOCKET_ERROR with the reason in WSAGetLastError; EAFNOSUPPORT, with nothing
  // sent, when `to` is not of the socket's family.
  int SendTo(const void* data, int length, const SocketAddress& to, int flags = 0);

  // Reads one waiting datagram into `buffer`, its source into `*sender` and,
  // when `arrival` is not null, its arrival time into `*arrival`. Returns the
  // datagram's length, 0 for an empty one, or SOCKET_ERROR with the reason in
  // WSAGetLastError (EAGAIN when none waits). A datagram longer than `length`
  // is cut to its first `length` bytes, the rest is discarded, and `length` is
  // returned.
  int ReceiveFrom(void* buffer, int length, SocketAddress* sender, int flags = 0,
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
  IpFamily family_ = IpFamily::kV4;
  bool stamps_sends_ = false;
  std::uint32_t sends_ = 0;  // datagrams the kernel has numbered for stamping
  std::optional<FILETIME> last_send_stamp_;
  QSocketNotifier* read_notifier_ = nullptr;  // released with deleteLater, see Close
};

}  // namespace pendrake
