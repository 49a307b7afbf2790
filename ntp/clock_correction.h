// The change a session makes to the clock: minus its measured clock
// difference, as an amount, and the time it names to the user; and what
// became of a change, whichever way it was made.
#pragma once

#include <cstdint>

#include "base/file_time.h"

namespace pendrake {

struct ClockCorrection {
  std::int64_t correction_ns;  // nanoseconds to add to the clock: minus the offset
  FILETIME target;             // the reading plus the correction, to 100 ns
  // The target lies before the NtpAnchor. No clock is set earlier than the
  // day this program was built: a server that says so is wrong.
  bool before_anchor;
};

// The correction for a session whose measured clock difference (local minus
// server; the dialog's average) is `offset_dt` seconds, against the clock
// reading `reading`, in any year. A target before 1601 (no server within 68
// years of a working clock gives one) is held at file time 0, which lies
// before the anchor as well.
ClockCorrection CorrectionFromOffset(FILETIME reading, double offset_dt);

// Why a change of the clock was not made.
enum class ClockRefusal {
  kNone,                   // the clock was changed
  kDisabled,               // the real clock before EnableRealClockSetting()
  kSystemRefused,          // clock_adjtime failed; the outcome's error is its errno (0: not known)
  kClockStepped,           // the clock was set by someone else since the measurement began
  kAutomaticSync,          // automatic time synchronisation is on (timedated's NTP property)
  kNotAuthorised,          // the time service: authorisation refused, or the prompt cancelled
  kAuthorisationTimedOut,  // the time service: polkit's prompt was not answered in its time
  kNoTimeService,          // no time service on the system bus, or no system bus
  kNoAnswer,               // the time service did not answer in time
  kAnotherWaiting,         // an earlier change still waits for its answer
  kServiceFailed,          // the time service answered with any other error
};

// Which way a change of the clock took.
enum class ClockRoute {
  kNotChosen,    // refused before a way was chosen (a step seen, another change waiting)
  kItself,       // the process stepped the clock itself (clock_adjtime)
  kTimeService,  // the system's time service was asked (systemd-timedated)
};

// What became of one change of the clock.
struct ClockSetOutcome {
  ClockRefusal refusal = ClockRefusal::kNone;
  int error = 0;  // kSystemRefused: errno of clock_adjtime
  ClockRoute route = ClockRoute::kNotChosen;

  bool set() const { return refusal == ClockRefusal::kNone; }
  friend bool operator==(const ClockSetOutcome&, const ClockSetOutcome&) = default;
};

}  // namespace pendrake
