// Running the Qt event loop from a test, so socket notifications and timers
// are delivered while the test waits for an outcome.
#pragma once

#include <chrono>
#include <functional>

namespace pendrake {

// Runs the event loop until `done` returns true or `timeout` has passed; the
// last answer of `done`. The timeout only keeps a broken test from hanging: a
// machine busy with other work may take seconds over what takes milliseconds
// when it is quiet.
bool PumpEventsUntil(const std::function<bool()>& done,
                     std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Runs the event loop for `duration`, to show that something does not happen.
void PumpEventsFor(std::chrono::milliseconds duration);

}  // namespace pendrake
