// CUDPSocket: the client's one network endpoint, alive for one measurement
// session. It reads every datagram that arrives, with its sender and its
// arrival time, and hands it to its receiver (the main window unless told
// otherwise) with WM_NTP_REPLY, its LPARAM pointing to the ReceivedDatagram;
// it neither filters nor parses them.
#pragma once

#include <array>
#include <cstdint>

#include "base/socket_address.h"
#include "sntp/received_datagram.h"
#include "system/async_socket.h"
#include "system/window_message.h"

namespace pendrake {

class CUDPSocket : public CAsyncSocket {
 public:
  static constexpr int kBufferSize = 8192;

  // Creates a datagram socket of `family`, the family of the server's
  // address, on every local address of it and a port the system picks.
  // Reports nothing: the creator checks m_bCreated and, when it is 0, takes
  // the reason from WSAGetLastError before any other socket call.
  explicit CUDPSocket(IpFamily family);
  // Closes the socket, so nothing arrives for an endpoint that is gone.
  ~CUDPSocket() override;

  BOOL m_bCreated = 0;       // nonzero when the socket exists and is bound
  int m_nReceived = 0;       // the last receive: datagram length, 0, or negative on failure
  int m_nLastError = 0;      // error code of the last failed receive
  SocketAddress m_sender{};  // sender of the last datagram read
  // Told of each datagram; the main window when null. Sessions side by side
  // each hear their own endpoint.
  MessageWindow* m_pReceiver = nullptr;
  std::array<std::uint8_t, kBufferSize> m_buffer{};  // the last datagram read; longer ones are cut

 protected:
  void OnReceive(int error_code) override;
};

}  // namespace pendrake
