/*
 * Turns a session's evidence into a correction and at most one refusal. The else-if chain stops at
 * the first ground that holds, and each branch sets the refusal together with its sentence, so a
 * decision that allows the setting has an empty reason.
 */
#include "sntp/clock_setting.h"

#include "sntp/burst_estimate.h"

namespace pendrake {

ClockSettingDecision DecideClockSetting(const SessionEvidence& evidence, FILETIME reading) {
  ClockSettingDecision decision;
  // Comes before the tests because the last branch reads before_anchor from it.
  decision.correction = CorrectionFromOffset(reading, evidence.offset_dt);
  if (evidence.distrust) {
    decision.refusal = SettingRefusal::kServerDistrusted;
    decision.reason = DistrustText(*evidence.distrust);
  } else if (evidence.clock_stepped) {
    decision.refusal = SettingRefusal::kClockStepped;
    decision.reason = ClockSteppedText();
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
  // RowListText starts in lower case, so "rows 2 and 4" becomes "Rows 2 and 4"; DecideClockSetting
  // calls this only with a non-empty list.
  named[0] = 'R';
  return named +
         " contradict each other: no single offset fits them (a reply was wrong, or a clock "
         "jumped); measure again.";
}

}  // namespace pendrake
