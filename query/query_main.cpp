#include "query/query_main.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "query/query_report.h"
#include "query/query_session.h"
#include "sntp/ntp_packet.h"
#include "system/console_loop.h"
#include "system/name_resolution.h"
#include "system/sntp_log.h"
#include "system/window_message.h"

namespace pendrake {

namespace {

constexpr const char* kCommand = "pendrake";

}  // namespace

int RunQuery(const QueryOptions& options, int& argc, char** argv) {
  ConsoleLoop loop(argc, argv);
  const auto resolved = ResolveServer(options.server, options.port, kNtpServerPort);
  if (const auto* refusal = std::get_if<ServerRefusal>(&resolved)) {
    if (refusal->usage)
      return UsageError(refusal->reason);
    std::cerr << kCommand << ": " << refusal->reason << "\n";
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

  QueryOutput output;
  output.trying = [&](const SocketAddress& address) {
    if (!options.json)
      emit("server " + options.server + ", address " + address.ToText());
  };
  output.exchange = [&](const QueryExchange& exchange) {
    emit(options.json ? JsonExchangeLine(exchange) : PlainExchangeLine(exchange));
  };
  output.note = [](const std::string& note) { std::cerr << kCommand << ": " << note << "\n"; };

  QuerySession session(loop, options, addresses, output);
  AfxSetMainWnd(&session);
  int status = static_cast<int>(QueryEnd::kNoReply);
  loop.OnInterrupt([&](int signal) { session.Interrupt(signal); });
  loop.Post([&] {
    session.Start([&](const QuerySummary& summary) {
      emit(options.json ? JsonSummaryLine(summary) : PlainSummaryLine(summary));
      std::string reason = QueryEndReason(summary, options.period);
      status = static_cast<int>(summary.end);
      if (write_error >= 0) {
        reason = "cannot write the results: " +
                 std::string(write_error != 0 ? std::strerror(write_error) : "output error");
        status = static_cast<int>(QueryEnd::kOutputFailed);
      }
      if (!reason.empty())
        std::cerr << kCommand << ": " << reason << "\n";
      // From the loop, so that a session ended before the loop runs still ends it.
      loop.Post([&] { loop.Quit(status); });
    });
  });
  loop.Run();
  AfxSetMainWnd(nullptr);
  return status;
}

}  // namespace pendrake
