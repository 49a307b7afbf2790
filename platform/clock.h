// The system clock, read and set in the two forms of platform/file_time.h.
//
// Reading and setting the clock go through one replaceable ClockSource, so tests
// run on a fake clock. The real source sets the clock only after the shipped
// program has called EnableRealClockSetting(); until then, and in every test
// binary, a request to set it is refused, whatever rights the process has.
//
// A process with the right to change the clock sets it itself. Any other asks
// the system's time service (platform/time_service.h), which may ask the user
// to authorise the change; that answer comes later, from the event loop, so
// the change is requested with a callback rather than waited for.
#pragma once

#include <time.h>

#include <cstdint>
#include <functional>

#include "platform/file_time.h"
#include "platform/scoped_replacement.h"

namespace pendrake {

// One change of the clock, in both forms a setter may need: the time to set,
// and the same change as an amount to add to the running clock. The amount
// stays right however long the change waits (for a password, say); the
// target is what the user is told.
struct ClockChange {
  SYSTEMTIME target;           // UTC, as read just before the change was asked for
  std::int64_t correction_us;  // microseconds to add to the clock; negative sets it back
};

// Why a change of the clock was not made.
enum class ClockRefusal {
  kNone,            // the clock was changed
  kDisabled,        // the real clock before EnableRealClockSetting()
  kSystemRefused,   // clock_settime failed; the outcome's error is its errno (0: not known)
  kAutomaticSync,   // the time service: automatic time synchronisation is on
  kNotAuthorised,   // the time service: authorisation refused, or the prompt cancelled
  kNoTimeService,   // no time service on the system bus, or no system bus
  kNoAnswer,        // the time service did not answer in time
  kAnotherWaiting,  // an earlier change still waits for the time service's answer
  kServiceFailed,   // the time service answered with any other error
};

// What became of one change of the clock.
struct ClockSetOutcome {
  ClockRefusal refusal = ClockRefusal::kNone;
  int error = 0;  // kSystemRefused: errno of clock_settime

  bool set() const { return refusal == ClockRefusal::kNone; }
  friend bool operator==(const ClockSetOutcome&, const ClockSetOutcome&) = default;
};

// Told once what became of a change of the clock.
using ClockSetDone = std::function<void(ClockSetOutcome outcome)>;

// Where the current time comes from and where a new time goes.
class ClockSource {
 public:
  virtual ~ClockSource() = default;
  // The current UTC time.
  virtual FILETIME Now() = 0;
  // Sets the clock to `utc`; false when it was not set.
  virtual bool Set(const SYSTEMTIME& utc) = 0;
  // Makes `change` and calls `done` with the outcome: before returning when
  // the source can decide at once, otherwise later from the event loop. Never
  // blocks. This default sets the target at once through Set, which gives no
  // reason for a refusal.
  virtual void ApplyChange(const ClockChange& change, ClockSetDone done) {
    done(Set(change.target) ? ClockSetOutcome{} : ClockSetOutcome{ClockRefusal::kSystemRefused});
  }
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

// Lets the real clock source set the system clock. Only the program's entry
// point calls this; nothing else ever should.
void EnableRealClockSetting();

// The current UTC time as a FILETIME, from the installed clock source.
FILETIME GetSystemTimeAsFileTime();

// The installed clock source's time at the CLOCK_REALTIME instant `realtime_ns`.
FILETIME RealtimeToFileTime(std::int64_t realtime_ns);

// Sets the system clock through the installed clock source; nonzero on success.
// Fails without the right to change the clock, and always fails before
// EnableRealClockSetting() when the real source is installed.
bool SetSystemTime(const SYSTEMTIME& utc);

// Makes `change` through the installed clock source and calls `done` once with
// the outcome, at once or later from the event loop; never blocks. The real
// source, once enabled, sets the clock itself when the process may
// (ProcessMayChangeClock), and otherwise asks the system's time service on
// the system bus to move it by `change.correction_us`, letting the desktop ask
// for authorisation. Every refusal on the way changes nothing and says why;
// before EnableRealClockSetting() the real source refuses with kDisabled.
void SetSystemTime(const ClockChange& change, ClockSetDone done);

// The call that sets CLOCK_REALTIME: clock_settime for the real clock source,
// a recorder in tests.
using RealtimeSetter = int (*)(clockid_t, const timespec*);

// Sets CLOCK_REALTIME to `utc` through `settime`. A refusal carries the errno
// read right after the call (EINVAL, without a call, for a `utc` that is no
// valid time). Only the real clock source passes clock_settime itself, behind
// its guard; tests pass a recorder, so that the failure path runs without
// touching the machine's clock.
ClockSetOutcome SetRealtimeClock(const SYSTEMTIME& utc, RealtimeSetter settime);

// Whether this process may set the clock itself: CAP_SYS_TIME in its
// effective capabilities (which root has unless it was dropped).
bool ProcessMayChangeClock();

}  // namespace pendrake
