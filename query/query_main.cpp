#include "query/query_main.h"

#include <signal.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "nts/nts_ke_records.h"
#include "query/ntp_check.h"
#include "query/ntp_metrics.h"
#include "query/nts_start.h"
#include "query/query_report.h"
#include "query/query_session.h"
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

// What the monitoring outputs take from a session beside its summary: the
// rows' delays and dt, and the last reply's header.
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

// The session's dt for the monitors: the best estimate the rows allow.
double Offset(const QuerySummary& s) {
  return s.estimate ? s.estimate->offset : s.average;
}

// A session that measured something a monitor may judge: every request
// answered, by replies the session could take.
bool Measured(const QuerySummary& s) {
  return s.replies > 0 && (s.end == QueryEnd::kAnswered || s.end == QueryEnd::kUntrusted);
}

NtpMetricsInput MetricsInput(const QueryOptions& options, const QuerySummary& s,
                             const SessionFigures& figures) {
  NtpMetricsInput input;
  input.server = options.server;
  if (s.address)
    input.address = s.address->ToText();
  const FILETIME now = GetSystemTimeAsFileTime();
  input.query_time = (static_cast<double>(FileTimeValue(now)) - 116'444'736'000'000'000.0) / 1e7;
  input.answered = Measured(s) && figures.header.has_value();
  if (input.answered) {
    input.offset = -Offset(s);
    input.delay = figures.MeanDelay();
    input.stratum = figures.header->stratum;
    input.leap = figures.header->leap;
    input.root_delay = figures.header->root_delay;
    input.root_dispersion = figures.header->root_dispersion;
    input.reference_id = ReferenceIdText(*figures.header);
  }
  if (options.nts)
    input.authenticated = s.authenticated;
  return input;
}

PluginResult CheckResult(const QueryOptions& options, const QuerySummary& s,
                         const SessionFigures& figures) {
  const std::string reason = QueryEndReason(s, options.period);
  // A measurement against a clock that was set meanwhile, or one cut short,
  // says nothing about the offset either way.
  if (s.end == QueryEnd::kClockStepped || s.end == QueryEnd::kInterrupted ||
      s.end == QueryEnd::kTerminated)
    return NtpCheckFailure(reason);
  NtpCheckInput input;
  input.answered = Measured(s) && figures.header.has_value();
  input.reason = reason;
  if (input.answered) {
    input.offset = -Offset(s);
    input.delay = figures.MeanDelay();
    input.stratum = figures.header->stratum;
    input.leap = figures.header->leap;
    input.jitter = figures.Jitter();
  }
  if (options.nts)
    input.authenticated = s.authenticated;
  return NtpCheckResult(input, options.check);
}

}  // namespace

int RunQuery(const QueryOptions& options, int& argc, char** argv) {
  ConsoleLoop loop(argc, argv);
  // With --nts, SERVER is the key-exchange server.
  const auto resolved = options.nts ? ResolveServer(options.server, options.nts_port, kNtsKePort)
                                    : ResolveServer(options.server, options.port, kNtpServerPort);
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

  // Every line goes out at once, and a line that cannot be written is
  // remembered: results lost on the way must not end as a success.
  int write_error = -1;  // errno of the first failed write; -1 while none failed
  const auto emit = [&](const std::string& line) {
    errno = 0;
    std::cout << line << '\n' << std::flush;
    if (!std::cout && write_error < 0)
      write_error = errno;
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

  std::optional<QuerySession> session;
  std::unique_ptr<NtsStart> nts;
  if (options.nts)
    nts = std::make_unique<NtsStart>(options, addresses);
  int status = static_cast<int>(QueryEnd::kNoReply);
  loop.OnInterrupt([&](int signal) {
    if (session)
      session->Interrupt(signal);
    else
      loop.Quit(signal == SIGTERM ? static_cast<int>(QueryEnd::kTerminated)
                                  : static_cast<int>(QueryEnd::kInterrupted));
  });
  const std::function<void(const QuerySummary&)> ended = [&](const QuerySummary& summary) {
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
      emit(options.json ? JsonSummaryLine(summary) : PlainSummaryLine(summary));
    }
    if (write_error >= 0) {
      reason = "cannot write the results: " +
               std::string(write_error != 0 ? std::strerror(write_error) : "output error");
      status = check ? static_cast<int>(PluginState::kUnknown)
                     : static_cast<int>(QueryEnd::kOutputFailed);
    }
    if (!reason.empty())
      std::cerr << kCommand << ": " << reason << "\n";
    // From the loop, so that a session ended before the loop runs still ends it.
    loop.Post([&] { loop.Quit(status); });
  };
  const auto start_session = [&](std::vector<SocketAddress> ntp_addresses) {
    session.emplace(loop, options, std::move(ntp_addresses), output);
    AfxSetMainWnd(&*session);
    if (nts)
      session->Authenticate(*nts);
    session->Start(ended);
  };
  loop.Post([&] {
    if (!nts)
      return start_session(addresses);
    nts->Start(start_session, [&](const std::string& reason) {
      QuerySummary summary;
      summary.server = options.server;
      summary.requests = options.requests;
      summary.nts = nts->Summary();
      summary.nts->failure = reason;
      summary.end = QueryEnd::kAuthenticationFailed;
      ended(summary);
    });
  });
  loop.Run();
  AfxSetMainWnd(nullptr);
  return status;
}

}  // namespace pendrake
