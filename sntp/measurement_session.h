// MeasurementSession: one run of the Request command, without widgets,
// sockets or a clock of its own. It is driven by calls, each with the time
// read for it: Start, a Tick every 25 ms, and Receive for every datagram with
// its sender and arrival time. It owns the three-state schedule, the six
// acceptance tests, the rows, the average and the judgement whether the
// replies may set the clock; the dialog owns the endpoint and the tick, shows
// the rows and the messages, and sets the clock.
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

#include "ntp/ntp_timestamp.h"
#include "platform/clock.h"
#include "sntp/ntp_packet.h"
#include "sntp/reply_evaluation.h"
#include "sntp/reply_trust.h"

namespace pendrake {

// What a session needs of the network: the endpoint of the dialog, a
// recording fake in tests.
class SessionTransport {
 public:
  virtual ~SessionTransport() = default;
  // 64 unpredictable bits for a request's Transmit Timestamp field; none when
  // the system has no random source to give them (nothing is then sent).
  virtual std::optional<NtpTimestamp> NewRequestCookie() = 0;
  // Sends `request` to `port` of `server` (first octet in the top byte);
  // true when all of it went out.
  virtual bool Send(std::span<const std::uint8_t> request, std::uint32_t server,
                    std::uint16_t port) = 0;
  // When the request that Send last sent left, as the kernel stamped it;
  // none when no stamp has come (yet). Asked right after the send and again
  // when its reply is evaluated.
  virtual std::optional<FILETIME> LastSendTime() = 0;
};

struct SessionSettings {
  std::uint32_t server = 0;  // first octet in the top byte
  std::uint16_t port = kNtpServerPort;
  int requests = 4;  // 1..10
  int period = 2;    // seconds, 2..10
};

// A received datagram as the session needs it: the dialog makes it from the
// endpoint's ReceivedDatagram (sntp/udp_socket.h), whose arrival time also says
// where it came from.
struct Datagram {
  std::uint32_t sender_address;  // first octet in the top byte
  std::uint16_t sender_port;
  std::span<const std::uint8_t> bytes;
  FILETIME arrival;  // when it arrived, on the local clock
};

class MeasurementSession {
 public:
  static constexpr int kTickMs = 25;

  explicit MeasurementSession(SessionTransport& transport) : transport_(transport) {}

  // Starts a session at the clock reading `now`; the first request goes out at
  // the next tick.
  void Start(FILETIME now);
  // Ends a running session at once, without a result (the dialog is closing).
  void Abandon() { running_ = false; }
  bool running() const { return running_; }

  enum class TickResult {
    kNothing,
    kSent,        // a request went out whole; the dialog shows sent_reading
    kSendFailed,  // a request did not go out whole; its period runs all the same
    kTimedOut,    // no reply within the period: the session has ended
  };
  struct TickOutcome {
    TickResult result = TickResult::kNothing;
    FILETIME sent_reading{};  // the clock reading just before the send
  };
  // One tick at the clock reading `now`. Nothing happens unless a session runs.
  TickOutcome Tick(FILETIME now, const SessionSettings& settings);

  struct ReplyOutcome {
    std::optional<DropReason> dropped;  // set: nothing changed
    bool first_of_session = false;      // the table keeps the previous rows until now
    ResultRow row;
    bool ended = false;  // the last reply: the session has ended, dt_sum() is the average
  };
  // A datagram that arrived for the session's endpoint.
  ReplyOutcome Receive(const Datagram& datagram, const SessionSettings& settings);

  int state() const { return m_nState; }
  int sent() const { return m_nSent; }
  int countdown_ms() const { return m_nCountdownMs; }
  // The send time of the last request sent whole, and of the one before it.
  const NtpTimestamp& last_tx() const { return m_lastTx; }
  const NtpTimestamp& prev_tx() const { return m_prevTx; }
  // The running sum of dt; after the last reply, the average over the values summed.
  double dt_sum() const { return m_dtSum; }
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

  // The states of m_nState.
  static constexpr int kSend = 0;
  static constexpr int kAwaitReply = 1;
  static constexpr int kAwaitPeriodEnd = 2;

 private:
  void Send(FILETIME now, const SessionSettings& settings, TickOutcome& outcome);
  ResultRow Evaluate(const NtpReplyTimes& reply, FILETIME arrival);

  // The m_ members are the session state the dialog's design names; they keep
  // those names so they can be found by them. The rest is this class's own.
  SessionTransport& transport_;
  bool running_ = false;
  int last_tick_ms_ = 0;  // millisecond field of the previous tick's reading
  int m_nSent = 0;        // requests sent in this session, failed sends included
  int m_nState = kSend;
  int m_nCountdownMs = 0;  // milliseconds left of the current period
  // What the last request sent whole carried in its Transmit Timestamp field;
  // none after a send that failed, so no reply can be taken for it.
  std::optional<NtpTimestamp> awaited_cookie_;
  NtpTimestamp m_lastTx{};        // send time of the last request sent whole
  bool last_tx_stamped_ = false;  // m_lastTx is the kernel's stamp, not the reading before
  NtpTimestamp m_prevTx{};
  NtpTimestamp m_prevRx{};  // T2 of the previous evaluated reply
  double m_dtSum = 0.0;
  int summed_ = 0;  // the divisor of the average: the request count may change mid-session
  std::optional<ReplyDistrust> distrust_;
  bool clock_ran_back_ = false;
};

}  // namespace pendrake
