/*
 * Decides whether a finished query may set the local clock and, if so, asks for the change.
 * SetClockFromSummary serves a single server's session and SetClockFromAgreement several servers;
 * each looks for a reason against it, and only an empty reason leads on to Change. On a refusal
 * done is called directly, otherwise from SetSystemTime's callback.
 */
#include "query/query_clock_set.h"

#include <utility>

#include "sntp/clock_setting.h"

namespace pendrake {

namespace {

// Asked for authenticated time, never plain time in its place.
constexpr const char* kNotAuthenticated =
    "the time is not authenticated; with --nts the clock is set only from authenticated replies";

}  // namespace

// Gives the first reason that applies, or an empty text when none does. The decision is tested
// first because later steps dereference it; missing authentication is named before the decision's
// own reason.
std::string ClockSetRefusal(const QueryOptions& options, const QuerySummary& summary) {
  if (!summary.decision)
    return "no reply to set the clock from";
  if (options.nts && !summary.authenticated)
    return kNotAuthenticated;
  if (!summary.decision->may_set())
    return summary.decision->reason;
  if (summary.end != QueryEnd::kAnswered)
    return "the clock is set only from a session whose every request was answered";
  return {};
}

std::string UnauthenticatedSetWarning() {
  return "warning: the server's time is not authenticated; anyone on the way to it could "
         "move this clock";
}

namespace {

// The change itself, once nothing here refuses it.
void Change(const QueryOptions& options, QueryClockSet result,
            std::shared_ptr<ClockStepWatch> watch,
            const std::function<void(const std::string&)>& warn,
            std::function<void(const QueryClockSet&)> done) {
  if (!options.nts)
    warn(UnauthenticatedSetWarning());
  // The correction is dereferenced untested, so a caller must have filled it. SYSTEMTIME holds
  // whole milliseconds; the finer correction travels beside it in nanoseconds.
  SYSTEMTIME target{};
  FileTimeToSystemTime(result.correction->target, &target);
  SetSystemTime(ClockChange{result.correction->correction_ns, target, std::move(watch)},
                [result, done = std::move(done)](ClockSetOutcome outcome) mutable {
                  // The callback works on its own copy of the result, and the reason stays empty
                  // when the clock was set.
                  result.set = outcome.set();
                  result.route = outcome.route;
                  if (!outcome.set())
                    result.reason = ClockRefusalText(outcome);
                  done(result);
                });
}

}  // namespace

void SetClockFromSummary(const QueryOptions& options, const QuerySummary& summary, int status,
                         std::shared_ptr<ClockStepWatch> watch,
                         const std::function<void(const std::string&)>& warn,
                         std::function<void(const QueryClockSet&)> done) {
  QueryClockSet result;
  // Copied before the checks, so that a refused result still carries the correction.
  if (summary.decision)
    result.correction = summary.decision->correction;
  result.reason = ClockSetRefusal(options, summary);
  // The status comes last, so a more specific reason is not hidden by it.
  if (result.reason.empty() && status != 0)
    result.reason = "the clock is set only after a session that ends with status 0";
  if (!result.reason.empty()) {
    done(result);
    return;
  }
  Change(options, std::move(result), std::move(watch), warn, std::move(done));
}

void SetClockFromAgreement(const QueryOptions& options, const AgreementVerdict& verdict, int status,
                           std::shared_ptr<ClockStepWatch> watch,
                           const std::function<void(const std::string&)>& warn,
                           std::function<void(const QueryClockSet&)> done) {
  QueryClockSet result;
  // Both are required, as the branch below dereferences the decision; without them the result
  // carries no correction.
  if (!verdict.combined || !verdict.decision) {
    result.reason = "no majority of the servers agrees; the clock is set only from one";
  } else {
    result.correction = verdict.decision->correction;
    if (options.nts && !verdict.AgreeingAuthenticated())
      result.reason = kNotAuthenticated;
    else if (!verdict.decision->may_set())
      result.reason = verdict.decision->reason;
    else if (status != 0)
      result.reason = "the clock is set only after a run that ends with status 0";
  }
  if (!result.reason.empty()) {
    done(result);
    return;
  }
  Change(options, std::move(result), std::move(watch), warn, std::move(done));
}

}  // namespace pendrake
