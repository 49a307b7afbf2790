#include "query/multi_server_main.h"

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "query/multi_server_report.h"
#include "query/multi_server_run.h"
#include "query/ntp_check.h"
#include "query/ntp_metrics.h"
#include "query/output_lines.h"
#include "query/query_clock_set.h"
#include "query/query_report.h"
#include "query/server_agreement.h"
#include "query/server_list.h"
#include "query/session_figures.h"
#include "system/atomic_file.h"
#include "system/realtime_clock.h"

namespace pendrake {

namespace {

constexpr const char* kCommand = "pendrake";

void Complain(const std::string& line) {
  std::cerr << kCommand << ": " << line << "\n";
}

NtpAgreementMetricsInput MetricsOf(const QueryOptions& options,
                                   const std::vector<ServerOutcome>& outcomes,
                                   const AgreementVerdict& verdict) {
  NtpAgreementMetricsInput input;
  for (const ServerOutcome& outcome : outcomes) {
    QueryOptions own = options;
    own.server = outcome.server;
    QuerySummary summary;
    if (outcome.summary) {
      summary = *outcome.summary;
    } else {
      summary.server = outcome.server;
      summary.end = QueryEnd::kNoReply;
    }
    SessionFigures figures;
    for (const QueryExchange& exchange : outcome.exchanges)
      figures.Add(exchange);
    input.servers.push_back(MetricsInput(own, summary, figures));
  }
  input.agreeing = verdict.agreeing;
  if (verdict.combined) {
    input.offset = -verdict.combined->offset;
    input.bound = verdict.combined->bound;
  }
  return input;
}

// Each server's lines under its heading, in the order given, as a run of one
// server prints them.
void PrintServers(OutputLines& out, const std::vector<ServerOutcome>& outcomes,
                  const AgreementVerdict& verdict) {
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const ServerOutcome& outcome = outcomes[i];
    if (!outcome.refusal.empty()) {
      out.Emit("server " + outcome.server + ": " + outcome.refusal);
      continue;
    }
    std::size_t exchange = 0;
    for (const SocketAddress& address : outcome.tried) {
      out.Emit("server " + outcome.server + ", address " + address.ToText());
      for (; exchange < outcome.exchanges.size() && outcome.exchanges[exchange].server == address;
           ++exchange)
        out.Emit(PlainExchangeLine(outcome.exchanges[exchange]));
    }
    if (outcome.summary->estimate)
      out.Emit(PlainEstimateLine(*outcome.summary));
    out.Emit(PlainSummaryLine(*outcome.summary));
  }
  for (const ServerVerdict& server : verdict.servers)
    out.Emit(PlainVerdictLine(server));
  out.Emit(PlainCombinedLine(verdict));
}

// Each server's summary; the run's own summary follows, at once or, with
// --set, once the clock's answer is in.
void PrintJsonSummaries(OutputLines& out, const std::vector<ServerOutcome>& outcomes,
                        const AgreementVerdict& verdict) {
  for (std::size_t i = 0; i < outcomes.size(); ++i)
    if (outcomes[i].summary)
      out.Emit(JsonServerSummaryLine(*outcomes[i].summary, verdict.servers[i]));
}

}  // namespace

int RunSeveralServers(const QueryOptions& options, ConsoleLoop& loop) {
  std::vector<std::string> given{options.server};
  given.insert(given.end(), options.more_servers.begin(), options.more_servers.end());
  const ServerPorts ports = ServerPortsOf(options);
  // Every SERVER's text first: a wrong one is the run's usage error before
  // any name is looked up.
  ServerList list = ListServers(given, ports.option, ports.usual);
  if (!list.usage_error.empty()) {
    if (options.check_mode) {
      const PluginResult result = NtpCheckFailure(list.usage_error);
      std::cout << result.line << std::endl;
      return result.ExitStatus();
    }
    std::cerr << UsageErrorText(list.usage_error);
    return static_cast<int>(QueryEnd::kUsage);
  }

  OutputLines out;
  MultiServerRun::Output output;
  // JSON goes out as it comes, each object naming its server; plain lines
  // wait, so that each server's rows stand under its heading. The plugin
  // prints its one line at the end.
  output.exchange = [&](const std::string& server, const QueryExchange& exchange) {
    if (options.json)
      out.Emit(JsonExchangeRecord(exchange).Set("server", server).Line());
  };
  output.note = Complain;

  MultiServerRun run(loop, options, std::move(list), output);
  int status = static_cast<int>(QueryEnd::kNoReply);
  // A stop, and the run's deadline, end whatever runs: lookups, key
  // exchanges, sessions. Both are in place before the first lookup starts.
  loop.OnInterrupt([&](int signal) { run.Interrupt(signal); });
  if (options.timeout)
    loop.PostAfter(*options.timeout * 1000, [&] { run.Expire(); });
  loop.Post([&] {
    run.Start([&] {
      const AgreementVerdict verdict =
          JudgeServers(run.outcomes(), options.period, GetSystemTimeAsFileTime(), run.cut_short());
      status = static_cast<int>(verdict.end);
      std::string reason = AgreementEndReason(verdict);
      std::optional<PluginResult> check;
      if (options.check_mode) {
        // A measurement against a clock set meanwhile, or cut short, says
        // nothing of the offset.
        check =
            verdict.end == QueryEnd::kClockStepped || verdict.end == QueryEnd::kInterrupted ||
                    verdict.end == QueryEnd::kTerminated
                ? NtpCheckFailure(reason)
                : NtpAgreementCheckResult(AgreementCheckInput(verdict, options.nts), options.check);
      }
      if (options.metrics_file) {
        if (const std::optional<FileWriteFailure> failure =
                WriteFileAtomically(*options.metrics_file,
                                    NtpMetricsText(MetricsOf(options, run.outcomes(), verdict)))) {
          reason = FileWriteFailureText(*options.metrics_file, *failure);
          status = static_cast<int>(QueryEnd::kOutputFailed);
          if (check)
            check = NtpCheckFailure(reason);
        }
      }
      if (check) {
        out.Emit(check->line);
        status = check->ExitStatus();
      } else if (options.json) {
        PrintJsonSummaries(out, run.outcomes(), verdict);
        if (!options.set)
          out.Emit(JsonAgreementLine(verdict));
      } else {
        PrintServers(out, run.outcomes(), verdict);
      }
      if (out.failed()) {
        reason = out.FailureText();
        status = check ? static_cast<int>(PluginState::kUnknown)
                       : static_cast<int>(QueryEnd::kOutputFailed);
      }
      // Whatever the status, each server left out is named with why.
      for (const ServerVerdict& server : verdict.servers)
        if (const std::string why = LeftOutReason(server); !why.empty())
          Complain(why);
      if (!reason.empty() && !check)
        Complain(reason);
      if (!options.set) {
        loop.Quit(status);
        return;
      }
      SetClockFromAgreement(
          options, verdict, status, run.step_watch(), Complain,
          [&, shown = verdict](const QueryClockSet& clock_set) mutable {
            std::string why;
            if (!clock_set.set && status == 0) {
              status = static_cast<int>(QueryEnd::kClockNotSet);
              shown.end = QueryEnd::kClockNotSet;
              why = clock_set.reason;
            }
            out.Emit(options.json ? JsonAgreementLine(shown, clock_set)
                                  : PlainClockSetLine(clock_set));
            if (out.failed() && status != static_cast<int>(QueryEnd::kOutputFailed)) {
              why = out.FailureText();
              status = static_cast<int>(QueryEnd::kOutputFailed);
            }
            if (!why.empty())
              Complain(why);
            loop.Quit(status);
          });
    });
  });
  loop.Run();
  return status;
}

}  // namespace pendrake
