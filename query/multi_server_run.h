// Several servers asked side by side on the one event loop. Every server is
// looked up at once (a ServerLookup each, so a slow resolver never holds the
// loop); once all are in, servers sharing an address are merged; with --nts
// each one then has its own key exchange, all at once, and those whose
// exchanges name the same NTP server are merged too; then a QuerySession
// each, every one on the dialog's 25 ms schedule with one request per
// period, their starts spread evenly over one tick so their sends do not
// fall in the same turn of the loop. Three servers take the time of one. A
// signal or the run's deadline ends whatever is under way.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/socket_address.h"
#include "query/query_options.h"
#include "query/query_report.h"
#include "query/server_list.h"
#include "system/console_loop.h"
#include "system/realtime_clock.h"
#include "system/server_lookup.h"

namespace pendrake {

class NtsStart;
class QuerySession;

// What became of one server.
struct ServerOutcome {
  std::string server;   // as given
  std::string refusal;  // why it was not asked (--nts: its key exchange failed); empty when it was
  std::vector<SocketAddress> tried;  // the addresses its session started against, in turn
  std::vector<QueryExchange> exchanges;
  // Once its session ended, or (--nts) its key exchange failed; none when not asked.
  std::optional<QuerySummary> summary;
};

class MultiServerRun {
 public:
  struct Output {
    // A reply was evaluated for `server` (as given).
    std::function<void(const std::string& server, const QueryExchange&)> exchange;
    std::function<void(const std::string&)> note;  // something a user should know, one line
  };

  // `list`: the SERVERs as ListServers read them, not yet looked up.
  MultiServerRun(ConsoleLoop& loop, const QueryOptions& options, ServerList list, Output output);
  ~MultiServerRun();
  MultiServerRun(const MultiServerRun&) = delete;
  MultiServerRun& operator=(const MultiServerRun&) = delete;

  // Starts the lookups; `ended` is called once from the loop when the last
  // session has ended, or nothing more is to be asked.
  void Start(std::function<void()> ended);
  // SIGINT or SIGTERM: every session ends at once with what it measured;
  // lookups and key exchanges under way are given up.
  void Interrupt(int signal);
  // The run's time is up: the same, each session ending as timed out.
  void Expire();

  // One per server asked or not, in the order given, less the duplicates;
  // complete once `ended` is called.
  const std::vector<ServerOutcome>& outcomes() const { return outcomes_; }
  // kInterrupted or kTerminated when a signal ended the run early.
  std::optional<QueryEnd> cut_short() const;
  // The watch for steps of the clock of the first session asked, running
  // since the run began: a clock change made from the run's verdict goes
  // with it. Null when no server was asked.
  std::shared_ptr<ClockStepWatch> step_watch() const;

 private:
  enum class Stage { kIdle, kLookingUp, kKeyExchange, kSessions, kEnded };

  // The run's options for the server at `index` alone.
  QueryOptions OptionsFor(std::size_t index) const;
  void LookedUp(std::size_t index, const ServerAddresses& resolved);
  // Every lookup is in: the list merged, then the key exchanges or the sessions.
  void AllLookedUp();
  void StartKeyExchanges();
  void KeyExchanged(std::size_t index);
  // Every key exchange is in: servers whose exchanges named the same NTP
  // server are asked once.
  void MergeSharedNtpServers();
  void StartSessions();
  void StartSession(std::size_t index);
  void SessionEnded(std::size_t index, const QuerySummary& summary);
  // The run's early end (`stop_`) reaches whatever is under way.
  void Stop();
  void StopSession(QuerySession& session);
  // Every server not asked, but ready to be, is said so: the run ends.
  void EndBeforeSessions();
  void End();

  ConsoleLoop& loop_;
  QueryOptions options_;
  Output output_;
  ServerList list_;
  Stage stage_ = Stage::kIdle;
  std::optional<int> stop_;  // the signal that ends the run early; 0 for its deadline
  std::vector<std::unique_ptr<ServerLookup>> lookups_;  // one per listed server, until merged
  std::vector<bool> under_way_;  // each server's lookup or key exchange still runs
  std::size_t pending_ = 0;      // lookups, key exchanges or sessions not yet ended
  std::vector<ServerOutcome> outcomes_;
  std::vector<std::vector<SocketAddress>> addresses_;    // each server's NTP addresses
  std::vector<std::unique_ptr<NtsStart>> nts_;           // --nts: each server's, or null
  std::vector<std::unique_ptr<QuerySession>> sessions_;  // null for a server not asked
  std::vector<bool> started_;
  std::function<void()> ended_;
};

}  // namespace pendrake
