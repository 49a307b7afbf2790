// --set from the terminal: the clock moved by the estimate the session
// printed, the dialog's way (system/realtime_clock.h: the process itself
// where it may, the time service and polkit otherwise), and only after a
// session that ends with status 0.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "query/query_options.h"
#include "query/query_report.h"
#include "query/server_agreement.h"
#include "system/realtime_clock.h"

namespace pendrake {

// Why the replies that `summary` sums up may not set the clock under
// `options`; empty when they may. Every condition on the replies themselves
// is decided here and nowhere else.
std::string ClockSetRefusal(const QueryOptions& options, const QuerySummary& summary);

// The one line of warning on the standard error before the clock is set
// from time that no one authenticated.
std::string UnauthenticatedSetWarning();

// Sets the clock from `summary`, whose session ends with `status` as things
// stand (its metrics and output written), and calls `done` once with what
// became of it: at once when it is refused here, otherwise from the event
// loop when the answer comes. A status other than 0 or a refusal by
// ClockSetRefusal sets nothing; otherwise `warn` is given the warning, and
// the change, minus the summary's estimate from its end reading, goes to the
// installed clock source with the session's `watch`, which refuses it if
// the clock was set meanwhile.
void SetClockFromSummary(const QueryOptions& options, const QuerySummary& summary, int status,
                         std::shared_ptr<ClockStepWatch> watch,
                         const std::function<void(const std::string&)>& warn,
                         std::function<void(const QueryClockSet&)> done);

// Several servers: the clock moved by minus the combined offset of the
// majority that agrees, by the run's own decision (`verdict.decision`), only
// when the run ends with `status` 0 and, with --nts, every server that
// agrees was authenticated; otherwise as SetClockFromSummary.
void SetClockFromAgreement(const QueryOptions& options, const AgreementVerdict& verdict, int status,
                           std::shared_ptr<ClockStepWatch> watch,
                           const std::function<void(const std::string&)>& warn,
                           std::function<void(const QueryClockSet&)> done);

}  // namespace pendrake
