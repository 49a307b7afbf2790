// A session's network through its endpoint: random bits for each request's
// origin bits, the request sent whole or not at all, and the kernel's stamp of its
// leaving. The dialog and the terminal mode both run their sessions on it.
#pragma once

#include "endpoint/udp_socket.h"
#include "sntp/measurement_session.h"

namespace pendrake {

class EndpointTransport final : public SessionTransport {
 public:
  // `endpoint` is the owner's pointer to the running session's endpoint; the
  // endpoint may come and go with the sessions, and sends need one.
  explicit EndpointTransport(CUDPSocket* const& endpoint) : endpoint_(endpoint) {}

  // None when the system gives no random bits: nothing may be sent then.
  std::optional<NtpTimestamp> NewRequestOrigin() override;
  bool Send(std::span<const std::uint8_t> request, const SocketAddress& server) override;
  std::optional<FILETIME> LastSendTime() override;

  // Why the last request did not go out: the socket's errno, or 0 when no
  // random bits could be drawn for it (or no endpoint was there to send it).
  int last_send_error() const { return last_send_error_; }

 private:
  CUDPSocket* const& endpoint_;
  int last_send_error_ = 0;
};

}  // namespace pendrake
