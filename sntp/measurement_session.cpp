#include "sntp/measurement_session.h"

#include <vector>

#include "ntp/ntp_time.h"

namespace pendrake {

namespace {

// The millisecond field of a clock reading, as its calendar form shows it.
int MillisecondField(FILETIME reading) {
  return static_cast<int>(FileTimeValue(reading) / 10'000 % 1'000);
}

// Milliseconds between two tick readings from their millisecond fields alone:
// 0..999, whole seconds between them are not counted (docs/behaviour.md).
int ElapsedMs(int previous_field, int field) {
  int elapsed = field - previous_field;
  if (elapsed < 0)
    elapsed += 1000;
  return elapsed;
}

}  // namespace

void MeasurementSession::Start(FILETIME now, AfterLoss after_loss) {
  running_ = true;
  after_loss_ = after_loss;
  last_tick_ms_ = MillisecondField(now);
  m_nSent = 0;
  m_nState = State::kSend;
  m_nCountdownMs = 0;
  summed_ = 0;
  averaged_ = false;
  distrust_.reset();
  clock_ran_back_ = false;
}

void MeasurementSession::ResendAfterTimeout() {
  // After the last period ran out the session has ended; after an earlier
  // one that a terminal session goes on from, it waits to send the next.
  if (m_nSent == 0 || (running_ && m_nState != State::kSend))
    return;
  running_ = true;
  --m_nSent;
  m_lastTx = m_prevTx;  // the next row's TxT counts from the last request answered
  awaited_origin_.reset();
  m_nState = State::kSend;
  m_nCountdownMs = 0;
}

MeasurementSession::TickOutcome MeasurementSession::Tick(FILETIME now,
                                                         const SessionSettings& settings) {
  TickOutcome outcome;
  if (!running_)
    return outcome;

  const int field = MillisecondField(now);
  const int elapsed = ElapsedMs(last_tick_ms_, field);
  last_tick_ms_ = field;

  bool expired = false;
  if (m_nCountdownMs > 0) {  // a countdown of 0 never expires
    if (m_nCountdownMs > elapsed) {
      m_nCountdownMs -= elapsed;
    } else {
      m_nCountdownMs = 0;
      expired = true;
    }
  }

  switch (m_nState) {
    case State::kSend:
      Send(now, settings, outcome);
      break;
    case State::kAwaitReply:
      if (expired && after_loss_ == AfterLoss::kGoOn && m_nSent < settings.requests) {
        awaited_origin_.reset();  // a reply after its period is not taken for the next
        m_nState = State::kSend;  // the next request goes out at the next tick
        outcome.result = TickResult::kUnanswered;
      } else if (expired) {
        running_ = false;
        outcome.result = TickResult::kTimedOut;
      }
      break;
    case State::kAwaitPeriodEnd:
      if (expired)
        m_nState = State::kSend;  // the request goes out at the next tick
      break;
  }
  return outcome;
}

void MeasurementSession::Send(FILETIME now, const SessionSettings& settings, TickOutcome& outcome) {
  const std::optional<NtpTimestamp> origin = transport_.NewRequestOrigin();
  std::optional<NtpRequest> request =
      origin ? std::optional(BuildNtpRequest(*origin)) : std::nullopt;
  // An authenticated request is protected before its send stamp is taken.
  std::optional<std::vector<std::uint8_t>> protected_request;
  if (request && authenticator_ != nullptr &&
      !(protected_request = authenticator_->Protect(request->bytes)))
    request.reset();
  const std::span<const std::uint8_t> bytes =
      protected_request ? std::span<const std::uint8_t>(*protected_request)
      : request         ? std::span<const std::uint8_t>(request->bytes)
                        : std::span<const std::uint8_t>();
  if (request && transport_.Send(bytes, settings.server)) {
    // The kernel's stamp of the departure when it has one; the reading just
    // before the send otherwise (and for the converter in any case).
    const std::optional<FILETIME> stamped = transport_.LastSendTime();
    const NtpTimestamp t1 = FileTimeToNtp(stamped ? *stamped : now);
    m_prevTx = m_nSent == 0 ? t1 : m_lastTx;
    m_lastTx = t1;
    last_tx_stamped_ = stamped.has_value();
    awaited_origin_ = request->origin;
    outcome.result = TickResult::kSent;
    outcome.sent_reading = now;
  } else {
    // Nothing went out (or, without random bits or its protection, nothing
    // could), so nothing may be taken for its reply, not even a late copy of
    // the previous one.
    awaited_origin_.reset();
    outcome.result = TickResult::kSendFailed;
  }
  // A request not sent whole still counts: its period runs and ends without a reply.
  ++m_nSent;
  m_nCountdownMs = settings.period * 1000;
  m_nState = State::kAwaitReply;
}

MeasurementSession::ReplyOutcome MeasurementSession::Receive(const ReceivedDatagram& datagram,
                                                             const SessionSettings& settings) {
  ReplyOutcome& outcome = last_reply_ = ReplyOutcome{};
  outcome.header = ReadNtpHeader(datagram.bytes);
  const std::optional<NtpHeader>& reply = outcome.header;

  // Test 1: a session runs.
  if (!running_)
    outcome.dropped = DropReason::kNoSession;
  // Test 2: it comes from the server's NTP port ...
  else if (datagram.sender.port != settings.server.port)
    outcome.dropped = DropReason::kWrongPort;
  // Test 3: ... of the server we asked.
  else if (datagram.sender.address != settings.server.address)
    outcome.dropped = DropReason::kWrongAddress;
  // Test 4: it holds a whole NTP header; anything after it is ignored.
  else if (!reply)
    outcome.dropped = DropReason::kTooShort;
  // Test 5: a request awaits its reply; a second copy finds the period running out.
  else if (m_nState != State::kAwaitReply)
    outcome.dropped = DropReason::kNotAwaited;
  // Test 6: it echoes what the last request carried, so it answers that request.
  else if (!awaited_origin_ || reply->originate != *awaited_origin_)
    outcome.dropped = DropReason::kWrongOrigin;
  // Test 7: the authenticator, when there is one, passes it. Last, so the
  // cipher runs only for what would otherwise be taken; still before
  // anything changes. A NAK, like any other failure, leaves the wait open.
  else if (authenticator_ != nullptr) {
    switch (authenticator_->Check(datagram.bytes)) {
      case ReplyAuthenticity::kAuthentic:
        outcome.authenticated = true;
        break;
      case ReplyAuthenticity::kNotAuthentic:
        outcome.dropped = DropReason::kNotAuthentic;
        break;
      case ReplyAuthenticity::kNak:
        outcome.dropped = DropReason::kNak;
        break;
    }
  }
  if (outcome.dropped)
    return outcome;

  outcome.first_of_session = summed_ == 0;
  Evaluate(*reply, datagram.arrival.time, outcome);
  if (!distrust_)
    distrust_ = JudgeReplyTrust(*reply);
  if (outcome.first_of_session) {
    m_dtSum = outcome.row.dt;
    summed_ = 1;
  } else {
    m_dtSum += outcome.row.dt;
    ++summed_;
  }

  if (m_nSent < settings.requests) {
    m_nState = State::kAwaitPeriodEnd;  // the next request goes out when the period has run out
    return outcome;
  }
  // The last reply ends the session at once. The state stays "await reply",
  // but with the session over no datagram is evaluated any more.
  running_ = false;
  m_dtSum = m_dtSum / summed_;
  averaged_ = true;
  outcome.ended = true;
  return outcome;
}

double MeasurementSession::average() const {
  if (summed_ == 0)
    return 0.0;
  return averaged_ ? m_dtSum : m_dtSum / summed_;
}

void MeasurementSession::Evaluate(const NtpHeader& header, FILETIME arrival,
                                  ReplyOutcome& outcome) {
  // A transmit stamp that was not there right after the send has come by now,
  // on any network where it comes at all.
  if (!last_tx_stamped_) {
    if (const std::optional<FILETIME> stamped = transport_.LastSendTime()) {
      const NtpTimestamp t1 = FileTimeToNtp(*stamped);
      if (m_nSent == 1)
        m_prevTx = t1;
      m_lastTx = t1;
      last_tx_stamped_ = true;
    }
  }
  const NtpTimestamp t4 = FileTimeToNtp(arrival);

  if (NtpSignedDiffSeconds(t4, m_lastTx) < 0 || NtpSignedDiffSeconds(m_lastTx, m_prevTx) < 0)
    clock_ran_back_ = true;

  // TxT and RxT span the same two exchanges, the previous row's and this one.
  ResultRow& row = outcome.row;
  if (!outcome.first_of_session) {
    row.txt = NtpDiffSeconds(m_lastTx, answered_tx_);
    row.rxt = NtpDiffSeconds(header.receive, m_prevRx);
  }
  answered_tx_ = m_lastTx;
  m_prevRx = header.receive;
  row.delay = RoundTripDelay(m_lastTx, t4);
  row.dt = ClockDifference(m_lastTx, header.receive, header.transmit, t4);
  outcome.t1 = m_lastTx;
  outcome.t1_source = last_tx_stamped_ ? StampSource::kKernel : StampSource::kClockRead;
  outcome.t4 = t4;
}

BurstRow MeasurementSession::BurstRowOf(const ReplyOutcome& outcome) {
  return outcome.header ? BurstRow::FromTimestamps(outcome.t1, outcome.header->receive,
                                                   outcome.header->transmit, outcome.t4)
                        : BurstRow::FromTable(outcome.row.dt, outcome.row.delay);
}

}  // namespace pendrake
