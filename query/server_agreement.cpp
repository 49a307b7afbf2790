/*
 * Judges the outcomes of several servers together and reduces them to one verdict. JudgeServers
 * first asks IntervalOf for the interval of each server and gives it a provisional standing, then
 * lets SelectSources compare the intervals and settles the standing of those that have one. The
 * combined offset, if there is one, goes through the clock decision, and the run's end follows
 * from all of this. Outcomes, intervals and server verdicts share one index, so their order must
 * stay the same throughout.
 */
#include "query/server_agreement.h"

#include "base/decimal_text.h"
#include "query/query_session.h"

namespace pendrake {

namespace {

// Asked for authenticated time, and it was not: its time never counts.
bool NotAuthenticated(const QuerySummary& s) {
  // Without --nts there is no `nts` part, and the server is not held back for it.
  return s.nts && !s.nts->failure.empty();
}

// The interval of a server that may set a clock: its estimate from the rows
// of its replies, bounded by them and by what the last reply says of its
// server. None for one that may not.
std::optional<ServerInterval> IntervalOf(const ServerOutcome& outcome) {
  const std::optional<QuerySummary>& s = outcome.summary;
  // may_set() already covers the server's distrust, contradicting rows and a stepped clock, so
  // such a server never reaches the selection.
  if (!s || !s->estimate || !s->decision || !s->decision->may_set() || NotAuthenticated(*s))
    return std::nullopt;
  std::vector<BurstRow> rows;
  std::optional<NtpHeader> header;
  for (const QueryExchange& exchange : outcome.exchanges) {
    rows.push_back(MeasurementSession::BurstRowOf(exchange.outcome));
    // Later exchanges overwrite earlier ones, which leaves the last header received.
    if (exchange.outcome.header)
      header = exchange.outcome.header;
  }
  if (!header)
    return std::nullopt;
  return IntervalOfBurst(*s->estimate, rows, *header);
}

// Both places are checked because a session ended by a signal keeps that as its end, and the step
// then shows only in its decision.
bool Stepped(const QuerySummary& s) {
  return s.end == QueryEnd::kClockStepped ||
         (s.decision && s.decision->refusal == SettingRefusal::kClockStepped);
}

}  // namespace

const char* StandingName(ServerStanding standing) {
  switch (standing) {
    case ServerStanding::kAgrees:
      return "agrees";
    case ServerStanding::kDisagrees:
      return "does not agree";
    case ServerStanding::kNoReply:
      return "no reply";
    case ServerStanding::kMayNotSet:
      return "may not set a clock";
    case ServerStanding::kNotAsked:
      return "not asked";
    case ServerStanding::kNotAuthenticated:
      return "not authenticated";
  }
  // Reached only by a value outside the enumeration, as every standing returns above.
  return "";
}

bool AgreementVerdict::AgreeingAuthenticated() const {
  // Without this flag a run in which no server agrees would count as authenticated.
  bool any = false;
  for (const ServerVerdict& server : servers) {
    if (server.standing != ServerStanding::kAgrees)
      continue;
    if (!server.authenticated)
      return false;
    any = true;
  }
  return any;
}

AgreementVerdict JudgeServers(const std::vector<ServerOutcome>& outcomes, int period, FILETIME now,
                              std::optional<QueryEnd> cut_short) {
  AgreementVerdict verdict;
  std::vector<std::optional<ServerInterval>> intervals;
  bool authenticated = false;          // some server's time was
  bool authentication_failed = false;  // some server's was not, for a reason
  for (const ServerOutcome& outcome : outcomes) {
    ServerVerdict server;
    server.server = outcome.server;
    const std::optional<ServerInterval> interval = IntervalOf(outcome);
    // Pushed even when empty: the selection's verdicts are read back by the same index.
    intervals.push_back(interval);
    server.interval = interval;
    if (!outcome.summary) {
      server.standing = ServerStanding::kNotAsked;
      server.why = outcome.refusal;
    } else {
      const QuerySummary& s = *outcome.summary;
      server.address = s.address;
      server.replies = s.replies;
      server.requests = s.requests;
      server.authenticated = s.authenticated;
      if (s.nts)
        server.certificate = s.nts->certificate;
      authenticated = authenticated || s.authenticated;
      // The sessions share one local clock, so a step seen in any of them counts for the whole
      // run, even if that server is left out.
      verdict.clock_stepped = verdict.clock_stepped || Stepped(s);
      // Tested first, since such a server has no interval and would otherwise be shown as giving
      // no reply or as one that may not set a clock.
      if (NotAuthenticated(s)) {
        server.standing = ServerStanding::kNotAuthenticated;
        server.why = s.nts->failure;
        authentication_failed = true;
      } else if (interval) {
        server.standing = ServerStanding::kAgrees;  // until the selection says otherwise
      } else if (s.replies == 0 || !s.estimate) {
        server.standing = ServerStanding::kNoReply;
        server.why = QueryEndReason(s, period);
        if (server.why.empty())
          server.why = "no reply";
      } else {
        server.standing = ServerStanding::kMayNotSet;
        server.why = s.decision ? s.decision->reason : std::string();
      }
    }
    verdict.servers.push_back(std::move(server));
  }

  const SourceSelection selection = SelectSources(intervals);
  verdict.agreeing = selection.agreeing;
  verdict.combined = selection.combined;
  for (std::size_t i = 0; i < verdict.servers.size(); ++i) {
    ServerVerdict& server = verdict.servers[i];
    // A server without an interval keeps the standing and the reason from the first loop.
    if (!server.interval)
      continue;
    const bool agrees = selection.verdicts[i] == SourceVerdict::kAgrees;
    server.standing = agrees ? ServerStanding::kAgrees : ServerStanding::kDisagrees;
    if (agrees)
      continue;
    server.why = "dt " + FormatFixedDecimal(server.interval->offset, 6) + " s, its interval [" +
                 FormatFixedDecimal(server.interval->low(), 6) + ", " +
                 FormatFixedDecimal(server.interval->high(), 6) + "] s ";
    // With 3 agreeing, the text ends in "the 3 that agree"; with 0 there is no group to name, so
    // it speaks of the others.
    server.why += selection.agreeing > 0 ? "shares no point with the " +
                                               std::to_string(selection.agreeing) + " that agree"
                                         : "shares no point with the others";
  }

  // No distrust is passed, as IntervalOf has already dropped the servers it applies to; what
  // remains to judge is the step and the combined offset against `now`.
  if (verdict.combined)
    verdict.decision =
        DecideClockSetting({verdict.combined->offset, std::nullopt, verdict.clock_stepped}, now);

  // The order sets the precedence: a signal hides a step, and a step hides a missing majority.
  // `decision` can be read in the later branch because it is set whenever `combined` is. Without a
  // majority, one failed authentication among servers of which none was authenticated gives
  // kAuthenticationFailed; a single authenticated server makes it kNoMajority.
  if (cut_short)
    verdict.end = *cut_short;
  else if (verdict.clock_stepped)
    verdict.end = QueryEnd::kClockStepped;
  else if (!verdict.combined)
    // Without one authenticated server, what failed is authentication: the
    // servers' time, right or wrong, could not be told from a forgery.
    verdict.end = authentication_failed && !authenticated ? QueryEnd::kAuthenticationFailed
                                                          : QueryEnd::kNoMajority;
  else if (!verdict.decision->may_set())
    verdict.end = QueryEnd::kUntrusted;
  else
    verdict.end = QueryEnd::kAnswered;
  return verdict;
}

}  // namespace pendrake
