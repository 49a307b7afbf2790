// The operating-system calls behind CAsyncSocket and the NTS key exchange's
// connection, behind one replaceable object so that tests can make a call
// fail the way the system would (a refused socket, a send that goes nowhere)
// without needing the system to misbehave. Each call returns what the POSIX
// call returns and leaves errno set on failure. Addresses are SocketAddress
// values, a link-local address's link (sin6_scope_id) included: the system's
// sockaddr forms and byte orders stay inside the real calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/socket_address.h"
#include "system/scoped_replacement.h"

namespace pendrake {

class SocketSystem {
 public:
  virtual ~SocketSystem() = default;

  // A new non-blocking, close-on-exec UDP socket of `family`; its descriptor or -1.
  virtual int OpenDatagramSocket(IpFamily family);
  // Binds `descriptor` to `local`; 0 or -1.
  virtual int Bind(int descriptor, const SocketAddress& local);
  // sendto(2) to `to`; bytes sent or -1.
  virtual long SendTo(int descriptor, const void* data, std::size_t length, int flags,
                      const SocketAddress& to);
  // Asks the kernel to stamp, on CLOCK_REALTIME, each datagram as it arrives
  // and each datagram as it leaves (the stamps of sends are queued on the
  // socket's error queue, numbered from 0 in the order sent). Returns what
  // it got: stamps of sends come only with full SO_TIMESTAMPING.
  enum class Stamping { kNone, kReceiveOnly, kReceiveAndSend };
  virtual Stamping EnableStamping(int descriptor);
  // recvmsg(2) of one datagram, its source in `*from` and the kernel's
  // receive stamp (nanoseconds since 1970) in `*arrival_ns`, empty when none
  // came with it; its length (cut to `length`), or -1.
  virtual long ReceiveFrom(int descriptor, void* buffer, std::size_t length, int flags,
                           SocketAddress* from, std::optional<std::int64_t>* arrival_ns);
  // One send stamp from the error queue, without waiting: the send's number
  // and the instant it left. Empty when none is queued.
  struct SendStamp {
    std::uint32_t send_number;
    std::int64_t sent_ns;
  };
  virtual std::optional<SendStamp> ReadSendStamp(int descriptor);
  // True when a datagram waits on `descriptor` (poll(2), without waiting).
  virtual bool HasDatagramWaiting(int descriptor);
  // The bound port of `descriptor` (host order), or 0 when it cannot be read.
  virtual std::uint16_t LocalPort(int descriptor);
  // A new non-blocking, close-on-exec TCP socket with a connection to `to`
  // under way; its descriptor, or -1. The connection is made when the
  // descriptor becomes writable; ConnectionError then says how it went.
  virtual int StartStreamConnection(const SocketAddress& to);
  // The outcome of a connection StartStreamConnection began (SO_ERROR): 0
  // when it is made, else the errno that ended it (ECONNREFUSED, ...).
  virtual int ConnectionError(int descriptor);
  // close(2).
  virtual int Close(int descriptor);
};

// The installed socket system: the real one unless a ScopedSocketSystem is alive.
SocketSystem& CurrentSocketSystem();

SocketSystem*& SocketSystemSlot();
// Installs a socket system for the lifetime of this object. A replacement
// usually derives from SocketSystem and overrides only the call it wants to fail.
using ScopedSocketSystem = ScopedReplacement<SocketSystem, SocketSystemSlot>;

}  // namespace pendrake
