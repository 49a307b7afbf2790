#include "query/query_session.h"

#include <signal.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "endpoint/ntp_reply_message.h"
#include "endpoint/session_endpoint.h"
#include "endpoint/udp_socket.h"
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

void QuerySession::Authenticate(QueryAuthentication& authentication) {
  authentication_ = &authentication;
  session_.SetAuthenticator(&authentication.authenticator());
}

void QuerySession::Start(std::function<void(const QuerySummary&)> ended) {
  ended_ = std::move(ended);
  // From the first request until the end, a step of the clock by anyone else
  // makes the measurement useless for setting a clock, as in the dialog.
  step_watch_ = WatchClockSteps();
  StartNext();
}

void QuerySession::StartNext() {
  while (next_ < addresses_.size()) {
    current_ = addresses_[next_++];
    OpenedEndpoint opened = OpenSessionEndpoint(current_.address.family());
    switch (opened.result) {
      case EndpointOpening::kOpened:
        endpoint_ = opened.endpoint.release();
        endpoint_->m_pReceiver = this;
        output_.trying(current_);
        replies_ = 0;
        rows_.clear();
        session_.Start(GetSystemTimeAsFileTime(), MeasurementSession::AfterLoss::kGoOn);
        ticks_.Start(MeasurementSession::kTickMs, [this] { OnTick(); });
        return;
      case EndpointOpening::kNoRandomBits:
        output_.note("cannot get random bits for the requests; nothing was sent");
        Finish(QueryEnd::kNoReply);
        return;
      case EndpointOpening::kNoMemory:
      case EndpointOpening::kNotCreated:
        output_.note("cannot open a socket for " + current_.address.ToText() + ": " +
                     std::strerror(opened.error != 0 ? opened.error : ENOMEM));
        break;
    }
  }
  Finish(QueryEnd::kNoReply);
}

void QuerySession::KeysRenewed(bool renewed, bool resend) {
  renewing_ = false;
  if (finished_)
    return;
  if (!renewed) {
    ReleaseEndpoint();
    Finish(QueryEnd::kAuthenticationFailed);
    return;
  }
  if (resend)
    session_.ResendAfterTimeout();
  ticks_.Start(MeasurementSession::kTickMs, [this] { OnTick(); });
}

void QuerySession::OnTick() {
  // New keys before the next request, with nothing sent meanwhile.
  if (authentication_ != nullptr && !renewing_ && session_.running() &&
      session_.state() == MeasurementSession::State::kSend && authentication_->NeedsNewKeys()) {
    renewing_ = true;
    ticks_.Stop();
    authentication_->RenewKeys([this](bool renewed) { KeysRenewed(renewed, false); });
    return;
  }
  const MeasurementSession::TickOutcome outcome = session_.Tick(
      GetSystemTimeAsFileTime(), SessionSettings{current_, options_.requests, options_.period});
  if (outcome.result == MeasurementSession::TickResult::kSendFailed) {
    // Nothing went out, so no answer can come: say why now rather than a
    // period later, and let the next address have its turn at once.
    const int error = transport_.last_send_error();
    const std::string unprotected =
        authentication_ != nullptr ? authentication_->ProtectFailure() : std::string();
    send_failure_ = "cannot send to " + current_.ToText() + ": " +
                    (error != 0             ? std::string(std::strerror(error))
                     : !unprotected.empty() ? unprotected
                                            : std::string("no random bits for the request"));
    if (!unprotected.empty()) {
      ReleaseEndpoint();
      Finish(QueryEnd::kAuthenticationFailed);
      return;
    }
    ReleaseEndpoint();
    if (next_ < addresses_.size() && error != 0) {
      output_.note(send_failure_ + "; trying " + addresses_[next_].ToText());
      StartNext();
      return;
    }
    Finish(QueryEnd::kNoReply);
    return;
  }
  if (outcome.result != MeasurementSession::TickResult::kTimedOut &&
      outcome.result != MeasurementSession::TickResult::kUnanswered)
    return;
  // A NAK and no authentic reply in that period: new keys, then the same
  // request again.
  if (authentication_ != nullptr && authentication_->NeedsNewKeys()) {
    renewing_ = true;
    ticks_.Stop();
    authentication_->RenewKeys([this](bool renewed) { KeysRenewed(renewed, true); });
    return;
  }
  // An address that never answered the first request may not be the
  // server's way in; the next one may be.
  if (replies_ == 0 && session_.sent() == 1 && next_ < addresses_.size()) {
    ReleaseEndpoint();
    session_.Abandon();
    output_.note("no answer from " + current_.ToText() + ", trying " + addresses_[next_].ToText());
    StartNext();
    return;
  }
  if (outcome.result == MeasurementSession::TickResult::kUnanswered) {
    if (output_.unanswered)
      output_.unanswered(session_.sent());
    return;
  }
  ReleaseEndpoint();
  FinishRun();
}

void QuerySession::FinishRun() {
  // Half the requests answered is a measurement, as a peer that resends
  // until it has its replies would have it; fewer is a server that mostly
  // does not answer.
  const bool enough = replies_ > 0 && 2 * replies_ >= options_.requests;
  Finish(enough ? QueryEnd::kAnswered : QueryEnd::kNoReply);
}

LRESULT QuerySession::HandleMessage(UINT message, WPARAM, LPARAM lParam) {
  if (message != WM_NTP_REPLY || finished_)
    return 0;
  const auto& datagram = *reinterpret_cast<const ReceivedDatagram*>(lParam);
  const MeasurementSession::ReplyOutcome outcome =
      session_.Receive(datagram, SessionSettings{current_, options_.requests, options_.period});
  if (outcome.dropped) {
    if (outcome.dropped == DropReason::kNotAuthentic || outcome.dropped == DropReason::kNak)
      ++not_authenticated_;
    return 0;
  }
  ++replies_;
  rows_.push_back(MeasurementSession::BurstRowOf(outcome));
  output_.exchange(
      QueryExchange{replies_, current_, outcome, datagram.arrival.source, datagram.arrival.time});
  if (outcome.ended) {
    // Inside the endpoint's own notification, which touches nothing of
    // itself once this returns.
    ReleaseEndpoint();
    FinishRun();
  }
  return 0;
}

void QuerySession::Interrupt(int signal) {
  if (finished_)
    return;
  ReleaseEndpoint();
  session_.Abandon();
  Finish(signal == SIGTERM ? QueryEnd::kTerminated : QueryEnd::kInterrupted);
}

void QuerySession::Expire() {
  if (finished_)
    return;
  ReleaseEndpoint();
  session_.Abandon();
  timed_out_ = true;
  Finish(QueryEnd::kNoReply);
}

void QuerySession::ReleaseEndpoint() {
  ticks_.Stop();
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
  summary.send_failure = send_failure_;
  summary.timed_out = timed_out_;
  summary.estimate = EstimateBurst(rows_);
  if (replies_ > 0) {
    summary.distrust = session_.distrust();
    // What a clock would be moved by: the best estimate, as the summary says.
    summary.decision = DecideClockSetting(
        {summary.estimate ? summary.estimate->offset : summary.average, summary.distrust,
         session_.clock_ran_back() || (step_watch_ != nullptr && step_watch_->Stepped()),
         summary.estimate ? summary.estimate->contradicting : std::vector<int>{}},
        GetSystemTimeAsFileTime());
  }
  // Answers are not enough: the replies must be fit to set a clock by the
  // rules the dialog's Auto Sync follows, whatever else befell the session.
  if ((end == QueryEnd::kAnswered || end == QueryEnd::kNoReply) && summary.decision) {
    switch (summary.decision->refusal) {
      case SettingRefusal::kNone:
        break;
      case SettingRefusal::kServerDistrusted:
      case SettingRefusal::kRowsContradict:
      case SettingRefusal::kTargetBeforeAnchor:
        end = QueryEnd::kUntrusted;
        break;
      case SettingRefusal::kClockStepped:
        end = QueryEnd::kClockStepped;
        break;
    }
  }
  if (authentication_ != nullptr) {
    summary.nts = authentication_->Summary();
    if (end == QueryEnd::kNoReply && not_authenticated_ > 0 && summary.nts->failure.empty())
      summary.nts->failure = "no authenticated reply from " + current_.ToText() + " (" +
                             authentication_->CheckFailure() + ")";
    if (end == QueryEnd::kAuthenticationFailed && summary.nts->failure.empty())
      summary.nts->failure = send_failure_;
    summary.authenticated = summary.nts->failure.empty() && replies_ > 0;
    // The time is not authenticated: no status may say it could set a clock.
    if (!summary.nts->failure.empty() &&
        (end == QueryEnd::kAnswered || end == QueryEnd::kUntrusted || end == QueryEnd::kNoReply))
      end = QueryEnd::kAuthenticationFailed;
  }
  summary.end = end;
  ended_(summary);
}

}  // namespace pendrake
