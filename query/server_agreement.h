// The verdict on a run of several servers: each server's standing, the
// difference combined from the majority that agrees, and whether that may set
// a clock. One value, so that whatever acts on it (the exit status, the
// outputs, a clock set from it) reads the same verdict.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/file_time.h"
#include "base/socket_address.h"
#include "query/multi_server_run.h"
#include "query/query_report.h"
#include "sntp/clock_setting.h"
#include "sntp/source_selection.h"

namespace pendrake {

enum class ServerStanding {
  kAgrees,     // in the majority, or in the largest group when there is none
  kDisagrees,  // its interval lies apart from the group's
  kNoReply,    // no reply came, or no request could be sent
  kMayNotSet,  // its replies may not set a clock: it does not know the time, ...
  kNotAsked,   // nothing to ask: the name does not resolve, ...
  // --nts: its time was not authenticated (the key exchange failed, a
  // certificate's dates did not hold its time, ...).
  kNotAuthenticated,
};

struct ServerVerdict {
  std::string server;                    // as given
  std::optional<SocketAddress> address;  // the one asked last, when there was one
  ServerStanding standing = ServerStanding::kNoReply;
  std::optional<ServerInterval> interval;  // its estimate ± bound, when it has one
  int replies = 0;
  int requests = 0;
  std::string why;  // why it is left out, one line; empty for one that agrees
  // --nts: every reply authenticated, by this certificate's subject.
  bool authenticated = false;
  std::string certificate;
};

struct AgreementVerdict {
  std::vector<ServerVerdict> servers;      // one per server asked, in the order given
  int agreeing = 0;                        // the largest group's size
  std::optional<CombinedOffset> combined;  // only with a majority
  // The clock decision on the combined difference, with the refusals that
  // hold for the whole run (a step of the clock during any session, a time
  // before 2026-06-04); none without a majority.
  std::optional<ClockSettingDecision> decision;
  bool clock_stepped = false;  // the local clock was set during a session
  // kAnswered, kNoMajority, kAuthenticationFailed (no majority, and no
  // server's time authenticated because authentication failed), kUntrusted,
  // kClockStepped, kInterrupted or kTerminated.
  QueryEnd end = QueryEnd::kAnswered;

  int given() const { return static_cast<int>(servers.size()); }
  // Every server that agrees was authenticated, and one does.
  bool AgreeingAuthenticated() const;
};

// The verdict on `outcomes`, the combined difference judged against the
// clock reading `now`; `cut_short` when a signal ended the run. With --nts
// only authenticated time counts: a server whose time was not is left out.
AgreementVerdict JudgeServers(const std::vector<ServerOutcome>& outcomes, int period, FILETIME now,
                              std::optional<QueryEnd> cut_short);

// "agrees", "does not agree", "no reply", "may not set a clock", "not
// asked", "not authenticated".
const char* StandingName(ServerStanding standing);

}  // namespace pendrake
