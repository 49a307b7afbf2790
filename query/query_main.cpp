/*
 * Runs one terminal query on an event loop and returns its exit status; with more than one server
 * it hands over to RunSeveralServers. For a single server the name lookup comes first, then with
 * --nts the key exchange, then the session, and with --set the change of the clock, each started
 * from the callback of the step before. `session` and `nts` are shared by these callbacks, and
 * whether they are set tells the signal and deadline handlers how far the run has come. The final
 * status goes through `end`, which makes the loop quit.
 */
#include "query/query_main.h"

#include <signal.h>

#include <iostream>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "query/multi_server_main.h"
#include "query/nts_start.h"
#include "query/query_clock_set.h"
#include "query/query_report.h"
#include "query/query_session.h"
#include "query/run_report.h"
#include "system/console_loop.h"
#include "system/process_start.h"
#include "system/server_lookup.h"
#include "system/window_message.h"

namespace pendrake {

int RunQuery(const QueryOptions& options, int& argc, char** argv) {
  PrepareStandardStreams();
  ConsoleLoop loop(argc, argv);
  if (!options.more_servers.empty())
    return RunSeveralServers(options, loop);
  RunReport report(options);
  // Returned as it stands if the loop stops without `end` having been called.
  int status = static_cast<int>(QueryEnd::kNoReply);
  bool ended = false;
  // Every way the run ends comes here once; the loop ends after it.
  const auto end = [&](int end_status) {
    // The first status stays: a later call neither replaces it nor posts a second quit.
    if (ended)
      return;
    ended = true;
    status = end_status;
    // From the loop, so that a run ended before the loop runs still ends it.
    loop.Post([&] { loop.Quit(status); });
  };

  QueryOutput output;
  output.trying = [&](const SocketAddress& address) { report.Trying(address); };
  output.exchange = [&](const QueryExchange& exchange) { report.Exchange(exchange); };
  output.note = [&](const std::string& note) { report.Note(note); };
  output.unanswered = [&](int number) { report.Unanswered(number); };
  std::unique_ptr<QuerySession> session;
  std::unique_ptr<NtsStart> nts;  // --nts: the key exchange before the session
  ServerLookup lookup;

  // A stop, and the run's deadline, end whatever runs: the name's lookup or
  // the session. Both are in place before the lookup starts.
  loop.OnInterrupt([&](int signal) {
    if (session) {
      session->Interrupt(signal);
      return;
    }
    lookup.Cancel();
    // Without a session the status follows from the signal alone: SIGTERM gives 143, another
    // signal 130.
    const QueryEnd stopped = signal == SIGTERM ? QueryEnd::kTerminated : QueryEnd::kInterrupted;
    end(report.EndWithout(
        RunEnd::kSignal, stopped,
        StoppedBeforeAsking(signal, nts ? RunStep::kKeyExchange : RunStep::kLookup,
                            options.server)));
    // Reset only after the report, which reads from `nts` whether the lookup or the key exchange
    // was stopped.
    nts.reset();
  });
  if (options.timeout) {
    // The option counts seconds, so a timeout of 10 is posted as 10000.
    loop.PostAfter(*options.timeout * 1000, [&] {
      if (ended)
        return;
      if (session) {
        session->Expire();
        return;
      }
      lookup.Cancel();
      end(report.EndWithout(
          RunEnd::kTimedOut, QueryEnd::kNoReply,
          StoppedBeforeAsking(0, nts ? RunStep::kKeyExchange : RunStep::kLookup, options.server)));
      nts.reset();
    });
  }

  // The end of a session: its outputs, then with --set the clock, whose
  // answer ends the run.
  const auto session_ended = [&](const QuerySummary& summary) {
    const int session_status = report.EndWith(summary);
    if (!options.set) {
      end(session_status);
      return;
    }
    // The callback copies `summary` and `session_status`, because the answer may come from the
    // loop after this lambda has returned.
    SetClockFromSummary(
        options, summary, session_status, session ? session->step_watch() : nullptr,
        [](const std::string& warning) { std::cerr << "pendrake: " << warning << "\n"; },
        [&, summary, session_status](const QueryClockSet& clock_set) {
          end(report.EndWithClockSet(summary, clock_set, session_status));
        });
  };

  const auto start_session = [&](std::vector<SocketAddress> addresses) {
    session = std::make_unique<QuerySession>(loop, options, std::move(addresses), output);
    AfxSetMainWnd(session.get());
    if (nts)
      session->Authenticate(*nts);
    session->Start(session_ended);
  };

  const ServerPorts ports = ServerPortsOf(options);
  lookup.Start(options.server, ports.option, ports.usual, [&](ServerAddresses resolved) {
    if (const auto* refusal = std::get_if<ServerRefusal>(&resolved)) {
      end(report.EndWithout(refusal->usage ? RunEnd::kUsage : RunEnd::kNoAddress, QueryEnd::kUsage,
                            refusal->reason));
      return;
    }
    TraceLookup(options.server, resolved);
    auto& addresses = std::get<std::vector<SocketAddress>>(resolved);
    if (!options.nts) {
      start_session(std::move(addresses));
      return;
    }
    nts = std::make_unique<NtsStart>(options, std::move(addresses));
    // A failed key exchange goes through session_ended like a finished session, so it is reported
    // from a summary too.
    nts->Start(start_session,
               [&](const std::string& reason) { session_ended(nts->FailedSummary(reason)); });
  });
  loop.Run();
  // Cleared while `session` still exists; the session is destroyed when this function returns.
  AfxSetMainWnd(nullptr);
  return status;
}

}  // namespace pendrake
