// Stands in for the main dialog where the UDP endpoint is concerned: it is the
// main window while it lives, owns the endpoint as the dialog does, and records
// every WM_NTP_REPLY with a copy of what the endpoint held at that moment. Like
// the dialog after the last reply of a session, it can release the endpoint
// from inside the reply.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "endpoint/ntp_reply_message.h"
#include "endpoint/udp_socket.h"
#include "system/window_message.h"

namespace pendrake {

class FakeMainWindow final : public MessageWindow {
 public:
  struct Message {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  };
  // The endpoint's members when a reply was forwarded, and what the message
  // itself carried.
  struct Reply {
    int received;
    SocketAddress sender;
    std::vector<std::uint8_t> bytes;  // the first `received` bytes of the buffer
    ReceivedDatagram datagram;        // its bytes point into the endpoint's buffer
  };

  FakeMainWindow() { AfxSetMainWnd(this); }
  ~FakeMainWindow() override { AfxSetMainWnd(nullptr); }
  FakeMainWindow(const FakeMainWindow&) = delete;
  FakeMainWindow& operator=(const FakeMainWindow&) = delete;

  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
    messages.push_back({message, wParam, lParam});
    if (message != WM_NTP_REPLY || socket == nullptr)
      return 0;
    const int n = socket->m_nReceived;
    replies.push_back({n, socket->m_sender,
                       std::vector<std::uint8_t>(socket->m_buffer.begin(),
                                                 socket->m_buffer.begin() + (n > 0 ? n : 0)),
                       *reinterpret_cast<const ReceivedDatagram*>(lParam)});
    if (on_reply)
      on_reply();
    return 0;
  }

  // The endpoint, owned as the dialog's m_pSocket is.
  std::unique_ptr<CUDPSocket> socket;
  // Runs inside each WM_NTP_REPLY after it was recorded, e.g. to release the endpoint.
  std::function<void()> on_reply;

  std::vector<Message> messages;
  std::vector<Reply> replies;
};

}  // namespace pendrake
