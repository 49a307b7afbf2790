#include "query/run_report.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <iostream>

#include "system/atomic_file.h"
#include "system/realtime_clock.h"

namespace pendrake {

namespace {

constexpr const char* kCommand = "pendrake";

// The session's dt for the monitors: the best estimate the rows allow.
double Offset(const QuerySummary& s) {
  return s.estimate ? s.estimate->offset : s.average;
}

double UnixTimeNow() {
  const FILETIME now = GetSystemTimeAsFileTime();
  return (static_cast<double>(FileTimeValue(now)) - 116'444'736'000'000'000.0) / 1e7;
}

// The result label: a word for each way a run ends.
const char* ResultName(RunEnd why, const QuerySummary& s) {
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
  if (s.timed_out)
    return "timed_out";
  switch (s.end) {
    case QueryEnd::kAnswered:
      return "answered";
    case QueryEnd::kNoReply:
      return s.send_failure.empty() ? "no_reply" : "send_failed";
    case QueryEnd::kUsage:
      return "usage";
    case QueryEnd::kUntrusted:
      return "untrusted";
    case QueryEnd::kClockStepped:
      return "clock_stepped";
    case QueryEnd::kOutputFailed:
      return "output_failed";
    case QueryEnd::kInterrupted:
      return "interrupted";
    case QueryEnd::kTerminated:
      return "terminated";
  }
  return "";
}

}  // namespace

void SessionFigures::Add(const QueryExchange& exchange) {
  const ResultRow& row = exchange.outcome.row;
  if (row.delay >= 0)
    delays.push_back(row.delay);
  dts.push_back(row.dt);
  if (exchange.outcome.header)
    header = exchange.outcome.header;
}

double SessionFigures::MeanDelay() const {
  double sum = 0;
  for (const double d : delays)
    sum += d;
  return delays.empty() ? 0.0 : sum / static_cast<double>(delays.size());
}

std::optional<double> SessionFigures::Jitter() const {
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

RunReport::RunReport(const QueryOptions& options) : options_(options) {}

void RunReport::Emit(const std::string& line) {
  errno = 0;
  std::cout << line << '\n' << std::flush;
  if (!std::cout && write_error_ < 0)
    write_error_ = errno;
}

void RunReport::Note(const std::string& note) {
  // Beside the rows in the plain form, so that the standard error holds one
  // line, the reason, and a timer's journal nothing on success; JSON's
  // standard output holds JSON alone.
  if (options_.check_mode)
    notes_.push_back(note);
  else if (!options_.json)
    Emit(note);
  else
    std::cerr << kCommand << ": " << note << "\n";
}

void RunReport::Trying(const SocketAddress& address) {
  if (!options_.check_mode && !options_.json)
    Emit("server " + options_.server + ", address " + address.ToText());
}

void RunReport::Exchange(const QueryExchange& exchange) {
  figures_.Add(exchange);
  if (!options_.check_mode)
    Emit(options_.json ? JsonExchangeLine(exchange) : PlainExchangeLine(exchange));
}

void RunReport::Unanswered(int number) {
  const std::string text = "no reply to request " + std::to_string(number) + " within " +
                           std::to_string(options_.period) + " s; the session goes on";
  if (options_.check_mode)
    notes_.push_back(text);
  else if (!options_.json)
    Emit(text);
}

NtpMetricsInput RunReport::MetricsInput(RunEnd why, const QuerySummary& s,
                                        const std::string& reason) const {
  NtpMetricsInput input;
  input.server = options_.server;
  if (s.address)
    input.address = s.address->ToText();
  input.query_time = UnixTimeNow();
  input.requests = s.address ? s.requests : 0;
  input.replies = s.replies;
  input.result = ResultName(why, s);
  input.reason = reason;
  input.answered = s.replies > 0 && figures_.header.has_value();
  if (input.answered) {
    input.sane = s.decision && s.decision->may_set();
    // No offset where the server says it does not know the time, or where
    // the local clock was set meanwhile: either would draw a line no clock
    // ever had.
    const bool stepped = s.decision && s.decision->refusal == SettingRefusal::kClockStepped;
    if (!s.distrust && !stepped)
      input.offset = -Offset(s);
    input.delay = figures_.MeanDelay();
    input.stratum = figures_.header->stratum;
    input.leap = figures_.header->leap;
    input.root_delay = figures_.header->root_delay;
    input.root_dispersion = figures_.header->root_dispersion;
    input.reference_id = ReferenceIdText(*figures_.header);
  }
  return input;
}

NtpCheckInput RunReport::CheckInput(const QuerySummary& s, const std::string& reason) const {
  NtpCheckInput input;
  input.answered = s.replies > 0 && figures_.header.has_value();
  input.reason = reason;
  input.requests = s.address ? s.requests : 0;
  input.replies = s.replies;
  if (s.timed_out)
    input.timed_out_after = options_.timeout.value_or(0);
  if (input.answered) {
    input.offset = -Offset(s);
    input.delay = figures_.MeanDelay();
    input.stratum = figures_.header->stratum;
    input.leap = figures_.header->leap;
    input.zero_timestamp = s.distrust && s.distrust->reason == DistrustReason::kNoTime;
    input.jitter = figures_.Jitter();
  }
  return input;
}

int RunReport::EndWithout(RunEnd why, QueryEnd status, const std::string& reason) {
  QuerySummary summary;
  summary.server = options_.server;
  summary.requests = options_.requests;
  summary.end = status;
  summary.timed_out = why == RunEnd::kTimedOut;
  return End(why, summary, reason);
}

int RunReport::EndWith(const QuerySummary& summary) {
  return End(RunEnd::kSession, summary, QueryEndReason(summary, options_.period));
}

int RunReport::End(RunEnd why, const QuerySummary& s, std::string reason) {
  int status = static_cast<int>(s.end);
  std::optional<PluginResult> check;
  if (options_.check_mode) {
    // A measurement against a clock that was set meanwhile, or one cut
    // short, says nothing about the offset either way; nor does a run that
    // never had a session, unless its time ran out, which the peer reports
    // as its own state.
    const bool timed_out = s.timed_out;
    if (!timed_out && (why != RunEnd::kSession || s.end == QueryEnd::kClockStepped ||
                       s.end == QueryEnd::kInterrupted || s.end == QueryEnd::kTerminated))
      check = NtpCheckFailure(reason);
    else
      check = NtpCheckResult(CheckInput(s, reason), options_.check);
  }
  // The metrics file first: the line on the standard output may then say
  // that it could not be written.
  if (options_.metrics_file) {
    if (const std::optional<FileWriteFailure> failure = WriteFileAtomically(
            *options_.metrics_file, NtpMetricsText(MetricsInput(why, s, reason)))) {
      const std::string text = FileWriteFailureText(*options_.metrics_file, *failure);
      reason = text;
      status = static_cast<int>(QueryEnd::kOutputFailed);
      if (check)
        check = NtpCheckFailure(text);
    }
  }
  if (check) {
    // The plugin's whole report, reasons included: its line, then the notes
    // as the long text.
    std::string text = check->line;
    for (const std::string& note : notes_)
      text += "\n" + note;
    Emit(text);
    status = check->ExitStatus();
    reason.clear();
  } else if (why == RunEnd::kSession) {
    if (!options_.json && s.estimate)
      Emit(PlainEstimateLine(s));
    Emit(options_.json ? JsonSummaryLine(s) : PlainSummaryLine(s));
  }
  if (write_error_ >= 0) {
    reason = "cannot write the results: " +
             std::string(write_error_ != 0 ? std::strerror(write_error_) : "output error");
    status =
        check ? static_cast<int>(PluginState::kUnknown) : static_cast<int>(QueryEnd::kOutputFailed);
  }
  if (!reason.empty() && !check) {
    if (why == RunEnd::kUsage)
      std::cerr << UsageErrorText(reason);
    else
      std::cerr << kCommand << ": " << reason << "\n";
  }
  return status;
}

std::optional<std::string> WriteUsageErrorMetrics(const std::string& file,
                                                  const std::string& server,
                                                  const std::string& reason) {
  NtpMetricsInput input;
  input.server = server;
  input.query_time = UnixTimeNow();
  input.result = "usage";
  input.reason = reason;
  if (const std::optional<FileWriteFailure> failure =
          WriteFileAtomically(file, NtpMetricsText(input)))
    return FileWriteFailureText(file, *failure);
  return std::nullopt;
}

}  // namespace pendrake
