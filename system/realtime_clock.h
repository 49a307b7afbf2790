// The system clock, read and set in the two forms of base/file_time.h.
//
// Reading and setting the clock go through one replaceable ClockSource, so tests
// run on a fake clock. The real source sets the clock only after the shipped
// program has called EnableRealClockSetting(); until then, and in every test
// binary, a request to set it is refused, whatever rights the process has.
//
// A change of the clock is an amount, made at the moment the clock is changed.
// A process with the right to change the clock makes it itself; any other asks
// the system's time service (system/time_service.h), which may ask the user
// to authorise the change. Either answer may come later, from the event loop,
// so the change is requested with a callback rather than waited for.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/file_time.h"
#include "ntp/clock_correction.h"
#include "system/clock_refusal.h"
#include "system/scoped_replacement.h"

namespace pendrake {

// Notices a step of the clock (anyone setting it) from the moment it is
// made. Sessions keep one from their start until their correction is made,
// since a correction measured against a clock that was set meanwhile is wrong.
class ClockStepWatch {
 public:
  virtual ~ClockStepWatch() = default;
  // Whether the clock has been set since this watch was made; once true, stays true.
  virtual bool Stepped() = 0;
};

// One change of the clock: an amount to add to the running clock at the
// moment it is changed, so it stays right however long the change waits (for
// a password, say), and the time the user is told.
struct ClockChange {
  std::int64_t correction_ns;  // nanoseconds to add to the clock; negative sets it back
  SYSTEMTIME target;           // UTC: the reading the amount was worked out from, plus the amount
  // A step seen by it before the change is made refuses the change; may be null.
  std::shared_ptr<ClockStepWatch> watch;
};

// Told once what became of a change of the clock.
using ClockSetDone = std::function<void(ClockSetOutcome outcome)>;

// Where the current time comes from and where a change of it goes.
class ClockSource {
 public:
  virtual ~ClockSource() = default;
  // The current UTC time.
  virtual FILETIME Now() = 0;
  // Makes `change` and calls `done` with the outcome: before returning when
  // the source can decide at once, otherwise later from the event loop. Never
  // blocks. This default, for a source that only tells the time, refuses at
  // once with kDisabled.
  virtual void ApplyChange(const ClockChange& change, ClockSetDone done);
  // A watch for steps of this source's clock. This default is the kernel's,
  // for CLOCK_REALTIME.
  virtual std::unique_ptr<ClockStepWatch> WatchSteps();
  // This source's time at an instant the kernel stamped on CLOCK_REALTIME
  // (nanoseconds since 1970-01-01), such as a datagram's arrival. This default
  // takes the stamp's age off the current reading, so that a replaced source
  // (a test's, the benchmark's) gets packet times on its own scale.
  virtual FILETIME FromRealtime(std::int64_t realtime_ns);
};

// The installed clock source: the real clock unless a ScopedClockSource is alive.
ClockSource*& ClockSourceSlot();
// Installs a clock source for the lifetime of this object.
using ScopedClockSource = ScopedReplacement<ClockSource, ClockSourceSlot>;

// Who asks the user when the time service wants authorisation: the desktop's
// own polkit agent (the dialog), or polkit's text agent on the terminal the
// program was started from (`--query --set`), started only where standard
// input is a terminal.
enum class AuthorisationPrompt { kDesktop, kTerminal };

// Lets the real clock source set the system clock. Only the program's entry
// point calls this; nothing else ever should.
void EnableRealClockSetting(AuthorisationPrompt prompt = AuthorisationPrompt::kDesktop);

// The current UTC time as a FILETIME, from the installed clock source.
FILETIME GetSystemTimeAsFileTime();

// The installed clock source's time at the CLOCK_REALTIME instant `realtime_ns`.
FILETIME RealtimeToFileTime(std::int64_t realtime_ns);

// A watch for steps of the installed clock source's clock, from now on.
std::unique_ptr<ClockStepWatch> WatchClockSteps();

// Makes `change` through the installed clock source and calls `done` once with
// the outcome, at once or later from the event loop; never blocks. The real
// source, once enabled, takes the way of system/realtime_clock_change.h: itself when
// the process may set the clock, the system's time service otherwise. Before
// EnableRealClockSetting() the real source refuses with kDisabled.
void SetSystemTime(const ClockChange& change, ClockSetDone done);

// Whether this process may set the clock itself: CAP_SYS_TIME in its
// effective capabilities (which root has unless it was dropped).
bool ProcessMayChangeClock();

}  // namespace pendrake
