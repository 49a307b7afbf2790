// Running the Qt event loop from the benchmark's own code, so that ticks and
// datagrams go on being handled while it waits.
#pragma once

#include <chrono>
#include <functional>

namespace pendrake {

// Runs the event loop until `done` returns true or `timeout` has passed; the
// last answer of `done`.
bool PumpEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

}  // namespace pendrake
