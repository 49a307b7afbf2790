#include "query/query_main.h"

#include <iostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "query/query_options.h"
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

int UsageError(const std::string& complaint) {
  std::cerr << kCommand << ": " << complaint << "\n"
            << "Try '" << kCommand << " --help' for more information.\n";
  return static_cast<int>(QueryEnd::kUsage);
}

}  // namespace

int RunQuery(int& argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  const auto parsed = ParseQueryOptions(arguments);
  if (const auto* complaint = std::get_if<std::string>(&parsed))
    return UsageError(*complaint);
  const QueryOptions& options = std::get<QueryOptions>(parsed);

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

  QueryOutput output;
  output.trying = [&](const SocketAddress& address) {
    if (!options.json)
      std::cout << "server " << options.server << ", address " << address.ToText() << std::endl;
  };
  output.exchange = [&](const QueryExchange& exchange) {
    std::cout << (options.json ? JsonExchangeLine(exchange) : PlainExchangeLine(exchange))
              << std::endl;
  };
  output.note = [](const std::string& note) { std::cerr << kCommand << ": " << note << "\n"; };

  QuerySession session(loop, options, addresses, output);
  AfxSetMainWnd(&session);
  int status = static_cast<int>(QueryEnd::kNoReply);
  loop.OnInterrupt([&] { session.Interrupt(); });
  loop.Post([&] {
    session.Start([&](const QuerySummary& summary) {
      std::cout << (options.json ? JsonSummaryLine(summary) : PlainSummaryLine(summary))
                << std::endl;
      if (const std::string reason = QueryEndReason(summary, options.period); !reason.empty())
        std::cerr << kCommand << ": " << reason << "\n";
      status = static_cast<int>(summary.end);
      // From the loop, so that a session ended before the loop runs still ends it.
      loop.Post([&] { loop.Quit(status); });
    });
  });
  loop.Run();
  AfxSetMainWnd(nullptr);
  return status;
}

}  // namespace pendrake
