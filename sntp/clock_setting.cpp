#include "sntp/clock_setting.h"

#include <string.h>

#include "sntp/burst_estimate.h"

namespace pendrake {

ClockSettingDecision DecideClockSetting(const SessionEvidence& evidence, FILETIME reading) {
  ClockSettingDecision decision;
  decision.correction = CorrectionFromOffset(reading, evidence.offset_dt);
  if (evidence.distrust) {
    decision.refusal = SettingRefusal::kServerDistrusted;
    decision.reason = DistrustText(*evidence.distrust);
  } else if (evidence.clock_stepped) {
    decision.refusal = SettingRefusal::kClockStepped;
    decision.reason = ClockRefusalText({ClockRefusal::kClockStepped});
  } else if (!evidence.contradicting_rows.empty()) {
    decision.refusal = SettingRefusal::kRowsContradict;
    decision.reason = RowsContradictText(evidence.contradicting_rows);
  } else if (decision.correction.before_anchor) {
    decision.refusal = SettingRefusal::kTargetBeforeAnchor;
    decision.reason = TargetBeforeAnchorText();
  }
  return decision;
}

std::string TargetBeforeAnchorText() {
  return "The server's time lies before 2026-06-04, earlier than this program was built; use "
         "another server.";
}

std::string RowsContradictText(const std::vector<int>& rows) {
  std::string named = RowListText(rows);
  named[0] = 'R';
  return named +
         " contradict each other: no single offset fits them (a reply was wrong, or a clock "
         "jumped); measure again.";
}

std::string ClockRefusalText(const ClockSetOutcome& outcome) {
  switch (outcome.refusal) {
    case ClockRefusal::kNone:
      break;
    case ClockRefusal::kDisabled:
      return "Setting the clock is not enabled in this process.";
    case ClockRefusal::kSystemRefused: {
      if (outcome.error == 0)
        return "The system refused to set the clock.";
      // The English text whatever the locale, like every other text here.
      const char* description = strerrordesc_np(outcome.error);
      return std::string("The system refused to set the clock: ") +
             (description != nullptr ? description : "error " + std::to_string(outcome.error)) +
             ".";
    }
    case ClockRefusal::kAutomaticSync:
      return "Automatic time synchronisation is on; turn it off with "
             "\"timedatectl set-ntp false\".";
    case ClockRefusal::kClockStepped:
      return "The clock was set by another program during the session; measure again.";
    case ClockRefusal::kNotAuthorised:
      return "Authorisation to set the clock was refused or cancelled.";
    case ClockRefusal::kAuthorisationTimedOut:
      return "The request for authorisation to set the clock was not answered in time.";
    case ClockRefusal::kNoTimeService:
      return "No time service (systemd-timedated) was found on the system bus; only root can set "
             "the clock without one.";
    case ClockRefusal::kNoAnswer:
      return "The time service did not answer within two minutes.";
    case ClockRefusal::kAnotherWaiting:
      return "Another clock correction is still waiting for its answer.";
    case ClockRefusal::kServiceFailed:
      return "The time service could not set the clock.";
  }
  return {};
}

}  // namespace pendrake
