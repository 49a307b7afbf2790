#include "endpoint/udp_socket.h"

#include "endpoint/ntp_reply_message.h"

namespace pendrake {

CUDPSocket::CUDPSocket(IpFamily family) {
  m_bCreated = Create(0, SOCK_DGRAM, FD_READ, IpAddress::Any(family));
}

CUDPSocket::~CUDPSocket() {
  Close();
}

void CUDPSocket::OnReceive(int) {
  PacketTime arrival{};
  const int received = ReceiveFrom(m_buffer.data(), kBufferSize, &m_sender, 0, &arrival);
  m_nReceived = received;
  if (received > 0) {
    const ReceivedDatagram datagram{
        m_sender,
        std::span<const std::uint8_t>(m_buffer.data(), static_cast<std::size_t>(received)),
        arrival};
    // The handler may destroy this endpoint (the last reply of a session
    // does), so nothing of it may be touched once the call returns.
    SendMessageW(m_pReceiver != nullptr ? m_pReceiver : AfxGetMainWnd(), WM_NTP_REPLY, 0,
                 reinterpret_cast<LPARAM>(&datagram));
    return;
  }
  if (received < 0)
    m_nLastError = WSAGetLastError();
}

}  // namespace pendrake
