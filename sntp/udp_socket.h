// CUDPSocket: the client's one network endpoint, alive for one measurement
// session. It reads every datagram that arrives, with its sender and its
// arrival time, and hands it to the main window with WM_NTP_REPLY; it neither
// filters nor parses them.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/async_socket.h"

namespace pendrake {

// What WM_NTP_REPLY carries in its LPARAM: the datagram just read, valid for
// the duration of the message.
struct ReceivedDatagram {
  std::uint32_t sender_address;  // first octet in the top byte
  std::uint16_t sender_port;
  std::span<const std::uint8_t> bytes;
  PacketTime arrival;  // the kernel's receive stamp, or the clock read at the read
};

class CUDPSocket : public CAsyncSocket {
 public:
  static constexpr int kBufferSize = 8192;

  // Creates a datagram socket on every local address and a port the system
  // picks. Reports nothing: the creator checks m_bCreated and, when it is 0,
  // takes the reason from WSAGetLastError before any other socket call.
  CUDPSocket();
  // Closes the socket, so nothing arrives for an endpoint that is gone.
  ~CUDPSocket() override;

  BOOL m_bCreated = 0;     // nonzero when the socket exists and is bound
  int m_nReceived = 0;     // the last receive: datagram length, 0, or negative on failure
  int m_nLastError = 0;    // error code of the last failed receive
  sockaddr_in m_sender{};  // sender of the last datagram read
  std::array<std::uint8_t, kBufferSize> m_buffer{};  // the last datagram read; longer ones are cut

 protected:
  void OnReceive(int error_code) override;
};

}  // namespace pendrake
