#include "sntp/udp_socket.h"

#include "sntp/ntp_reply_message.h"

namespace pendrake {

CUDPSocket::CUDPSocket() {
  m_bCreated = Create(0, SOCK_DGRAM, FD_READ, nullptr);
}

CUDPSocket::~CUDPSocket() {
  Close();
}

void CUDPSocket::OnReceive(int) {
  int sender_length = sizeof m_sender;
  PacketTime arrival{};
  const int received =
      ReceiveFrom(m_buffer.data(), kBufferSize, &m_sender, &sender_length, 0, &arrival);
  m_nReceived = received;
  if (received > 0) {
    const ReceivedDatagram datagram{
        ntohl(m_sender.sin_addr.s_addr), ntohs(m_sender.sin_port),
        std::span<const std::uint8_t>(m_buffer.data(), static_cast<std::size_t>(received)),
        arrival};
    // The handler may destroy this endpoint (the last reply of a session
    // does), so nothing of it may be touched once the call returns.
    SendMessageW(AfxGetMainWnd(), WM_NTP_REPLY, 0, reinterpret_cast<LPARAM>(&datagram));
    return;
  }
  if (received < 0)
    m_nLastError = WSAGetLastError();
}

}  // namespace pendrake
