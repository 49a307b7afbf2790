// Opening the endpoint a session runs on, with the checks every session makes
// first: the dialog's Request and the terminal mode's next address alike. Each
// caller tells its user why in its own words.
#pragma once

#include <memory>

#include "base/socket_address.h"
#include "endpoint/udp_socket.h"

namespace pendrake {

enum class EndpointOpening {
  kOpened,
  // The system gives no random bits: no request may go out, since a guessable
  // one would let a forger set the clock.
  kNoRandomBits,
  kNoMemory,    // the endpoint could not be allocated
  kNotCreated,  // the socket could not be made; `error` says why
};

struct OpenedEndpoint {
  EndpointOpening result;
  std::unique_ptr<CUDPSocket> endpoint;  // kOpened only
  int error = 0;                         // kNotCreated: the socket error (an errno)
};

// A session endpoint for servers of `family`.
OpenedEndpoint OpenSessionEndpoint(IpFamily family);

}  // namespace pendrake
