// The smallest NTP client there is: one blocking UDP socket, the clock read
// just before the send and just after the receive returns. What it measures is
// the physical limit of one exchange on this machine.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "bench/exchange.h"

namespace pendrake {

// One exchange with `address`:123, evaluated as Pendrake evaluates a reply:
// delay = T4 - T1 (the server's holding time included), dt = (T1 + T4)/2 -
// (T2 + T3)/2. None when no matching reply came within `wait`.
std::optional<Exchange> ProbeOnce(const std::string& address, std::chrono::milliseconds wait);

}  // namespace pendrake
