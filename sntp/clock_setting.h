// Whether a measured session may set the clock, by how much, and if not, why
// not in one sentence a user can act on. The dialog's Auto Sync and the
// terminal mode decide here, so both refuse for the same reasons in the same
// order; only how the change is then made (system/realtime_clock.h) and how
// the answer is shown differ.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/file_time.h"
#include "ntp/clock_correction.h"
#include "sntp/reply_trust.h"

namespace pendrake {

// What a session measured, as far as setting the clock from it goes.
struct SessionEvidence {
  double offset_dt;  // seconds, local minus server: what the clock is to be moved back by
  std::optional<ReplyDistrust>
      distrust;  // the first reply that said its server does not know the time
  // The clock was set by anyone else during the session: a reading ran back
  // (a T4 before its T1, a T1 before the previous one) or the kernel saw a step.
  bool clock_stepped = false;
  // Rows (numbered from 1) that no single offset fits (sntp/burst_estimate.h):
  // a step, a wild reply or a server whose time jumped. Empty when they agree.
  std::vector<int> contradicting_rows = {};
};

// Why the clock is kept, checked in this order: the first one a user can act on.
enum class SettingRefusal {
  kNone,                // the clock may be set by `correction`
  kServerDistrusted,    // a reply said its server does not know the time
  kClockStepped,        // the clock was set during the session
  kRowsContradict,      // no single offset fits the rows
  kTargetBeforeAnchor,  // the corrected time would lie before the NtpAnchor
};

struct ClockSettingDecision {
  ClockCorrection correction;  // always worked out: a refusal's message names its target too
  SettingRefusal refusal = SettingRefusal::kNone;
  std::string reason;  // the refusal's sentence; empty when the clock may be set

  bool may_set() const { return refusal == SettingRefusal::kNone; }
};

// The decision for `evidence` against the clock reading `reading`. A server
// that said it does not know the time must not move the clock, however
// ordinary its rows look; a measurement against a clock that was set
// meanwhile is wrong; no clock is set earlier than the day this program was
// built.
ClockSettingDecision DecideClockSetting(const SessionEvidence& evidence, FILETIME reading);

// The corrected time would lie before the NtpAnchor.
std::string TargetBeforeAnchorText();

// "Rows 2 and 4 contradict each other: ...", naming `rows` (from 1).
std::string RowsContradictText(const std::vector<int>& rows);

}  // namespace pendrake
