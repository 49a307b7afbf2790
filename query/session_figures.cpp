#include "query/session_figures.h"

#include "base/file_time.h"
#include "system/realtime_clock.h"

namespace pendrake {

double MonitorOffset(const QuerySummary& s) {
  return s.estimate ? s.estimate->offset : s.average;
}

bool MeasuredForMonitors(const QuerySummary& s) {
  return s.replies > 0 && (s.end == QueryEnd::kAnswered || s.end == QueryEnd::kUntrusted);
}

NtpMetricsInput MetricsInput(const QueryOptions& options, const QuerySummary& s,
                             const SessionFigures& figures) {
  NtpMetricsInput input;
  input.server = options.server;
  if (s.address)
    input.address = s.address->ToText();
  const FILETIME now = GetSystemTimeAsFileTime();
  input.query_time = PosixSeconds(now);
  input.answered = MeasuredForMonitors(s) && figures.header.has_value();
  if (input.answered) {
    input.offset = -MonitorOffset(s);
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
