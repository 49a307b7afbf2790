// What `pendrake --query` prints of a run of several servers beyond each
// server's own lines (query/query_report.h): a line per server with its
// estimate, bound and verdict, the combined line, and the same as JSON and
// for the monitors.
#pragma once

#include <optional>
#include <string>

#include "query/ntp_check.h"
#include "query/ntp_metrics.h"
#include "query/server_agreement.h"

namespace pendrake {

// "a.example: dt 0.000012 s +/- 0.000340 s, agrees"; "b.example: no reply";
// with --nts ", authenticated by NTS, certificate CN=a.example" after it.
std::string PlainVerdictLine(const ServerVerdict& server);
// "combined dt 0.000010 s +/- 0.000200 s from 2 of 3 servers that agree", or
// "no majority: 1 of 2 servers agree".
std::string PlainCombinedLine(const AgreementVerdict& verdict);
// Why a server is left out, one line for the standard error; empty for one that agrees.
std::string LeftOutReason(const ServerVerdict& server);
// Why the run ended as it did, one line; empty when it may set a clock.
std::string AgreementEndReason(const AgreementVerdict& verdict);

// The summary object: combined estimate, bound, majority, each server's
// verdict; with --set, what became of the clock.
std::string JsonAgreementLine(const AgreementVerdict& verdict,
                              const std::optional<QueryClockSet>& clock_set = std::nullopt);
// A server's own summary object with its standing and bound added.
std::string JsonServerSummaryLine(const QuerySummary& summary, const ServerVerdict& server);

// `nts`: the run was asked for authenticated time, and the line says whether
// every server that agrees gave it.
NtpAgreementCheckInput AgreementCheckInput(const AgreementVerdict& verdict, bool nts);

}  // namespace pendrake
