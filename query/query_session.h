// One measurement from the terminal: the dialog's session core, endpoint and
// 25 ms schedule, driven by the console loop instead of the dialog, against
// the server's addresses in turn until one answers the first request. Unlike
// the dialog, a request left unanswered does not end the session: the next
// one goes out at its time, and the result rests on the replies that came.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/socket_address.h"
#include "endpoint/endpoint_transport.h"
#include "query/query_options.h"
#include "query/query_report.h"
#include "sntp/burst_estimate.h"
#include "sntp/measurement_session.h"
#include "system/console_loop.h"
#include "system/realtime_clock.h"
#include "system/window_message.h"

namespace pendrake {

// Where the session's news goes, as it happens.
struct QueryOutput {
  std::function<void(const SocketAddress&)> trying;    // a session starts against this address
  std::function<void(const QueryExchange&)> exchange;  // a reply was evaluated
  std::function<void(const std::string&)> note;        // something a user should know, one line
  // Request `number` (1 for the first) had no reply within its period; the
  // session goes on.
  std::function<void(int number)> unanswered;
};

// How the session's requests are authenticated, when they are (--nts,
// query/nts_start.h).
class QueryAuthentication {
 public:
  virtual ~QueryAuthentication() = default;
  virtual RequestAuthenticator& authenticator() = 0;
  // Whether the next request needs new keys first, and may have them.
  virtual bool NeedsNewKeys() const = 0;
  // Gets new keys; `done(true)` once the session may go on, `done(false)`
  // when it must end. Always later, from the loop.
  virtual void RenewKeys(std::function<void(bool)> done) = 0;
  // Why the last request could not be protected.
  virtual std::string ProtectFailure() const = 0;
  // Why the last datagram that echoed a request was not authenticated.
  virtual std::string CheckFailure() const = 0;
  // What NTS gave the session, with `failure` set when its time is not
  // authenticated (a certificate's dates, a failed renewal).
  virtual NtsSummary Summary() const = 0;
};

// The main window of the terminal mode: the endpoint sends it WM_NTP_REPLY,
// as it sends the dialog.
class QuerySession final : public MessageWindow {
 public:
  QuerySession(ConsoleLoop& loop, QueryOptions options, std::vector<SocketAddress> addresses,
               QueryOutput output);
  ~QuerySession() override;
  QuerySession(const QuerySession&) = delete;
  QuerySession& operator=(const QuerySession&) = delete;

  // Every request authenticated by `authentication` (which must outlive
  // the session); before Start.
  void Authenticate(QueryAuthentication& authentication);
  // Starts against the first address; `ended` is called once, with the summary.
  void Start(std::function<void(const QuerySummary&)> ended);
  // Ends the session at once with what it has measured: SIGINT (Ctrl+C) or
  // SIGTERM arrived.
  void Interrupt(int signal);
  // Ends the session at once with what it has measured: the run's time is up.
  void Expire();

  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

  // The watch for steps of the clock kept since the first request: a change
  // made from the summary hands it on, so a step before the change refuses it.
  std::shared_ptr<ClockStepWatch> step_watch() const { return step_watch_; }

 private:
  // Opens an endpoint for the address at `next_`, and starts the session on
  // it; on to the next address when no endpoint can be made.
  void StartNext();
  void OnTick();
  // The session ran its course: the end its replies give.
  void FinishRun();
  // New keys came (or not); `resend` the request whose period ran out.
  void KeysRenewed(bool renewed, bool resend);
  void Finish(QueryEnd end);
  void ReleaseEndpoint();

  ConsoleLoop& loop_;
  QueryOptions options_;
  std::vector<SocketAddress> addresses_;
  QueryOutput output_;
  std::function<void(const QuerySummary&)> ended_;
  std::size_t next_ = 0;  // the address to try next
  SocketAddress current_;
  CUDPSocket* endpoint_ = nullptr;  // owned; the running session's, or null
  EndpointTransport transport_{endpoint_};
  MeasurementSession session_{transport_};
  int replies_ = 0;
  std::vector<BurstRow> rows_;  // this address's rows, for the estimate
  LoopTicks ticks_{loop_};
  std::shared_ptr<ClockStepWatch> step_watch_;
  std::string send_failure_;  // why the last request did not go out; empty when it did
  bool timed_out_ = false;
  bool finished_ = false;
  QueryAuthentication* authentication_ = nullptr;
  bool renewing_ = false;      // the ticks wait for new keys
  int not_authenticated_ = 0;  // datagrams that echoed a request but were not passed
};

}  // namespace pendrake
