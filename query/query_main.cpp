#include "query/query_main.h"

#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "query/ntp_check.h"
#include "query/ntp_metrics.h"
#include "query/multi_server_main.h"
#include "query/output_lines.h"
#include "query/query_clock_set.h"
#include "query/query_report.h"
#include "query/query_session.h"
#include "query/session_figures.h"
#include "sntp/ntp_packet.h"
#include "system/atomic_file.h"
#include "system/console_loop.h"
#include "system/name_resolution.h"
#include "system/realtime_clock.h"
#include "system/sntp_log.h"
#include "system/window_message.h"

namespace pendrake {

namespace {

constexpr const char* kCommand = "pendrake";

PluginResult CheckResult(const QueryOptions& options, const QuerySummary& s,
                         const SessionFigures& figures) {
  const std::string reason = QueryEndReason(s, options.period);
  // A measurement against a clock that was set meanwhile, or one cut short,
  // says nothing about the offset either way.
  if (s.end == QueryEnd::kClockStepped || s.end == QueryEnd::kInterrupted ||
      s.end == QueryEnd::kTerminated)
    return NtpCheckFailure(reason);
  NtpCheckInput input;
  input.answered = MeasuredForMonitors(s) && figures.header.has_value();
  input.reason = reason;
  if (input.answered) {
    input.offset = -MonitorOffset(s);
    input.delay = figures.MeanDelay();
    input.stratum = figures.header->stratum;
    input.leap = figures.header->leap;
    input.jitter = figures.Jitter();
  }
  return NtpCheckResult(input, options.check);
}

}  // namespace

int RunQuery(const QueryOptions& options, int& argc, char** argv) {
  ConsoleLoop loop(argc, argv);
  if (!options.more_servers.empty())
    return RunSeveralServers(options, loop);
  const auto resolved = ResolveServer(options.server, options.port, kNtpServerPort);
  if (const auto* refusal = std::get_if<ServerRefusal>(&resolved)) {
    if (options.check_mode) {
      const PluginResult result = NtpCheckFailure(refusal->reason);
      std::cout << result.line << std::endl;
      return result.ExitStatus();
    }
    std::cerr << (refusal->usage ? UsageErrorText(refusal->reason)
                                 : std::string(kCommand) + ": " + refusal->reason + "\n");
    return static_cast<int>(QueryEnd::kUsage);
  }
  const auto& addresses = std::get<std::vector<SocketAddress>>(resolved);
  if (SntpLogEnabled()) {
    std::string list;
    for (const SocketAddress& a : addresses)
      list += (list.empty() ? "" : ", ") + a.address.ToText();
    LogSntp("resolved " + options.server + ": " + list);
  }

  OutputLines out;
  const auto emit = [&](const std::string& line) { out.Emit(line); };

  // The end of what is printed: a line that could not be written turns the
  // status into 5 (UNKNOWN for a plugin) with its reason, said once; then the
  // reason, if any, on the standard error.
  bool write_error_said = false;  // the failed write's reason is given once
  const auto end_output = [&](std::string reason, int& status, bool plugin) {
    if (out.failed() && !write_error_said) {
      write_error_said = true;
      reason = out.FailureText();
      status = plugin ? static_cast<int>(PluginState::kUnknown)
                      : static_cast<int>(QueryEnd::kOutputFailed);
    }
    if (!reason.empty())
      std::cerr << kCommand << ": " << reason << "\n";
  };

  // The plugin mode prints its one line at the end, nothing before.
  const bool rows = !options.check_mode;
  SessionFigures figures;
  QueryOutput output;
  output.trying = [&](const SocketAddress& address) {
    if (rows && !options.json)
      emit("server " + options.server + ", address " + address.ToText());
  };
  output.exchange = [&](const QueryExchange& exchange) {
    figures.Add(exchange);
    if (rows)
      emit(options.json ? JsonExchangeLine(exchange) : PlainExchangeLine(exchange));
  };
  output.note = [](const std::string& note) { std::cerr << kCommand << ": " << note << "\n"; };

  QuerySession session(loop, options, addresses, output);
  AfxSetMainWnd(&session);
  int status = static_cast<int>(QueryEnd::kNoReply);
  loop.OnInterrupt([&](int signal) { session.Interrupt(signal); });
  loop.Post([&] {
    session.Start([&](const QuerySummary& summary) {
      std::string reason = QueryEndReason(summary, options.period);
      status = static_cast<int>(summary.end);
      std::optional<PluginResult> check;
      if (options.check_mode) {
        check = CheckResult(options, summary, figures);
        status = check->ExitStatus();
      }
      // The metrics file first: the line on the standard output may then say
      // that it could not be written.
      if (options.metrics_file) {
        if (const std::optional<FileWriteFailure> failure = WriteFileAtomically(
                *options.metrics_file, NtpMetricsText(MetricsInput(options, summary, figures)))) {
          const std::string text = FileWriteFailureText(*options.metrics_file, *failure);
          reason = text;
          status = static_cast<int>(QueryEnd::kOutputFailed);
          if (check)
            check = NtpCheckFailure(text);
        }
      }
      if (check) {
        emit(check->line);
        status = check->ExitStatus();
        // The line is the plugin's whole report, reasons included.
        reason.clear();
      } else {
        if (!options.json && summary.estimate)
          emit(PlainEstimateLine(summary));
        // With --set the JSON summary waits for the clock's answer, which it holds.
        if (!(options.json && options.set))
          emit(options.json ? JsonSummaryLine(summary) : PlainSummaryLine(summary));
      }
      end_output(reason, status, check.has_value());
      if (!options.set) {
        // From the loop, so that a session ended before the loop runs still ends it.
        loop.Post([&] { loop.Quit(status); });
        return;
      }
      SetClockFromSummary(
          options, summary, status, session.step_watch(), output.note,
          [&, ended = summary](const QueryClockSet& clock_set) mutable {
            ended.clock_set = clock_set;
            std::string why;
            if (!clock_set.set && status == 0) {
              status = static_cast<int>(QueryEnd::kClockNotSet);
              ended.end = QueryEnd::kClockNotSet;
              why = clock_set.reason;
            }
            emit(options.json ? JsonSummaryLine(ended) : PlainClockSetLine(clock_set));
            end_output(why, status, false);
            loop.Post([&] { loop.Quit(status); });
          });
    });
  });
  loop.Run();
  AfxSetMainWnd(nullptr);
  return status;
}

}  // namespace pendrake
