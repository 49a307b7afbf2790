#include "query/query_session.h"

#include <cstring>
#include <utility>

#include "endpoint/ntp_reply_message.h"
#include "endpoint/udp_socket.h"
#include "system/async_socket.h"
#include "system/random_bytes.h"
#include "system/realtime_clock.h"

namespace pendrake {

QuerySession::QuerySession(ConsoleLoop& loop, QueryOptions options,
                           std::vector<SocketAddress> addresses, QueryOutput output)
    : loop_(loop),
      options_(std::move(options)),
      addresses_(std::move(addresses)),
      output_(std::move(output)) {}

QuerySession::~QuerySession() {
  ReleaseEndpoint();
}

void QuerySession::Start(std::function<void(const QuerySummary&)> ended) {
  ended_ = std::move(ended);
  // Without random bits no request may go out, as in the dialog.
  if (!RandomBits64()) {
    output_.note("cannot get random bits for the requests; nothing was sent");
    Finish(QueryEnd::kNoReply);
    return;
  }
  StartNext();
}

void QuerySession::StartNext() {
  while (next_ < addresses_.size()) {
    current_ = addresses_[next_++];
    endpoint_ = new CUDPSocket(current_.address.family());
    if (endpoint_->m_bCreated) {
      output_.trying(current_);
      replies_ = 0;
      session_.Start(GetSystemTimeAsFileTime());
      loop_.StartTicks(MeasurementSession::kTickMs, [this] { OnTick(); });
      return;
    }
    output_.note("cannot open a socket for " + current_.address.ToText() + ": " +
                 std::strerror(WSAGetLastError()));
    ReleaseEndpoint();
  }
  Finish(QueryEnd::kNoReply);
}

void QuerySession::OnTick() {
  const MeasurementSession::TickOutcome outcome = session_.Tick(
      GetSystemTimeAsFileTime(), SessionSettings{current_, options_.requests, options_.period});
  if (outcome.result != MeasurementSession::TickResult::kTimedOut)
    return;
  ReleaseEndpoint();
  // An address that never answered the first request may not be the
  // server's way in; the next one may be.
  if (replies_ == 0 && session_.sent() == 1 && next_ < addresses_.size()) {
    output_.note("no answer from " + current_.ToText() + ", trying " + addresses_[next_].ToText());
    StartNext();
    return;
  }
  Finish(QueryEnd::kNoReply);
}

LRESULT QuerySession::HandleMessage(UINT message, WPARAM, LPARAM lParam) {
  if (message != WM_NTP_REPLY || finished_)
    return 0;
  const auto& datagram = *reinterpret_cast<const ReceivedDatagram*>(lParam);
  const MeasurementSession::ReplyOutcome outcome =
      session_.Receive(datagram, SessionSettings{current_, options_.requests, options_.period});
  if (outcome.dropped)
    return 0;
  ++replies_;
  output_.exchange(
      QueryExchange{replies_, current_, outcome, datagram.arrival.source, datagram.arrival.time});
  if (outcome.ended) {
    // Inside the endpoint's own notification, which touches nothing of
    // itself once this returns.
    ReleaseEndpoint();
    Finish(session_.distrust() ? QueryEnd::kUntrusted : QueryEnd::kAnswered);
  }
  return 0;
}

void QuerySession::Interrupt() {
  if (finished_)
    return;
  ReleaseEndpoint();
  session_.Abandon();
  Finish(QueryEnd::kInterrupted);
}

void QuerySession::ReleaseEndpoint() {
  loop_.StopTicks();
  delete endpoint_;
  endpoint_ = nullptr;
}

void QuerySession::Finish(QueryEnd end) {
  if (finished_)
    return;
  finished_ = true;
  QuerySummary summary;
  summary.server = options_.server;
  if (session_.sent() > 0)
    summary.address = current_;
  summary.requests = options_.requests;
  summary.replies = replies_;
  summary.average = session_.average();
  if (replies_ > 0)
    summary.distrust = session_.distrust();
  summary.end = end;
  ended_(summary);
}

}  // namespace pendrake
