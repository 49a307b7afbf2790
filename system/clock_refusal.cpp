/*
 * Turns the reason a clock change was not made into one finished English sentence. The refusal
 * alone picks the sentence, except that a refusal by the system also uses the errno; the route
 * plays no part.
 */
#include "system/clock_refusal.h"

#include <string.h>

#include "ntp/clock_correction.h"

namespace pendrake {

std::string ClockRefusalText(const ClockSetOutcome& outcome) {
  // There is no default label, so a compiler that warns about unhandled enumerators points here
  // when ClockRefusal gains one.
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
      // strerrordesc_np gives null for a number it does not know, and the number is printed
      // instead: EPERM reads "Operation not permitted", an unknown 9999 reads "error 9999".
      return std::string("The system refused to set the clock: ") +
             (description != nullptr ? description : "error " + std::to_string(outcome.error)) +
             ".";
    }
    case ClockRefusal::kAutomaticSync:
      return "Automatic time synchronisation is on; turn it off with "
             "\"timedatectl set-ntp false\".";
    case ClockRefusal::kClockStepped:
      return ClockSteppedText();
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
  // Reached for kNone, a change that was made: the text is empty.
  return {};
}

}  // namespace pendrake
