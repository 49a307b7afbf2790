// The system's time service: systemd's timedated (org.freedesktop.timedate1 on
// the system bus), which changes the clock for a user whom polkit allows, the
// way the desktops' own date and time settings do. polkit may ask the user for
// a password first, so the answer comes later, from the event loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "system/realtime_clock.h"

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
// (automatic time synchronisation on, authorisation refused or cancelled or
// not answered in polkit's time, the service or the bus not there, any other
// error), or kNoAnswer when no answer came within `timeout`. Without a
// QCoreApplication there is no event loop to reach the bus from: then `done`
// runs at once with kNoTimeService.
void RequestTimeServiceChange(const TimeServiceBus& bus, std::int64_t correction_us,
                              ClockSetDone done,
                              std::chrono::milliseconds timeout = kTimeServiceTimeout);

// How long the service may take to say whether automatic synchronisation is
// on: it answers at once, once started.
inline constexpr std::chrono::milliseconds kAutomaticSyncQueryTimeout = std::chrono::seconds(5);

// Asks the service on `bus` whether the machine's automatic time
// synchronisation is on (its NTP property), and calls `answer` once: true or
// false, or none when no service answered within `timeout` (no bus, a system
// without systemd). At once when that is clear without the bus (no
// QCoreApplication, no connection), otherwise from the event loop.
void QueryAutomaticSync(const TimeServiceBus& bus, std::function<void(std::optional<bool>)> answer,
                        std::chrono::milliseconds timeout = kAutomaticSyncQueryTimeout);

}  // namespace pendrake
