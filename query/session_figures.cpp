/*
 * Turns the end of a run into the values its metrics report. MetricsInput first fills in what
 * holds for any run, with ResultName choosing the result word, and adds the reply's values only if
 * a reply left a header. The offset passes through MonitorOffset and has conditions of its own.
 */
#include "query/session_figures.h"

#include "base/file_time.h"
#include "system/realtime_clock.h"

namespace pendrake {

double MonitorOffset(const QuerySummary& s) {
  return s.estimate ? s.estimate->offset : s.average;
}

namespace {

// The result label: a word for each way a run ends.
const char* ResultName(RunEnd why, const QuerySummary& s) {
  // Ends that come before a session are settled here; kSignal and kSession go on to the summary.
  switch (why) {
    case RunEnd::kUsage:
      return "usage";
    case RunEnd::kNoAddress:
      return "no_address";
    case RunEnd::kTimedOut:
      return "timed_out";
    case RunEnd::kSignal:
    case RunEnd::kSession:
      break;
  }
  // Tested before s.end, so running out of time wins over whatever end the session recorded.
  if (s.timed_out)
    return "timed_out";
  switch (s.end) {
    case QueryEnd::kAnswered:
      return "answered";
    case QueryEnd::kNoReply:
      // Both cases end as kNoReply; only a non-empty send_failure tells that sending was what
      // failed.
      return s.send_failure.empty() ? "no_reply" : "send_failed";
    case QueryEnd::kUsage:
      return "usage";
    case QueryEnd::kUntrusted:
      return "untrusted";
    case QueryEnd::kClockStepped:
      return "clock_stepped";
    case QueryEnd::kOutputFailed:
      return "output_failed";
    case QueryEnd::kAuthenticationFailed:
      return "authentication_failed";
    case QueryEnd::kClockNotSet:
      return "clock_not_set";
    case QueryEnd::kNoMajority:
      return "no_majority";
    case QueryEnd::kInterrupted:
      return "interrupted";
    case QueryEnd::kTerminated:
      return "terminated";
  }
  return "";
}

}  // namespace

NtpMetricsInput MetricsInput(const QueryOptions& options, const QuerySummary& s,
                             const SessionFigures& figures, RunEnd why, const std::string& reason) {
  NtpMetricsInput input;
  input.server = options.server;
  if (s.address)
    input.address = s.address->ToText();
  // This is the time of the call, not of a request or reply.
  input.query_time = PosixSeconds(GetSystemTimeAsFileTime());
  // Without an address the count reads 0, whatever the summary holds.
  input.requests = s.address ? s.requests : 0;
  input.replies = s.replies;
  input.result = ResultName(why, s);
  input.reason = reason;
  if (options.nts)
    input.authenticated = s.authenticated;
  // The header is dereferenced below, so a count of replies alone is not enough.
  input.answered = s.replies > 0 && figures.header.has_value();
  if (input.answered) {
    input.sane = s.decision && s.decision->may_set();
    // No offset where the server says it does not know the time, or where
    // the local clock was set meanwhile: either would draw a line no clock
    // ever had.
    const bool stepped = s.decision && s.decision->refusal == SettingRefusal::kClockStepped;
    // The sign turns round: dt is positive when the local clock is ahead, so 0.25 s ahead is
    // reported as -0.25.
    if (!s.distrust && !stepped)
      input.offset = -MonitorOffset(s);
    // With no usable delay in the rows this is 0.0, not an absent value.
    input.delay = figures.MeanDelay();
    input.stratum = figures.header->stratum;
    input.leap = figures.header->leap;
    input.root_delay = figures.header->root_delay;
    input.root_dispersion = figures.header->root_dispersion;
    input.reference_id = ReferenceIdText(*figures.header);
  }
  return input;
}

}  // namespace pendrake
