// The system's time service: systemd's timedated (org.freedesktop.timedate1 on
// the system bus), which changes the clock for a user whom polkit allows, the
// way the desktops' own date and time settings do. polkit may ask the user for
// a password first, so the answer comes later, from the event loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/clock.h"

namespace pendrake {

// The bus the service is asked on.
struct TimeServiceBus {
  std::string address;  // a D-Bus address such as "unix:path=/run/..."; empty: the system bus
};

// How long a request may wait for its answer: long enough for a user to read
// the authorisation prompt and type a password.
inline constexpr std::chrono::milliseconds kTimeServiceTimeout = std::chrono::minutes(2);

// Asks the service on `bus` to add `correction_us` microseconds to the clock
// (SetTime, relative, with interactive authorisation), so that the time spent
// at a prompt does not shift the result. `done` runs once, from the event
// loop and never before this returns, with the outcome: set when the service
// changed the clock; otherwise the refusal, from the service's D-Bus error
// (automatic time synchronisation on, authorisation refused or cancelled, the
// service or the bus not there, any other error), kNoAnswer when no answer
// came within `timeout`, or kAnotherWaiting while an earlier request still
// waits for its answer (two corrections measured against the same clock must
// not both be applied). Without a QCoreApplication there is no event loop to
// reach the bus from: then `done` runs at once with kNoTimeService.
void RequestTimeServiceChange(const TimeServiceBus& bus, std::int64_t correction_us,
                              ClockSetDone done,
                              std::chrono::milliseconds timeout = kTimeServiceTimeout);

}  // namespace pendrake
