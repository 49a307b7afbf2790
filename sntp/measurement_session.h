// MeasurementSession: one run of the Request command, without widgets,
// sockets or a clock of its own. It is driven by calls, each with the time
// read for it: Start, a Tick every 25 ms, and Receive for every datagram with
// its sender and arrival time. It owns the three-state schedule, the six
// acceptance tests, the rows, the average and the judgement whether the
// replies may set the clock. Its driver owns the endpoint and the tick, shows
// the rows and the messages, and sets the clock: the dialog, or the terminal
// mode (query/query_session.h).
//
// The user's settings are handed in at every call that reads them (the
// server and the period at each send, the request count at each evaluated
// reply), so a change the user stores while a session runs takes effect at
// its next use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/file_time.h"
#include "base/socket_address.h"
#include "ntp/ntp_timestamp.h"
#include "sntp/burst_estimate.h"
#include "sntp/ntp_packet.h"
#include "sntp/received_datagram.h"
#include "sntp/reply_evaluation.h"
#include "sntp/reply_trust.h"
#include "sntp/request_authenticator.h"

namespace pendrake {

// What a session needs of the network: the driver's endpoint
// (endpoint/endpoint_transport.h), a recording fake in tests.
class SessionTransport {
 public:
  virtual ~SessionTransport() = default;
  // 64 unpredictable bits for a request's Transmit Timestamp field, its
  // origin bits; none when the system has no random source to give them
  // (nothing is then sent).
  virtual std::optional<NtpTimestamp> NewRequestOrigin() = 0;
  // Sends `request` to `server`; true when all of it went out.
  virtual bool Send(std::span<const std::uint8_t> request, const SocketAddress& server) = 0;
  // When the request that Send last sent left, as the kernel stamped it;
  // none when no stamp has come (yet). Asked right after the send and again
  // when its reply is evaluated.
  virtual std::optional<FILETIME> LastSendTime() = 0;
};

// A whole number a session is given: the values it takes and the one it
// starts with.
struct SessionCount {
  int low;
  int high;
  int initial;
};
// How many requests a session sends, and how many seconds apart; the dialog's
// fields and the terminal mode's options both take these.
inline constexpr SessionCount kSessionRequests{1, 10, 4};
inline constexpr SessionCount kSessionPeriod{2, 10, 2};

struct SessionSettings {
  SocketAddress server{IpAddress{}, kNtpServerPort};  // the replies must come from it
  int requests = kSessionRequests.initial;
  int period = kSessionPeriod.initial;  // seconds
};

class MeasurementSession {
 public:
  static constexpr int kTickMs = 25;

  // The schedule's states, numbered as the dialog's design numbers m_nState.
  enum class State {
    kSend = 0,            // the next tick sends a request
    kAwaitReply = 1,      // a request is out; only now is a reply taken
    kAwaitPeriodEnd = 2,  // its reply came; the next request waits for the period's end
  };

  explicit MeasurementSession(SessionTransport& transport) : transport_(transport) {}

  // What a request that goes unanswered within its period does to the session.
  enum class AfterLoss {
    kEnd,   // the session ends there ("No NTP-ack!"), as the dialog has it
    kGoOn,  // the next request goes out at its time; the rows and the average are
            // the replies that came (the terminal mode, run by monitors every minute)
  };

  // Authenticates every request from now on and takes only the replies it
  // passes; none (the default) for plain NTP. `authenticator` must outlive
  // its use.
  void SetAuthenticator(RequestAuthenticator* authenticator) { authenticator_ = authenticator; }

  // Starts a session at the clock reading `now`; the first request goes out at
  // the next tick.
  void Start(FILETIME now, AfterLoss after_loss = AfterLoss::kEnd);
  // Ends a running session at once, without a result (its driver is closing).
  void Abandon() { running_ = false; }
  // After a tick that timed out: the unanswered request is sent again at
  // the next tick, as if it had not gone out (its authenticator had new keys
  // to get first). A driver without an authenticator never calls it.
  void ResendAfterTimeout();
  bool running() const { return running_; }

  enum class TickResult {
    kNothing,
    kSent,        // a request went out whole; the dialog shows sent_reading
    kSendFailed,  // a request did not go out whole; its period runs all the same
    kTimedOut,    // no reply within the period: the session has ended
    kUnanswered,  // no reply within the period, and the session goes on (AfterLoss::kGoOn)
  };
  struct TickOutcome {
    TickResult result = TickResult::kNothing;
    FILETIME sent_reading{};  // the clock reading just before the send
  };
  // One tick at the clock reading `now`. Nothing happens unless a session runs.
  TickOutcome Tick(FILETIME now, const SessionSettings& settings);

  // What became of a datagram, with what was read of it: the trace, the
  // session's driver and the benchmark take it from here.
  struct ReplyOutcome {
    std::optional<DropReason> dropped;  // set: nothing changed
    // Its header, read before the acceptance tests; none when it was shorter
    // than one. A dropped datagram's is as it came, untrusted.
    std::optional<NtpHeader> header;
    // The rest only for an evaluated reply:
    bool first_of_session = false;  // the session's first row: the table keeps the previous
                                    // rows until now
    NtpTimestamp t1{};  // the request's send time as the row took it (the kernel's stamp if any)
    StampSource t1_source = StampSource::kClockRead;  // whether it was the kernel's stamp
    NtpTimestamp t4{};                                // the reply's arrival time
    bool authenticated = false;                       // the session's authenticator passed it
    ResultRow row;
    bool ended = false;  // the last reply: the session has ended, average() is its result
  };
  // A datagram that arrived for the session's endpoint.
  ReplyOutcome Receive(const ReceivedDatagram& datagram, const SessionSettings& settings);
  // What the last call of Receive returned.
  const ReplyOutcome& last_reply() const { return last_reply_; }

  State state() const { return m_nState; }
  int sent() const { return m_nSent; }
  int countdown_ms() const { return m_nCountdownMs; }
  // The send time of the last request sent whole, and of the one before it.
  const NtpTimestamp& last_tx() const { return m_lastTx; }
  const NtpTimestamp& prev_tx() const { return m_prevTx; }
  // The average dt over this session's evaluated replies: after the last
  // reply, the session's result; after a timeout, of the replies that came;
  // 0 before the first.
  double average() const;
  int summed() const { return summed_; }
  // The first reason among this session's evaluated replies not to set the
  // clock from them; none while every one may. The rows and the average are
  // formed all the same.
  const std::optional<ReplyDistrust>& distrust() const { return distrust_; }
  // Whether the local clock was seen running backwards in this session: a
  // reply that arrived before its request left (T4 before T1), or a request
  // that left before the one sent before it. Someone set the clock meanwhile,
  // so no row straddling that moment measures anything; the rows and the
  // average are formed all the same.
  bool clock_ran_back() const { return clock_ran_back_; }

  // An evaluated reply's row as the burst estimate takes it: from its four
  // timestamps, or from the table's cells when the header is missing.
  static BurstRow BurstRowOf(const ReplyOutcome& outcome);

 private:
  void Send(FILETIME now, const SessionSettings& settings, TickOutcome& outcome);
  // Fills the outcome's T1, T4 and row for the accepted reply with `header`.
  void Evaluate(const NtpHeader& header, FILETIME arrival, ReplyOutcome& outcome);

  // The m_ members are the session state the dialog's design names; they keep
  // those names so they can be found by them. The rest is this class's own.
  SessionTransport& transport_;
  RequestAuthenticator* authenticator_ = nullptr;
  bool running_ = false;
  int last_tick_ms_ = 0;  // millisecond field of the previous tick's reading
  int m_nSent = 0;        // requests sent in this session, failed sends included
  State m_nState = State::kSend;
  int m_nCountdownMs = 0;  // milliseconds left of the current period
  // The origin bits the last request sent whole carried in its Transmit
  // Timestamp field; none after a send that failed, so no reply can be taken
  // for it.
  std::optional<NtpTimestamp> awaited_origin_;
  NtpTimestamp m_lastTx{};        // send time of the last request sent whole
  bool last_tx_stamped_ = false;  // m_lastTx is the kernel's stamp, not the reading before
  NtpTimestamp m_prevTx{};
  NtpTimestamp m_prevRx{};  // T2 of the previous evaluated reply
  // T1 of the previous evaluated reply's request: the request before this one
  // unless a reply was lost between them.
  NtpTimestamp answered_tx_{};
  AfterLoss after_loss_ = AfterLoss::kEnd;
  double m_dtSum = 0.0;    // the sum of dt; after the last reply, divided into the average
  int summed_ = 0;         // the divisor of the average: the request count may change mid-session
  bool averaged_ = false;  // m_dtSum has been divided
  ReplyOutcome last_reply_;
  std::optional<ReplyDistrust> distrust_;
  bool clock_ran_back_ = false;
};

}  // namespace pendrake
