// How a terminal run ends, whatever ends it: a usage error, a name that
// gives no address, a signal, the run's deadline, or the session's own end.
// Every end writes every output the run asked for and gives the exit status:
// the rows and the summary (or the plugin's line, its notes as the long text
// after it), the reason on the standard error outside --check, and the
// metrics file, which says up 0 and why when nothing was measured, so that
// it never keeps an older run's values.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "query/ntp_check.h"
#include "query/ntp_metrics.h"
#include "query/output_lines.h"
#include "query/query_clock_set.h"
#include "query/query_options.h"
#include "query/query_report.h"
#include "query/session_figures.h"

namespace pendrake {

class RunReport {
 public:
  explicit RunReport(const QueryOptions& options);

  // A line on the standard output at once (none in --check, which prints
  // at the end); a line that cannot be written is remembered, so that
  // results lost on the way never end as a success.
  void Emit(const std::string& line);
  // Something a user should know: a line of its own in the plain form; on
  // the standard error with --json; in --check the long text after the
  // plugin's line.
  void Note(const std::string& note);
  void Trying(const SocketAddress& address);
  void Exchange(const QueryExchange& exchange);
  void Unanswered(int number);

  // Ends a run that has no session's summary: `why` says what ended it,
  // `status` the exit status outside --check.
  int EndWithout(RunEnd why, QueryEnd status, const std::string& reason);
  // Ends a run with its session's summary. With --set and --json the
  // summary waits for EndWithClockSet, so that it holds what was done.
  int EndWith(const QuerySummary& summary);
  // After EndWith gave `status`: what became of --set, as a line (plain) or
  // in the summary (JSON); a clock not set after a good session is status 7.
  int EndWithClockSet(QuerySummary summary, const QueryClockSet& clock_set, int status);

 private:
  int End(RunEnd why, const QuerySummary& summary, std::string reason);
  NtpCheckInput CheckInput(const QuerySummary& summary, const std::string& reason) const;

  const QueryOptions& options_;
  SessionFigures figures_;
  std::vector<std::string> notes_;  // --check's long text
  OutputLines out_;
  bool write_error_said_ = false;  // a failed write's reason is given once
};

// Writes `file` as a run that ended with a usage error does: up 0 and the
// reason. For a usage error found after --metrics FILE was read; why the
// file could not be written, when it could not.
std::optional<std::string> WriteUsageErrorMetrics(const std::string& file,
                                                  const std::string& server,
                                                  const std::string& reason);

}  // namespace pendrake
