// What became of a change of the clock, whichever way it was made, and why
// one was not made. The reasons are decided here in system/: by the real
// clock's guard and clock_adjtime (realtime_clock*.cpp), and by the
// clock-change route and the time service (realtime_clock_change.cpp,
// time_service.cpp) with polkit behind it.
#pragma once

#include <string>

namespace pendrake {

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

// A change that was not made (`outcome` is not set()), in one sentence.
std::string ClockRefusalText(const ClockSetOutcome& outcome);

}  // namespace pendrake
