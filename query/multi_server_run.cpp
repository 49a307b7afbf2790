/*
 * Carries a run of several servers through its stages: lookups, key exchanges when --nts is given,
 * sessions, end. Work inside a stage runs side by side, and `pending_` counts what is still open;
 * whichever callback brings it to zero moves the run on. The vectors `outcomes_`, `addresses_`,
 * `nts_` and `sessions_` share one index per server, so a merge must renumber them together, and
 * only before the sessions exist. Interrupt and Expire record the cause in `stop_` once, and Stop
 * then settles whatever the current stage has open, so that every path reaches End.
 */
#include "query/multi_server_run.h"

#include <signal.h>

#include <utility>
#include <variant>

#include "query/nts_start.h"
#include "query/query_session.h"
#include "sntp/measurement_session.h"

namespace pendrake {

MultiServerRun::MultiServerRun(ConsoleLoop& loop, const QueryOptions& options, ServerList list,
                               Output output)
    : loop_(loop), options_(options), output_(std::move(output)), list_(std::move(list)) {
  // OptionsFor copies these options for each session, and a copy must describe one server alone.
  options_.more_servers.clear();
}

// Defined here, where NtsStart and QuerySession are complete types; the header only declares them,
// and unique_ptr needs the full type to delete one.
MultiServerRun::~MultiServerRun() = default;

// Reads the name from `outcomes_`, so it can be used only after AllLookedUp has filled that, and
// with an index that is current after any merge.
QueryOptions MultiServerRun::OptionsFor(std::size_t index) const {
  QueryOptions own = options_;
  own.server = outcomes_[index].server;
  return own;
}

void MultiServerRun::Start(std::function<void()> ended) {
  ended_ = std::move(ended);
  stage_ = Stage::kLookingUp;
  const std::size_t count = list_.servers.size();
  // The count and the flags are complete before the first lookup starts, so an early answer cannot
  // bring `pending_` to zero while others are still to be started.
  pending_ = count;
  under_way_.assign(count, true);
  for (std::size_t i = 0; i < count; ++i)
    lookups_.push_back(std::make_unique<ServerLookup>());
  const ServerPorts ports = ServerPortsOf(options_);
  // All at once: the slowest name, not the sum of them, holds the run.
  for (std::size_t i = 0; i < count && stage_ == Stage::kLookingUp; ++i)
    if (under_way_[i])
      lookups_[i]->Start(list_.servers[i].server, ports.option, ports.usual,
                         [this, i](ServerAddresses resolved) { LookedUp(i, resolved); });
  // Without servers no lookup would call back, and the run would never end.
  if (count == 0)
    AllLookedUp();
  // A signal that came before the start.
  if (stop_)
    Stop();
}

// An answer that comes after Stop has given up the lookup is dropped here; otherwise it would be
// counted twice.
void MultiServerRun::LookedUp(std::size_t index, const ServerAddresses& resolved) {
  if (stage_ != Stage::kLookingUp || !under_way_[index])
    return;
  under_way_[index] = false;
  ListedServer& listed = list_.servers[index];
  TraceLookup(listed.server, resolved);
  if (const auto* refusal = std::get_if<ServerRefusal>(&resolved))
    listed.refusal = refusal->reason;
  else
    listed.addresses = std::get<std::vector<SocketAddress>>(resolved);
  // A server without addresses thus has a reason to show, even when the lookup succeeded with an
  // empty list.
  if (listed.addresses.empty() && listed.refusal.empty())
    listed.refusal = "no address to ask";
  if (--pending_ == 0)
    AllLookedUp();
}

void MultiServerRun::AllLookedUp() {
  // Only now can a name be found to reach an address given before it.
  MergeSharedAddresses(list_);
  for (const auto& [place, line] : list_.duplicates)
    output_.note(line);
  // Built after the merge, so from here an index means a place in the merged list and no longer
  // one in `lookups_`.
  for (const ListedServer& listed : list_.servers) {
    outcomes_.push_back(ServerOutcome{listed.server, listed.refusal, {}, {}, std::nullopt});
    addresses_.push_back(listed.addresses);
  }
  // Stop comes through here too, to have the outcomes built; the servers already resolved must
  // then not be asked.
  if (stop_)
    EndBeforeSessions();
  else if (options_.nts)
    StartKeyExchanges();
  else
    StartSessions();
}

void MultiServerRun::StartKeyExchanges() {
  stage_ = Stage::kKeyExchange;
  const std::size_t count = outcomes_.size();
  nts_.resize(count);
  under_way_.assign(count, false);
  pending_ = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (addresses_[i].empty())
      continue;
    // The exchange takes over the looked-up addresses. The slot stays empty until the exchange
    // succeeds and fills it with the NTP server's addresses, so a failed one leaves nothing for
    // StartSessions to ask.
    nts_[i] = std::make_unique<NtsStart>(OptionsFor(i), std::move(addresses_[i]));
    addresses_[i].clear();
    under_way_[i] = true;
    ++pending_;
  }
  // No server has an address, so no exchange would call back; StartSessions finds nothing to ask
  // and ends the run.
  if (pending_ == 0) {
    StartSessions();
    return;
  }
  // Each calls back from the loop, never from inside Start.
  for (std::size_t i = 0; i < count; ++i)
    if (nts_[i])
      nts_[i]->Start(
          [this, i](std::vector<SocketAddress> addresses) {
            addresses_[i] = std::move(addresses);
            KeyExchanged(i);
          },
          [this, i](const std::string& reason) {
            outcomes_[i].refusal = reason;
            outcomes_[i].summary = nts_[i]->FailedSummary(reason);
            KeyExchanged(i);
          });
}

void MultiServerRun::KeyExchanged(std::size_t index) {
  if (stage_ != Stage::kKeyExchange || !under_way_[index])
    return;
  under_way_[index] = false;
  // The sessions start together, so that their measurements span the same
  // stretch of the local clock.
  if (--pending_ == 0) {
    MergeSharedNtpServers();
    StartSessions();
  }
}

void MultiServerRun::MergeSharedNtpServers() {
  std::vector<std::string> servers;
  for (const ServerOutcome& outcome : outcomes_)
    servers.push_back(outcome.server);
  // Qualified because the member function of the same name hides the free one.
  const NtpServerMerge merge = pendrake::MergeSharedNtpServers(servers, addresses_);
  for (const std::string& line : merge.lines)
    output_.note(line);
  std::vector<ServerOutcome> outcomes;
  std::vector<std::vector<SocketAddress>> addresses;
  std::vector<std::unique_ptr<NtsStart>> nts;
  // The three vectors are rebuilt in the same order, so index i still means one server in each.
  // With servers 0, 1 and 2 and `kept` holding 0 and 2, the former 2 becomes 1, and server 1 no
  // longer appears in the outcomes.
  for (const std::size_t i : merge.kept) {
    outcomes.push_back(std::move(outcomes_[i]));
    addresses.push_back(std::move(addresses_[i]));
    nts.push_back(std::move(nts_[i]));
  }
  outcomes_ = std::move(outcomes);
  addresses_ = std::move(addresses);
  nts_ = std::move(nts);
  under_way_.assign(outcomes_.size(), false);
}

void MultiServerRun::StartSessions() {
  stage_ = Stage::kSessions;
  const std::size_t count = outcomes_.size();
  sessions_.resize(count);
  started_.assign(count, false);
  std::vector<std::size_t> asked;
  for (std::size_t i = 0; i < count; ++i) {
    // Skips servers whose lookup gave no address or whose key exchange failed; their session stays
    // null.
    if (addresses_[i].empty() || outcomes_[i].summary)
      continue;
    QueryOutput session_output;
    session_output.trying = [this, i](const SocketAddress& address) {
      outcomes_[i].tried.push_back(address);
    };
    session_output.exchange = [this, i](const QueryExchange& exchange) {
      outcomes_[i].exchanges.push_back(exchange);
      output_.exchange(outcomes_[i].server, exchange);
    };
    session_output.note = [this, i](const std::string& note) {
      output_.note(outcomes_[i].server + ": " + note);
    };
    sessions_[i] =
        std::make_unique<QuerySession>(loop_, OptionsFor(i), addresses_[i], session_output);
    // `nts_` is empty without --nts, so its size is checked before the index is used.
    if (nts_.size() > i && nts_[i])
      sessions_[i]->Authenticate(*nts_[i]);
    asked.push_back(i);
  }
  pending_ = asked.size();
  if (asked.empty()) {
    End();
    return;
  }
  // Each session's ticks keep the phase of its start: spread over one tick,
  // the sends of different servers fall in different turns of the loop.
  const int spacing = MeasurementSession::kTickMs / static_cast<int>(asked.size());
  // With a 25 ms tick and three servers the spacing is 25 / 3 = 8 in whole numbers, so they start
  // at 0, 8 and 16 ms.
  for (std::size_t k = 0; k < asked.size(); ++k) {
    const std::size_t index = asked[k];
    if (k == 0)
      StartSession(index);
    else
      loop_.PostAfter(static_cast<int>(k) * spacing, [this, index] {
        // Stop may have started this session already, ahead of its turn; a second start would
        // break the count in `pending_`.
        if (!started_[index])
          StartSession(index);
      });
  }
}

void MultiServerRun::StartSession(std::size_t index) {
  started_[index] = true;
  sessions_[index]->Start(
      [this, index](const QuerySummary& summary) { SessionEnded(index, summary); });
  // A session whose start came after the run's end ends at its start, with nothing.
  if (stop_)
    StopSession(*sessions_[index]);
}

// Needs `stop_` to be set: a signal number interrupts the session, and 0, the deadline, lets it
// expire.
void MultiServerRun::StopSession(QuerySession& session) {
  if (*stop_ != 0)
    session.Interrupt(*stop_);
  else
    session.Expire();
}

void MultiServerRun::SessionEnded(std::size_t index, const QuerySummary& summary) {
  outcomes_[index].summary = summary;
  if (--pending_ == 0)
    End();
}

// The first cause wins: a signal after the deadline, or a second signal, changes nothing, and
// cut_short keeps reporting the first.
void MultiServerRun::Interrupt(int signal) {
  if (stop_)
    return;
  stop_ = signal;
  Stop();
}

void MultiServerRun::Expire() {
  if (stop_)
    return;
  stop_ = 0;
  Stop();
}

void MultiServerRun::Stop() {
  switch (stage_) {
    case Stage::kIdle:  // Start stops the run as it begins
    case Stage::kEnded:
      return;
    case Stage::kLookingUp:
      for (std::size_t i = 0; i < list_.servers.size(); ++i) {
        if (!under_way_[i])
          continue;
        lookups_[i]->Cancel();
        under_way_[i] = false;
        list_.servers[i].refusal =
            StoppedBeforeAsking(*stop_, RunStep::kLookup, list_.servers[i].server);
      }
      // The cancelled lookups will not count themselves down, so the stage is closed by hand.
      // AllLookedUp still merges and builds the outcomes, then ends the run because `stop_` is
      // set.
      pending_ = 0;
      AllLookedUp();
      return;
    case Stage::kKeyExchange:
      for (std::size_t i = 0; i < outcomes_.size(); ++i) {
        if (!under_way_[i])
          continue;
        // Destroying the exchange gives it up. Servers whose exchange had finished keep their
        // addresses and get their reason from EndBeforeSessions.
        nts_[i].reset();
        under_way_[i] = false;
        outcomes_[i].refusal =
            StoppedBeforeAsking(*stop_, RunStep::kKeyExchange, outcomes_[i].server);
      }
      pending_ = 0;
      EndBeforeSessions();
      return;
    case Stage::kSessions:
      for (std::size_t i = 0; i < sessions_.size(); ++i) {
        if (!sessions_[i])
          continue;
        // A session still waiting for its turn is started so that it can end and be counted in
        // SessionEnded; StartSession stops it straight after.
        if (!started_[i])
          StartSession(i);
        else
          StopSession(*sessions_[i]);
      }
      return;
  }
}

// Fills in a reason only where there is none, so a failed lookup or key exchange keeps its own
// cause.
void MultiServerRun::EndBeforeSessions() {
  for (std::size_t i = 0; i < outcomes_.size(); ++i)
    if (outcomes_[i].refusal.empty() && !outcomes_[i].summary)
      outcomes_[i].refusal = StoppedBeforeAsking(*stop_, RunStep::kWaiting, outcomes_[i].server);
  End();
}

// The stage guard lets `ended_` be posted once, however many paths lead here, and turns a later
// Stop into a no-op.
void MultiServerRun::End() {
  if (stage_ == Stage::kEnded)
    return;
  stage_ = Stage::kEnded;
  // From the loop: the last session may end inside its own endpoint's call.
  loop_.Post([this] { ended_(); });
}

// A deadline is no signal and gives nothing here; a signal other than SIGTERM counts as an
// interrupt.
std::optional<QueryEnd> MultiServerRun::cut_short() const {
  if (!stop_ || *stop_ == 0)
    return std::nullopt;
  return *stop_ == SIGTERM ? QueryEnd::kTerminated : QueryEnd::kInterrupted;
}

std::shared_ptr<ClockStepWatch> MultiServerRun::step_watch() const {
  for (const std::unique_ptr<QuerySession>& session : sessions_)
    if (session != nullptr)
      return session->step_watch();
  return nullptr;
}

}  // namespace pendrake
