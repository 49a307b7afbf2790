// What the monitoring outputs take from a session beside its summary: the
// rows' delays and dt, and the last reply's header; and what they make of it.
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "query/ntp_metrics.h"
#include "query/query_options.h"
#include "query/query_report.h"
#include "sntp/ntp_packet.h"

namespace pendrake {

struct SessionFigures {
  std::vector<double>
      delays;  // the rows' Delay, seconds; a row whose reply came before its request left has none
  std::vector<double> dts;
  std::optional<NtpHeader> header;

  void Add(const QueryExchange& exchange) {
    const ResultRow& row = exchange.outcome.row;
    if (row.delay >= 0)
      delays.push_back(row.delay);
    dts.push_back(row.dt);
    if (exchange.outcome.header)
      header = exchange.outcome.header;
  }
  double MeanDelay() const {
    double sum = 0;
    for (const double d : delays)
      sum += d;
    return delays.empty() ? 0.0 : sum / static_cast<double>(delays.size());
  }
  // The spread of the rows' dt about their mean (root mean square); none
  // from a single row.
  std::optional<double> Jitter() const {
    if (dts.size() < 2)
      return std::nullopt;
    double mean = 0;
    for (const double dt : dts)
      mean += dt;
    mean /= static_cast<double>(dts.size());
    double squares = 0;
    for (const double dt : dts)
      squares += (dt - mean) * (dt - mean);
    return std::sqrt(squares / static_cast<double>(dts.size()));
  }
};

// How a run ended, for the metrics file's result label.
enum class RunEnd {
  kSession,    // the session ended: its summary says how
  kUsage,      // the command line is wrong
  kNoAddress,  // SERVER gave no address to ask (no such name, no network, all refused)
  kSignal,     // SIGINT or SIGTERM before a session started
  kTimedOut,   // the run's time (--timeout) ran out before a session started
};

// The session's dt for the monitors: the best estimate the rows allow.
double MonitorOffset(const QuerySummary& s);

// The metrics of a run that ended as `why` says, with `reason` (empty when
// there is nothing to say): up, k of N answered, sanity and the result
// always; the reply's values when one came, the offset only from a server
// that knows the time and against a clock no one set meanwhile.
NtpMetricsInput MetricsInput(const QueryOptions& options, const QuerySummary& s,
                             const SessionFigures& figures, RunEnd why = RunEnd::kSession,
                             const std::string& reason = {});

}  // namespace pendrake
