/*
 * Turns the events and the end of a terminal run into its printed lines, its metrics file and its
 * exit status. Events print as they come or, in check mode, are held back in `notes_`, while
 * `figures_` gathers the exchanges for the results computed at the end. EndWithout and EndWith
 * both lead to End, which writes the metrics file, then the standard output, then the standard
 * error, so that a later output can report the failure of an earlier one. EndWithClockSet comes
 * after EndWith and takes the status that it returned.
 */
#include "query/run_report.h"

#include <iostream>

#include "base/file_time.h"
#include "system/atomic_file.h"
#include "system/realtime_clock.h"

namespace pendrake {

namespace {

constexpr const char* kCommand = "pendrake";

}  // namespace

// Keeps a reference, not a copy: `options` must outlive the report.
RunReport::RunReport(const QueryOptions& options) : options_(options) {}

void RunReport::Emit(const std::string& line) {
  out_.Emit(line);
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
  // Added in every mode, since the check and the metrics need the figures even when no row is
  // printed.
  figures_.Add(exchange);
  if (!options_.check_mode)
    Emit(options_.json ? JsonExchangeLine(exchange) : PlainExchangeLine(exchange));
}

void RunReport::Unanswered(int number) {
  const std::string text = "no reply to request " + std::to_string(number) + " within " +
                           std::to_string(options_.period) + " s; the session goes on";
  // With --json an unanswered request leaves no line at all, not even on the standard error,
  // unlike a Note.
  if (options_.check_mode)
    notes_.push_back(text);
  else if (!options_.json)
    Emit(text);
}

NtpCheckInput RunReport::CheckInput(const QuerySummary& s, const std::string& reason) const {
  NtpCheckInput input;
  // Both are required because the block below reads the header without testing it again.
  input.answered = s.replies > 0 && figures_.header.has_value();
  input.reason = reason;
  // A session gives an address once it has sent something, so with 4 requests configured and no
  // address the check sees 0 requests, not 4.
  input.requests = s.address ? s.requests : 0;
  input.replies = s.replies;
  if (s.timed_out)
    input.timed_out_after = options_.timeout.value_or(0);
  if (options_.nts)
    input.authenticated = s.authenticated;
  if (input.answered) {
    // The sign is turned here: a MonitorOffset of 0.25 goes in as -0.25.
    input.offset = -MonitorOffset(s);
    input.delay = figures_.MeanDelay();
    input.stratum = figures_.header->stratum;
    input.leap = figures_.header->leap;
    input.zero_timestamp = s.distrust && s.distrust->reason == DistrustReason::kNoTime;
    input.jitter = figures_.Jitter();
  }
  return input;
}

// Builds the summary that no session supplied. Its address stays unset, so CheckInput reports 0
// requests, and `timed_out` is derived from `why` because End and CheckInput test that flag rather
// than `why`.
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
  // Starts as the session's own end; a failed metrics file, the plugin's state and a failed
  // standard output may each replace it below, the later one winning.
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
    // The metrics text is built with the run's own reason, before a failure to write it replaces
    // `reason`.
    if (const std::optional<FileWriteFailure> failure =
            WriteFileAtomically(*options_.metrics_file,
                                NtpMetricsText(MetricsInput(options_, s, figures_, why, reason)))) {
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
    // The plugin's state replaces the run's status, including an output failure set above, which
    // by now has become a failed check.
    status = check->ExitStatus();
    reason.clear();
  } else if (why == RunEnd::kSession) {
    if (!options_.json && s.estimate)
      Emit(PlainEstimateLine(s));
    // With --json and --set the summary is held back, as EndWithClockSet prints it with the
    // clock's result; printing here too would give two summaries.
    if (!(options_.json && options_.set))
      Emit(options_.json ? JsonSummaryLine(s) : PlainSummaryLine(s));
  }
  // Tested after the last Emit, as a row lost much earlier counts too. The flag keeps
  // EndWithClockSet from giving the same reason again.
  if (out_.failed()) {
    write_error_said_ = true;
    reason = out_.FailureText();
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

int RunReport::EndWithClockSet(QuerySummary summary, const QueryClockSet& clock_set, int status) {
  summary.clock_set = clock_set;
  std::string reason;
  // Only a status of 0 is changed, so a failure that EndWith already reported, such as an
  // unwritten metrics file, keeps its own status even when the clock was not set either.
  if (!clock_set.set && status == 0) {
    status = static_cast<int>(QueryEnd::kClockNotSet);
    summary.end = QueryEnd::kClockNotSet;
    reason = clock_set.reason;
  }
  Emit(options_.json ? JsonSummaryLine(summary) : PlainClockSetLine(clock_set));
  // If EndWith already reported a failed write, its status came in through `status` and is
  // returned unchanged.
  if (out_.failed() && !write_error_said_) {
    write_error_said_ = true;
    reason = out_.FailureText();
    status = static_cast<int>(QueryEnd::kOutputFailed);
  }
  if (!reason.empty())
    std::cerr << kCommand << ": " << reason << "\n";
  return status;
}

std::optional<std::string> WriteUsageErrorMetrics(const std::string& file,
                                                  const std::string& server,
                                                  const std::string& reason) {
  // Filled by hand, without a RunReport, so that a run whose options were refused can still
  // replace the file.
  NtpMetricsInput input;
  input.server = server;
  input.query_time = PosixSeconds(GetSystemTimeAsFileTime());
  input.result = "usage";
  input.reason = reason;
  if (const std::optional<FileWriteFailure> failure =
          WriteFileAtomically(file, NtpMetricsText(input)))
    return FileWriteFailureText(file, *failure);
  return std::nullopt;
}

}  // namespace pendrake
