/*
 * Turns the verdict on a run of several servers into plain lines, JSON lines and the monitors'
 * input. The functions keep no state and print nothing: each reads an AgreementVerdict or one of
 * its ServerVerdicts and returns a string or a struct. Plain text rounds times through Seconds,
 * while the JSON records are handed the doubles themselves. Both keep the sign of the estimate as
 * it stands; AgreementCheckInput is the one place that turns it round.
 */
#include "query/multi_server_report.h"

#include <vector>

#include "base/decimal_text.h"
#include "system/json_record.h"

namespace pendrake {

namespace {

std::string Seconds(double seconds) {
  return FormatFixedDecimal(seconds, 6);
}

// Shared by the combined line and the end reason so that both word the count alike: 2 agreeing of
// 3 given reads "2 of 3 servers".
std::string Agree(const AgreementVerdict& verdict) {
  return std::to_string(verdict.agreeing) + " of " + std::to_string(verdict.given()) + " servers";
}

// A value that is missing is written as null rather than left out, so a reader finds the same keys
// for every server.
JsonRecord ServerRecord(const ServerVerdict& server) {
  JsonRecord record;
  record.Set("server", server.server).Set("verdict", StandingName(server.standing));
  if (server.address)
    record.Set("address", server.address->ToText());
  else
    record.SetNull("address");
  if (server.interval)
    record.Set("estimate_dt_s", server.interval->offset).Set("bound_s", server.interval->bound);
  else
    record.SetNull("estimate_dt_s").SetNull("bound_s");
  if (server.why.empty())
    record.SetNull("why");
  else
    record.Set("why", server.why);
  record.Set("authenticated", server.authenticated);
  return record;
}

}  // namespace

std::string PlainVerdictLine(const ServerVerdict& server) {
  std::string line = server.server + ": ";
  if (server.interval)
    line += "dt " + Seconds(server.interval->offset) + " s +/- " + Seconds(server.interval->bound) +
            " s, ";
  line += StandingName(server.standing);
  // These three standings say too little without their cause, so `why` must be filled in for them.
  // The other standings are printed bare here, and LeftOutReason or the JSON carries whatever
  // cause they have.
  if (server.standing == ServerStanding::kMayNotSet ||
      server.standing == ServerStanding::kNotAsked ||
      server.standing == ServerStanding::kNotAuthenticated)
    line += ": " + server.why;
  if (server.authenticated)
    line += ", authenticated by NTS, certificate " + server.certificate;
  return line;
}

std::string PlainCombinedLine(const AgreementVerdict& verdict) {
  if (!verdict.combined)
    return "no majority: " + Agree(verdict) + " agree";
  return "combined dt " + Seconds(verdict.combined->offset) + " s +/- " +
         Seconds(verdict.combined->bound) + " s from " + Agree(verdict) + " that agree";
}

std::string LeftOutReason(const ServerVerdict& server) {
  if (server.standing == ServerStanding::kAgrees)
    return {};
  std::string line = server.server + " " + StandingName(server.standing);
  if (!server.why.empty())
    line += ": " + server.why;
  return line;
}

std::string AgreementEndReason(const AgreementVerdict& verdict) {
  switch (verdict.end) {
    case QueryEnd::kAnswered:
      return {};
    case QueryEnd::kNoMajority:
      return "no majority of the servers agrees: " + Agree(verdict) + " agree";
    case QueryEnd::kAuthenticationFailed:
      return "no server's time could be authenticated, so no majority of the servers agrees";
    case QueryEnd::kInterrupted:
    case QueryEnd::kTerminated:
      return verdict.end == QueryEnd::kInterrupted ? "interrupted" : "terminated";
    case QueryEnd::kClockStepped:
      return "the local clock was set during the session";
    // The remaining ends take their wording from the decision, and give an empty line when none
    // was made.
    default:
      return verdict.decision ? verdict.decision->reason : std::string();
  }
}

// "majority" and "trusted" may differ: a combined difference can exist while the run ended in
// something other than kAnswered, such as a clock step. The key "clock_set" is left out when no
// clock setting is given, unlike the combined values, which become null.
std::string JsonAgreementLine(const AgreementVerdict& verdict,
                              const std::optional<QueryClockSet>& clock_set) {
  // Declared before `record`, which is handed only a span over it, so the elements outlive their
  // user.
  std::vector<JsonRecord> servers;
  for (const ServerVerdict& server : verdict.servers)
    servers.push_back(ServerRecord(server));
  JsonRecord record;
  record.Set("servers_given", verdict.given())
      .Set("agreeing", verdict.agreeing)
      .Set("majority", verdict.combined.has_value())
      .Set("end", QueryEndName(verdict.end))
      .Set("trusted", verdict.end == QueryEnd::kAnswered);
  if (verdict.combined)
    record.Set("combined_dt_s", verdict.combined->offset)
        .Set("combined_bound_s", verdict.combined->bound);
  else
    record.SetNull("combined_dt_s").SetNull("combined_bound_s");
  record.Set("servers", std::span<const JsonRecord>(servers));
  if (clock_set)
    record.Set("clock_set", ClockSetRecord(*clock_set));
  return record.Line();
}

std::string JsonServerSummaryLine(const QuerySummary& summary, const ServerVerdict& server) {
  JsonRecord record = JsonSummaryRecord(summary);
  record.Set("verdict", StandingName(server.standing));
  if (server.interval)
    record.Set("bound_s", server.interval->bound);
  else
    record.SetNull("bound_s");
  return record.Line();
}

// Offsets change sign here: an estimate of 0.000012 s becomes -0.000012 s for the monitors. A
// server without an estimate keeps an empty offset, and so does the whole input without a
// majority, which NtpAgreementCheckResult reports as CRITICAL.
NtpAgreementCheckInput AgreementCheckInput(const AgreementVerdict& verdict, bool nts) {
  NtpAgreementCheckInput input;
  // Left empty without --nts, so that the check's line says nothing of authentication instead of
  // "not authenticated".
  if (nts)
    input.authenticated = verdict.AgreeingAuthenticated();
  for (const ServerVerdict& server : verdict.servers) {
    NtpAgreementCheckInput::Server s;
    s.name = server.server;
    // The monitors' sign: the server's clock minus the local one.
    if (server.interval)
      s.offset = -server.interval->offset;
    s.agrees = server.standing == ServerStanding::kAgrees;
    s.standing = StandingName(server.standing);
    input.servers.push_back(std::move(s));
  }
  if (verdict.combined)
    input.offset = -verdict.combined->offset;
  input.agreeing = verdict.agreeing;
  return input;
}

}  // namespace pendrake
