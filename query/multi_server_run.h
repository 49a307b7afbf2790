// Several servers asked side by side on the one event loop: a QuerySession
// each, every one on the dialog's 25 ms schedule with one request per period,
// their starts spread evenly over one tick so their sends do not fall in the
// same turn of the loop. Three servers take the time of one.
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

namespace pendrake {

class QuerySession;

// What became of one server.
struct ServerOutcome {
  std::string server;                // as given
  std::string refusal;               // why it was not asked; empty when it was
  std::vector<SocketAddress> tried;  // the addresses its session started against, in turn
  std::vector<QueryExchange> exchanges;
  std::optional<QuerySummary> summary;  // once its session ended; none when not asked
};

class MultiServerRun {
 public:
  struct Output {
    // A reply was evaluated for the server at `index` (its place in the list).
    std::function<void(std::size_t index, const QueryExchange&)> exchange;
    std::function<void(const std::string&)> note;  // something a user should know, one line
  };

  MultiServerRun(ConsoleLoop& loop, const QueryOptions& options,
                 const std::vector<ListedServer>& servers, Output output);
  ~MultiServerRun();
  MultiServerRun(const MultiServerRun&) = delete;
  MultiServerRun& operator=(const MultiServerRun&) = delete;

  // Starts every session; `ended` is called once from the loop when the last has ended.
  void Start(std::function<void()> ended);
  // Ends every session at once with what it has measured.
  void Interrupt(int signal);

  // One per server, in the list's order.
  const std::vector<ServerOutcome>& outcomes() const { return outcomes_; }
  // The watch for steps of the clock of the first session asked, running
  // since the run began: a clock change made from the run's verdict goes
  // with it. Null when no server was asked.
  std::shared_ptr<ClockStepWatch> step_watch() const;

 private:
  void StartSession(std::size_t index);
  void SessionEnded(std::size_t index, const QuerySummary& summary);

  ConsoleLoop& loop_;
  Output output_;
  std::vector<ServerOutcome> outcomes_;
  std::vector<std::unique_ptr<QuerySession>> sessions_;  // null for a server not asked
  std::vector<bool> started_;
  std::function<void()> ended_;
  std::size_t running_ = 0;  // sessions not yet ended
  int interrupted_ = 0;      // the signal that ended the run; 0 while none has
};

}  // namespace pendrake
