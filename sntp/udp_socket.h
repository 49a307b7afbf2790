// CUDPSocket: the client's one network endpoint, alive for one measurement
// session. It reads every datagram that arrives into its own members and tells
// the main window with WM_NTP_REPLY; it neither filters nor parses them.
#pragma once

#include <array>
#include <cstdint>

#include "platform/async_socket.h"

class CUDPSocket : public CAsyncSocket {
 public:
  static constexpr int kBufferSize = 8192;

  // Creates a datagram socket on every local address and a port the system
  // picks. Reports nothing: the creator checks m_bCreated and, when it is 0,
  // takes the reason from WSAGetLastError before any other socket call.
  CUDPSocket();
  // Closes the socket, so nothing arrives for an endpoint that is gone.
  ~CUDPSocket() override;

  // Read directly by the dialog.
  BOOL m_bCreated = 0;     // nonzero when the socket exists and is bound
  int m_nReceived = 0;     // the last receive: datagram length, 0, or negative on failure
  int m_nLastError = 0;    // error code of the last failed receive
  SOCKADDR_IN m_sender{};  // sender of the last datagram read
  std::array<std::uint8_t, kBufferSize> m_buffer{};  // the last datagram read; longer ones are cut

 protected:
  void OnReceive(int error_code) override;
};
