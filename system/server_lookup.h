// ResolveServer (system/name_resolution.h) in a child process, so that the
// terminal mode's one thread goes on while the system's resolver works: a
// signal or the run's deadline ends the run at once, not after the
// resolver's own timeouts (seconds per server and attempt; minutes without
// a network). The child only looks up and writes the result into a pipe.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/socket_address.h"
#include "system/name_resolution.h"

namespace pendrake {

using ServerAddresses = std::variant<std::vector<SocketAddress>, ServerRefusal>;

// The trace's line for what a lookup gave (with pendrake.sntp.debug):
// "resolved SERVER: 192.0.2.1, 2001:db8::1", or its refusal.
void TraceLookup(const std::string& server, const ServerAddresses& resolved);

class ServerLookup {
 public:
  ServerLookup();
  // A child still looking up is killed and reaped.
  ~ServerLookup();
  ServerLookup(const ServerLookup&) = delete;
  ServerLookup& operator=(const ServerLookup&) = delete;

  // Starts the lookup; `done` is called once, from the event loop, with
  // what ResolveServer gives (a refusal when the child could not run).
  // The event loop (a QCoreApplication) must exist.
  void Start(std::string server, std::optional<std::uint16_t> port_option, std::uint16_t usual_port,
             std::function<void(ServerAddresses)> done);
  // Stops a lookup under way; `done` is not called.
  void Cancel();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pendrake
