/*
 * Tries random bits, then allocation, then the socket, and returns at the first failure with no
 * endpoint.
 */
#include "endpoint/session_endpoint.h"

#include <new>

#include "system/random_bytes.h"

namespace pendrake {

OpenedEndpoint OpenSessionEndpoint(IpFamily family) {
  // The value drawn is discarded; it only shows that the system can supply one.
  if (!RandomBits64())
    return {EndpointOpening::kNoRandomBits, nullptr};
  std::unique_ptr<CUDPSocket> endpoint(new (std::nothrow) CUDPSocket(family));
  if (endpoint == nullptr)
    return {EndpointOpening::kNoMemory, nullptr};
  if (!endpoint->m_bCreated) {
    const int error = WSAGetLastError();  // before any other socket call
    return {EndpointOpening::kNotCreated, nullptr, error};
  }
  return {EndpointOpening::kOpened, std::move(endpoint)};
}

}  // namespace pendrake
