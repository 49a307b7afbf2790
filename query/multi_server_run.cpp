#include "query/multi_server_run.h"

#include <utility>

#include "query/query_session.h"
#include "sntp/measurement_session.h"

namespace pendrake {

MultiServerRun::MultiServerRun(ConsoleLoop& loop, const QueryOptions& options,
                               const std::vector<ListedServer>& servers, Output output)
    : loop_(loop), output_(std::move(output)) {
  for (std::size_t i = 0; i < servers.size(); ++i) {
    const ListedServer& listed = servers[i];
    outcomes_.push_back(ServerOutcome{listed.server, listed.refusal, {}, {}, std::nullopt});
    if (listed.addresses.empty()) {
      sessions_.push_back(nullptr);
      continue;
    }
    QueryOptions own = options;
    own.server = listed.server;
    own.more_servers.clear();
    QueryOutput session_output;
    session_output.trying = [this, i](const SocketAddress& address) {
      outcomes_[i].tried.push_back(address);
    };
    session_output.exchange = [this, i](const QueryExchange& exchange) {
      outcomes_[i].exchanges.push_back(exchange);
      output_.exchange(i, exchange);
    };
    session_output.note = [this, i](const std::string& note) {
      output_.note(outcomes_[i].server + ": " + note);
    };
    sessions_.push_back(
        std::make_unique<QuerySession>(loop_, std::move(own), listed.addresses, session_output));
  }
  started_.assign(sessions_.size(), false);
}

MultiServerRun::~MultiServerRun() = default;

void MultiServerRun::Start(std::function<void()> ended) {
  ended_ = std::move(ended);
  std::vector<std::size_t> asked;
  for (std::size_t i = 0; i < sessions_.size(); ++i)
    if (sessions_[i])
      asked.push_back(i);
  running_ = asked.size();
  if (asked.empty()) {
    loop_.Post([this] { ended_(); });
    return;
  }
  // Each session's ticks keep the phase of its start: spread over one tick,
  // the sends of different servers fall in different turns of the loop.
  const int spacing = MeasurementSession::kTickMs / static_cast<int>(asked.size());
  for (std::size_t k = 0; k < asked.size(); ++k) {
    const std::size_t index = asked[k];
    if (k == 0)
      StartSession(index);
    else
      loop_.PostAfter(static_cast<int>(k) * spacing, [this, index] {
        if (!started_[index])
          StartSession(index);
      });
  }
}

void MultiServerRun::StartSession(std::size_t index) {
  started_[index] = true;
  sessions_[index]->Start(
      [this, index](const QuerySummary& summary) { SessionEnded(index, summary); });
  if (interrupted_ != 0)
    sessions_[index]->Interrupt(interrupted_);
}

void MultiServerRun::Interrupt(int signal) {
  if (interrupted_ != 0)
    return;
  interrupted_ = signal;
  // Before Start, each session ends as it is started.
  if (!ended_)
    return;
  for (std::size_t i = 0; i < sessions_.size(); ++i) {
    if (!sessions_[i])
      continue;
    // A session whose start was still to come ends at its start, with nothing.
    if (!started_[i])
      StartSession(i);
    else
      sessions_[i]->Interrupt(signal);
  }
}

void MultiServerRun::SessionEnded(std::size_t index, const QuerySummary& summary) {
  outcomes_[index].summary = summary;
  if (--running_ == 0)
    // From the loop: the last session may end inside its own endpoint's call.
    loop_.Post([this] { ended_(); });
}

std::shared_ptr<ClockStepWatch> MultiServerRun::step_watch() const {
  for (const std::unique_ptr<QuerySession>& session : sessions_)
    if (session != nullptr)
      return session->step_watch();
  return nullptr;
}

}  // namespace pendrake
