// What the terminal mode prints: a line per reply and a last line, either as
// text for people or as one JSON object per line for programs. The numbers
// are the results table's own cells (FormatResultCells), so a row reads the
// same in the terminal as in the dialog.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/packet_time.h"
#include "base/socket_address.h"
#include "sntp/burst_estimate.h"
#include "sntp/clock_setting.h"
#include "sntp/measurement_session.h"
#include "system/clock_refusal.h"
#include "system/json_record.h"

namespace pendrake {

// How a terminal session ended, and the exit status for it.
enum class QueryEnd {
  kAnswered = 0,  // at least half the requests answered; the replies may set a clock
  // Fewer than half the requests answered within their periods (none: no
  // estimate), or a request could not be sent.
  kNoReply = 1,
  kUsage = 2,  // a bad command line, or a name that does not resolve
  // The server's time may not set a clock: a reply said it does not know the
  // time, or its time lies before 2026-06-04.
  kUntrusted = 3,
  kClockStepped = 4,  // the local clock was set during the session: measure again
  kOutputFailed = 5,  // the results could not be written
  // --nts: the key exchange failed, no reply was authenticated, or the
  // certificate's dates did not hold the server's authenticated time.
  kAuthenticationFailed = 6,
  // --set: the session ended well, but the clock was not set (refused, or the
  // change failed).
  kClockNotSet = 7,
  // Several servers: no group that agrees holds more than half of them.
  kNoMajority = 8,
  kInterrupted = 130,  // Ctrl+C (SIGINT)
  kTerminated = 143,   // SIGTERM
};

// "answered", "no reply", "no majority"...: the end as JSON names it.
const char* QueryEndName(QueryEnd end);

// One evaluated reply, with where its arrival time came from.
struct QueryExchange {
  int index = 0;  // 1 for the session's first reply
  SocketAddress server;
  MeasurementSession::ReplyOutcome outcome;  // row, header, T1 (and its source) and T4
  StampSource t4_source = StampSource::kClockRead;
  FILETIME
  reading{};  // a clock reading near the exchange, to place the server's times in their era
};

// What --set did with the clock.
struct QueryClockSet {
  bool set = false;
  ClockRoute route = ClockRoute::kNotChosen;
  // What the clock was moved by (or was to be): minus the estimate. None when
  // no reply came.
  std::optional<ClockCorrection> correction;
  std::string reason;  // why not, when not set
};

// What NTS gave a session (--nts).
struct NtsSummary {
  std::string server;       // the key-exchange server, as the user gave it
  std::string certificate;  // the subject of its certificate, "CN=ntp.example.org"
  std::string aead = "AEAD_AES_SIV_CMAC_256";
  std::size_t cookies = 0;          // left at the end
  double key_exchange_seconds = 0;  // the last key exchange, from its start to its keys
  int key_exchanges = 0;            // 1, or 2 after a NAK
  std::string failure;              // why the time is not authenticated; empty when it is
};

// The end of a session.
struct QuerySummary {
  std::string server;                    // as the user gave it
  std::optional<SocketAddress> address;  // the address the session ran against
  int requests = 0;
  int replies = 0;
  double average = 0;  // seconds, over the replies
  std::optional<ReplyDistrust> distrust;
  // Whether the replies could set a clock, by the dialog's rules; none without a reply.
  std::optional<ClockSettingDecision> decision;
  std::string send_failure;  // why the last request did not go out; empty when it did
  bool timed_out = false;    // the run's time (--timeout) ran out before the session ended
  // The best estimate of dt the rows allow (sntp/burst_estimate.h); none
  // without a reply. The average above is the dialog's, for comparison.
  std::optional<BurstEstimate> estimate;
  // Every reply was authenticated (--nts), and by a certificate whose
  // dates held; false without --nts.
  bool authenticated = false;
  std::optional<NtsSummary> nts;  // --nts only
  QueryEnd end = QueryEnd::kAnswered;
  // With --set, once the clock was set or not; none until then, or without it.
  std::optional<QueryClockSet> clock_set;
};

// "1  TxT 0.000 s  RxT 0.000 s  Delay 0.29 ms  dt -0.000 s  stratum 2  reference 127.0.0.1".
std::string PlainExchangeLine(const QueryExchange& exchange);
// "estimate dt -0.000 s, the plain average of rows 1 2 3 4": the burst
// estimate and the rows it rests on; empty without one.
std::string PlainEstimateLine(const QuerySummary& summary);
// "average dt -0.000 s over 4 of 4 requests", then the verdict.
std::string PlainSummaryLine(const QuerySummary& summary);
// "clock set by -0.250000123 s to 2026-12-17T04:00:06.123456700Z with
// clock_adjtime", or "clock not set" and what it would have been.
std::string PlainClockSetLine(const QueryClockSet& clock_set);
// The exchange and the summary as one-line JSON objects.
std::string JsonExchangeLine(const QueryExchange& exchange);
std::string JsonSummaryLine(const QuerySummary& summary);
// The same objects, for a caller that adds to them.
JsonRecord JsonExchangeRecord(const QueryExchange& exchange);
JsonRecord JsonSummaryRecord(const QuerySummary& summary);
// What --set did, as the summary's clock_set object.
JsonRecord ClockSetRecord(const QueryClockSet& clock_set);

// "3 of 4 requests answered".
std::string AnsweredText(const QuerySummary& summary);

// The complaint about a usage error as the program prints it: the reason and
// a pointer to --help, two lines.
std::string UsageErrorText(std::string_view reason);

// What a run was doing for a server when a signal or its deadline ended it
// before the server was asked.
enum class RunStep {
  kLookup,       // SERVER's lookup
  kKeyExchange,  // --nts: the key exchange, or the lookup of the NTP server it named
  kWaiting,      // ready, waiting for the other servers
};
// "interrupted while looking up SERVER", "no key exchange with SERVER in
// time"...: `signal` is SIGINT or SIGTERM, 0 for the run's deadline.
std::string StoppedBeforeAsking(int signal, RunStep step, const std::string& server);

// Why a session that did not end kAnswered ended so, in one line for the
// standard error.
std::string QueryEndReason(const QuerySummary& summary, int period);

}  // namespace pendrake
