#include "query/query_report.h"

#include "ntp/ntp_time.h"
#include "ntp/text_forms.h"
#include "system/json_record.h"

namespace pendrake {

namespace {

const char* SourceName(StampSource source) {
  return source == StampSource::kKernel ? "kernel" : "clock";
}

JsonRecord TimeRecord(const NtpTimestamp& t, FILETIME near) {
  return JsonRecord().Set("utc", FormatRfc3339(t, near)).Set("ntp", FormatNtpHex(t));
}

const char* EndName(QueryEnd end) {
  switch (end) {
    case QueryEnd::kAnswered:
      return "answered";
    case QueryEnd::kNoReply:
      return "no reply";
    case QueryEnd::kUsage:
      return "usage";
    case QueryEnd::kUntrusted:
      return "untrusted";
    case QueryEnd::kClockStepped:
      return "clock stepped";
    case QueryEnd::kOutputFailed:
      return "output failed";
    case QueryEnd::kAuthenticationFailed:
      return "authentication failed";
    case QueryEnd::kInterrupted:
      return "interrupted";
    case QueryEnd::kTerminated:
      return "terminated";
  }
  return "";
}

// What the replies are worth for setting a clock, in a few words.
std::string Verdict(const ClockSettingDecision& decision) {
  switch (decision.refusal) {
    case SettingRefusal::kNone:
      return "the server may be trusted";
    case SettingRefusal::kServerDistrusted:
      return "the server does not know the time";
    case SettingRefusal::kClockStepped:
      return "the local clock was set during the session";
    case SettingRefusal::kTargetBeforeAnchor:
      return "the server's time lies before 2026-06-04";
  }
  return {};
}

}  // namespace

std::string UsageErrorText(std::string_view reason) {
  return "pendrake: " + std::string(reason) + "\nTry 'pendrake --help' for more information.\n";
}

std::string PlainExchangeLine(const QueryExchange& e) {
  const ResultRow& row = e.outcome.row;
  const ResultCells cells = FormatResultCells(row.txt, row.rxt, row.delay, row.dt);
  std::string line = std::to_string(e.index) + "  TxT " + cells.txt + " s  RxT " + cells.rxt +
                     " s  Delay " + cells.delay_ms + " ms  dt " + cells.dt + " s";
  if (e.outcome.header)
    line += "  stratum " + std::to_string(e.outcome.header->stratum) + "  reference " +
            ReferenceIdText(*e.outcome.header);
  return line;
}

std::string PlainEstimateLine(const QuerySummary& s) {
  if (!s.estimate)
    return {};
  std::string rows;
  for (const int row : RowsUsed(*s.estimate))
    rows += " " + std::to_string(row);
  return "estimate dt " + FormatResultSeconds(s.estimate->offset) + " s, the " +
         std::string(BurstRuleName(s.estimate->rule)) + " of row" +
         (RowsUsed(*s.estimate).size() == 1 ? "" : "s") + rows;
}

std::string PlainSummaryLine(const QuerySummary& s) {
  std::string line = "average dt " + FormatResultSeconds(s.average) + " s over " +
                     std::to_string(s.replies) + " of " + std::to_string(s.requests) + " requests";
  if (s.decision)
    line += "; " + Verdict(*s.decision);
  if (s.authenticated)
    line += "; authenticated by NTS, certificate " + s.nts->certificate;
  return line;
}

std::string JsonExchangeLine(const QueryExchange& e) {
  const MeasurementSession::ReplyOutcome& o = e.outcome;
  const ResultCells cells = FormatResultCells(o.row.txt, o.row.rxt, o.row.delay, o.row.dt);
  JsonRecord record;
  record.Set("exchange", e.index)
      .Set("address", e.server.address.ToText())
      .Set("t1", TimeRecord(o.t1, e.reading))
      .Set("t4", TimeRecord(o.t4, e.reading))
      .Set("t1_source", SourceName(o.t1_source))
      .Set("t4_source", SourceName(e.t4_source))
      .Set("txt_s", o.row.txt)
      .Set("rxt_s", o.row.rxt)
      .Set("delay_s", o.row.delay)
      .Set("dt_s", o.row.dt)
      .Set("authenticated", o.authenticated)
      .Set("row", JsonRecord()
                      .Set("txt", cells.txt)
                      .Set("rxt", cells.rxt)
                      .Set("delay_ms", cells.delay_ms)
                      .Set("dt", cells.dt));
  if (o.header) {
    record.Set("t2", TimeRecord(o.header->receive, e.reading))
        .Set("t3", TimeRecord(o.header->transmit, e.reading))
        .Set("stratum", static_cast<int>(o.header->stratum))
        .Set("reference_id", ReferenceIdText(*o.header))
        .Set("leap", static_cast<int>(o.header->leap));
  }
  return record.Line();
}

std::string JsonSummaryLine(const QuerySummary& s) {
  JsonRecord record;
  record.Set("server", s.server)
      .Set("requests", s.requests)
      .Set("replies", s.replies)
      .Set("end", EndName(s.end))
      .Set("trusted", s.decision && s.decision->may_set());
  if (s.address)
    record.Set("address", s.address->address.ToText())
        .Set("port", static_cast<int>(s.address->port));
  else
    record.SetNull("address");
  if (s.replies > 0)
    record.Set("average_dt_s", s.average);
  else
    record.SetNull("average_dt_s");
  if (s.estimate) {
    const std::vector<int> rows = RowsUsed(*s.estimate);
    record.Set("estimate_dt_s", s.estimate->offset)
        .Set("estimate_rule", BurstRuleName(s.estimate->rule))
        .Set("estimate_rows", std::span<const int>(rows));
  } else {
    record.SetNull("estimate_dt_s");
  }
  if (s.distrust)
    record.Set("distrust", DistrustText(*s.distrust));
  else
    record.SetNull("distrust");
  // Why the replies may not set a clock, whatever the reason.
  if (s.decision && !s.decision->may_set())
    record.Set("refusal", s.decision->reason);
  else
    record.SetNull("refusal");
  record.Set("authenticated", s.authenticated);
  if (s.nts) {
    JsonRecord nts;
    nts.Set("authenticated", s.authenticated)
        .Set("server", s.nts->server)
        .Set("certificate", s.nts->certificate)
        .Set("aead", s.nts->aead)
        .Set("cookies", static_cast<int>(s.nts->cookies))
        .Set("key_exchanges", s.nts->key_exchanges)
        .Set("key_exchange_s", s.nts->key_exchange_seconds);
    if (s.nts->failure.empty())
      nts.SetNull("failure");
    else
      nts.Set("failure", s.nts->failure);
    record.Set("nts", nts);
  } else {
    record.SetNull("nts");
  }
  return record.Line();
}

std::string QueryEndReason(const QuerySummary& s, int period) {
  switch (s.end) {
    case QueryEnd::kAnswered:
    case QueryEnd::kUsage:
      return {};
    case QueryEnd::kNoReply:
      if (!s.send_failure.empty())
        return s.send_failure;
      return "no reply from " + (s.address ? s.address->ToText() : s.server) + " within " +
             std::to_string(period) + " s (No NTP-ack!)";
    case QueryEnd::kUntrusted:
    case QueryEnd::kClockStepped:
      return s.decision ? s.decision->reason : std::string();
    case QueryEnd::kOutputFailed:
      return "cannot write the results";
    case QueryEnd::kAuthenticationFailed:
      return "authentication failed: " + (s.nts ? s.nts->failure : std::string());
    case QueryEnd::kInterrupted:
    case QueryEnd::kTerminated:
      return std::string(s.end == QueryEnd::kInterrupted ? "interrupted" : "terminated") + "; " +
             std::to_string(s.replies) + " of " + std::to_string(s.requests) + " requests answered";
  }
  return {};
}

}  // namespace pendrake
