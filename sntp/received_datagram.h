// A datagram as the endpoint read it, the one form in which it travels from
// the endpoint (endpoint/udp_socket.h) through WM_NTP_REPLY to the session and
// the trace.
#pragma once

#include <cstdint>
#include <span>

#include "base/packet_time.h"
#include "base/socket_address.h"

namespace pendrake {

struct ReceivedDatagram {
  SocketAddress sender;
  std::span<const std::uint8_t> bytes;  // valid only while the datagram is handled
  PacketTime arrival;                   // the kernel's receive stamp, or the clock read at the read
};

}  // namespace pendrake
