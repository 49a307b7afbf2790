/*
 * Gives a session its origin bits, its sends and their transmit stamps, keeping the latest
 * failure's error code for last_send_error().
 */
#include "endpoint/endpoint_transport.h"

#include "system/random_bytes.h"

namespace pendrake {

std::optional<NtpTimestamp> EndpointTransport::NewRequestOrigin() {
  const std::optional<std::uint64_t> bits = RandomBits64();
  if (!bits) {
    // Clears the errno of an earlier send, which would otherwise pass for the reason now.
    last_send_error_ = 0;
    return std::nullopt;
  }
  return NtpTimestamp::FromValue(*bits);
}

bool EndpointTransport::Send(std::span<const std::uint8_t> request, const SocketAddress& server) {
  const int length = static_cast<int>(request.size());
  last_send_error_ = 0;
  if (endpoint_ == nullptr)
    return false;
  const int sent = endpoint_->SendTo(request.data(), length, server, 0);
  if (sent == SOCKET_ERROR)
    last_send_error_ = WSAGetLastError();
  // A short send also counts as failure, with last_send_error_ left at 0.
  return sent == length;
}

std::optional<FILETIME> EndpointTransport::LastSendTime() {
  if (endpoint_ == nullptr)
    return std::nullopt;
  return endpoint_->TransmitStampOfLastSend();
}

}  // namespace pendrake
