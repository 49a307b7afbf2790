// The system's time service: systemd's timedated (org.freedesktop.timedate1 on
// the system bus), which changes the clock for a user whom polkit allows, the
// way the desktops' own date and time settings do. polkit may ask the user for
// a password first, so the answer comes later, from the event loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/clock.h"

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
// loop and never before this returns: true when the service changed the
// clock; false when the bus or the service is not there, the service refuses
// (automatic time synchronisation on, authorisation refused or cancelled, any
// other error), no answer came within `timeout`, or an earlier request is
// still waiting for its answer (two corrections measured against the same
// clock must not both be applied). Without a QCoreApplication there is no
// event loop to answer from: then `done(false)` runs at once.
void RequestTimeServiceChange(const TimeServiceBus& bus, std::int64_t correction_us,
                              ClockSetDone done,
                              std::chrono::milliseconds timeout = kTimeServiceTimeout);
