/*
 * Puts the results of a query into words: replies, the closing summary, what became of the clock,
 * and why a run ended as it did. The functions keep no state and print nothing; they build strings
 * or JsonRecords from the structs they are given. JsonExchangeLine and JsonSummaryLine flatten the
 * records that JsonExchangeRecord and JsonSummaryRecord build, so both forms carry the same
 * fields. The optional parts of QuerySummary decide which clauses the text has and which JSON
 * fields hold a value, are null or are left out.
 */
#include "query/query_report.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "ntp/ntp_time.h"
#include "ntp/text_forms.h"

namespace pendrake {

namespace {

const char* SourceName(StampSource source) {
  return source == StampSource::kKernel ? "kernel" : "clock";
}

// An NTP timestamp's seconds wrap after 2^32, about 136 years, so `near` is needed to find the era
// for the UTC text. The hexadecimal form gives the timestamp's own bits and needs no era.
JsonRecord TimeRecord(const NtpTimestamp& t, FILETIME near) {
  return JsonRecord().Set("utc", FormatRfc3339(t, near)).Set("ntp", FormatNtpHex(t));
}

}  // namespace

const char* QueryEndName(QueryEnd end) {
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
    case QueryEnd::kClockNotSet:
      return "clock not set";
    case QueryEnd::kNoMajority:
      return "no majority";
    case QueryEnd::kInterrupted:
      return "interrupted";
    case QueryEnd::kTerminated:
      return "terminated";
  }
  // Reached only with a value outside the enumeration; the switch has no default, so a compiler
  // can warn when a new end lacks a name.
  return "";
}

namespace {

// What the replies are worth for setting a clock, in a few words.
std::string Verdict(const ClockSettingDecision& decision) {
  switch (decision.refusal) {
    case SettingRefusal::kNone:
      return "the server may be trusted";
    case SettingRefusal::kServerDistrusted:
      return "the server does not know the time";
    case SettingRefusal::kClockStepped:
      return "the local clock was set during the session";
    case SettingRefusal::kRowsContradict:
      return "the rows contradict each other";
    case SettingRefusal::kTargetBeforeAnchor:
      return "the server's time lies before 2026-06-04";
  }
  return {};
}

// The way a change of the clock took, as the JSON names it; null before one
// was chosen.
const char* RouteName(ClockRoute route) {
  switch (route) {
    case ClockRoute::kNotChosen:
      break;
    case ClockRoute::kItself:
      return "clock_adjtime";
    case ClockRoute::kTimeService:
      return "timedated";
  }
  // The null pointer makes ClockSetRecord write a JSON null for the route.
  return nullptr;
}

// "-0.250000123": nanoseconds as seconds, exactly, signed.
std::string NanosecondsAsSeconds(std::int64_t ns) {
  // Works in integers, so no digit is lost to rounding. The sign is added apart because a quotient
  // of 0 cannot carry it: -250000123 splits into 0 and 250000123 and gives "-0.250000123". Zero
  // gets a plus sign.
  const std::lldiv_t parts = std::lldiv(std::llabs(ns), 1'000'000'000);
  std::string fraction = std::to_string(parts.rem);
  // Pads the fraction to nine digits: a remainder of 5 becomes "000000005". The remainder is below
  // 1,000,000,000, so it has at most nine digits and the subtraction cannot wrap.
  fraction.insert(0, 9 - fraction.size(), '0');
  return (ns < 0 ? "-" : "+") + std::to_string(parts.quot) + "." + fraction;
}

std::string TargetText(const ClockCorrection& correction) {
  // The target serves as its own nearby reading, which puts the text in the right era.
  return FormatRfc3339(FileTimeToNtp(correction.target), correction.target);
}

}  // namespace

// Route, correction and reason are decided separately, because a change can fail after its route
// and amount are known. All five keys are present in every case, with null where there is nothing
// to tell.
JsonRecord ClockSetRecord(const QueryClockSet& c) {
  JsonRecord record;
  record.Set("set", c.set);
  if (const char* route = RouteName(c.route))
    record.Set("route", route);
  else
    record.SetNull("route");
  if (c.correction)
    record.Set("correction_ns", c.correction->correction_ns)
        .Set("target", TargetText(*c.correction));
  else
    record.SetNull("correction_ns").SetNull("target");
  if (c.set)
    record.SetNull("reason");
  else
    record.Set("reason", c.reason);
  return record;
}

std::string PlainClockSetLine(const QueryClockSet& c) {
  // Without a correction there is no amount or target to name; the reason is not part of this
  // line.
  if (!c.correction)
    return "clock not set";
  std::string amount = "by " + NanosecondsAsSeconds(c.correction->correction_ns) + " s to " +
                       TargetText(*c.correction);
  if (c.route == ClockRoute::kItself)
    amount += " with clock_adjtime";
  else if (c.route == ClockRoute::kTimeService)
    amount += " through systemd-timedated";
  // A failed change keeps its amount in parentheses, so the reader still sees what the clock would
  // have been moved by.
  return c.set ? "clock set " + amount : "clock not set (" + amount + ")";
}

std::string AnsweredText(const QuerySummary& s) {
  return std::to_string(s.replies) + " of " + std::to_string(s.requests) + " requests answered";
}

std::string UsageErrorText(std::string_view reason) {
  return "pendrake: " + std::string(reason) + "\nTry 'pendrake --help' for more information.\n";
}

std::string PlainExchangeLine(const QueryExchange& e) {
  const ResultRow& row = e.outcome.row;
  const ResultCells cells = FormatResultCells(row.txt, row.rxt, row.delay, row.dt);
  std::string line = std::to_string(e.index) + "  TxT " + cells.txt + " s  RxT " + cells.rxt +
                     " s  Delay " + cells.delay_ms + " ms  dt " + cells.dt + " s";
  // The header is optional; without one the line ends after dt.
  if (e.outcome.header)
    line += "  stratum " + std::to_string(e.outcome.header->stratum) + "  reference " +
            ReferenceIdText(*e.outcome.header);
  return line;
}

namespace {

std::string DriftPpm(double drift) {
  char text[32];
  // Drift is a plain ratio, and a millionth of it is one ppm: 0.0000123 prints as "12.3".
  std::snprintf(text, sizeof text, "%.1f", drift * 1e6);
  return text;
}

}  // namespace

std::string PlainEstimateLine(const QuerySummary& s) {
  if (!s.estimate)
    return {};
  const BurstEstimate& e = *s.estimate;
  std::string rows;
  // Each number brings its own leading space, so the text joins directly onto "row" or "rows": "of
  // row 2", "of rows 1 2 4".
  for (const int row : RowsUsed(e))
    rows += " " + std::to_string(row);
  std::string line = "estimate dt " + FormatResultSeconds(e.offset) + " s, the " +
                     std::string(BurstRuleName(e.rule)) + " of row" +
                     (RowsUsed(e).size() == 1 ? "" : "s") + rows;
  line += e.consistent() ? "; the rows agree"
                         : "; " + RowListText(e.contradicting) + " contradict each other";
  if (!e.dropped.empty())
    line += ", " + RowListText(e.dropped) + " left out";
  // Three cases: the drift was applied, it was estimated but lies within the noise, or there were
  // fewer than kMinRowsForDrift valid rows. In the last case no drift figure is shown, since so
  // few rows do not support one.
  if (e.carried)
    line += "; carried to the last reply by a drift of " + DriftPpm(e.drift) + " ppm";
  else if (e.valid_rows >= kMinRowsForDrift)
    line += "; at the burst's middle (drift " + DriftPpm(e.drift) + " ppm, within the noise)";
  else
    line += "; at the burst's middle";
  return line;
}

std::string PlainSummaryLine(const QuerySummary& s) {
  std::string line = "average dt " + FormatResultSeconds(s.average) + " s over " +
                     std::to_string(s.replies) + " of " + std::to_string(s.requests) + " requests";
  if (s.decision)
    line += "; " + Verdict(*s.decision);
  // `nts` is read without a check, so whoever sets `authenticated` must fill in `nts` too.
  if (s.authenticated)
    line += "; authenticated by NTS, certificate " + s.nts->certificate;
  return line;
}

std::string JsonExchangeLine(const QueryExchange& exchange) {
  return JsonExchangeRecord(exchange).Line();
}

JsonRecord JsonExchangeRecord(const QueryExchange& e) {
  const MeasurementSession::ReplyOutcome& o = e.outcome;
  // The reply goes out twice: as numbers in seconds at the top level, and under "row" as the
  // rounded text of the plain line, where the delay is in milliseconds.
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
  // These five keys are left out, not null, when the reply has no header, so a reader must test
  // for their presence.
  if (o.header) {
    record.Set("t2", TimeRecord(o.header->receive, e.reading))
        .Set("t3", TimeRecord(o.header->transmit, e.reading))
        .Set("stratum", static_cast<int>(o.header->stratum))
        .Set("reference_id", ReferenceIdText(*o.header))
        .Set("leap", static_cast<int>(o.header->leap));
  }
  return record;
}

std::string JsonSummaryLine(const QuerySummary& summary) {
  return JsonSummaryRecord(summary).Line();
}

JsonRecord JsonSummaryRecord(const QuerySummary& s) {
  JsonRecord record;
  // "trusted" is false without a decision, so a session with no reply never counts as trusted.
  record.Set("server", s.server)
      .Set("requests", s.requests)
      .Set("replies", s.replies)
      .Set("end", QueryEndName(s.end))
      .Set("trusted", s.decision && s.decision->may_set());
  if (s.address)
    record.Set("address", s.address->address.ToText())
        .Set("port", static_cast<int>(s.address->port));
  else
    record.SetNull("address");
  // With no replies the average is still its initial 0, which would read as a clock without any
  // error; null keeps the two apart.
  if (s.replies > 0)
    record.Set("average_dt_s", s.average);
  else
    record.SetNull("average_dt_s");
  if (s.estimate) {
    // Kept in a variable because the span below only refers to the numbers and does not own them.
    const std::vector<int> rows = RowsUsed(*s.estimate);
    record.Set("estimate_dt_s", s.estimate->offset)
        .Set("estimate_rule", BurstRuleName(s.estimate->rule))
        .Set("estimate_rows", std::span<const int>(rows))
        .Set("estimate_consistent", s.estimate->consistent())
        .Set("estimate_contradicting_rows", std::span<const int>(s.estimate->contradicting))
        .Set("estimate_dropped_rows", std::span<const int>(s.estimate->dropped))
        .Set("estimate_carried", s.estimate->carried)
        .Set("estimate_drift_ppm", s.estimate->drift * 1e6);
  } else {
    // Only this key is written without an estimate; the other estimate keys are absent.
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
    // An empty failure means that the time is authenticated, and is written as null.
    if (s.nts->failure.empty())
      nts.SetNull("failure");
    else
      nts.Set("failure", s.nts->failure);
    record.Set("nts", nts);
  } else {
    record.SetNull("nts");
  }
  // Left out altogether until --set has an outcome, unlike "nts", which is null when there is
  // none.
  if (s.clock_set)
    record.Set("clock_set", ClockSetRecord(*s.clock_set));
  return record;
}

std::string StoppedBeforeAsking(int signal, RunStep step, const std::string& server) {
  // 0 stands for the run's deadline, which has its own wording for each step. The signal wording
  // below is not reached from here with a valid step.
  if (signal == 0) {
    switch (step) {
      case RunStep::kLookup:
        return "no address for " + server + " in time";
      case RunStep::kKeyExchange:
        return "no key exchange with " + server + " in time";
      case RunStep::kWaiting:
        return "the run's time ran out before " + server + " was asked";
    }
  }
  // Any signal but SIGTERM reads as "interrupted", the same split by which RunQuery chooses the
  // exit status.
  const std::string stopped = signal == SIGTERM ? "terminated" : "interrupted";
  switch (step) {
    case RunStep::kLookup:
      return stopped + " while looking up " + server;
    case RunStep::kKeyExchange:
      return stopped + " during the key exchange with " + server;
    case RunStep::kWaiting:
      return stopped + " before " + server + " was asked";
  }
  return stopped;
}

std::string QueryEndReason(const QuerySummary& s, int period) {
  switch (s.end) {
    case QueryEnd::kAnswered:
    case QueryEnd::kUsage:
      // An answered run needs no reason, and for a usage error RunQuery passes the reason to the
      // report directly.
      return {};
    case QueryEnd::kNoReply:
      // The order goes from the most specific cause to the most general. A failed send or an
      // expired run also leaves requests unanswered, so testing the replies first would hide the
      // real cause. With 1 reply to 4 requests and neither of those, the text begins "only 1 of 4
      // requests answered by".
      if (!s.send_failure.empty())
        return s.send_failure;
      if (s.timed_out)
        return "the run's time ran out; " + AnsweredText(s);
      if (s.replies > 0)
        return "only " + AnsweredText(s) + " by " + (s.address ? s.address->ToText() : s.server) +
               ", fewer than half";
      // Falls back to the name as typed when the session had no address yet.
      return "no reply from " + (s.address ? s.address->ToText() : s.server) + " within " +
             std::to_string(period) + " s (No NTP-ack!)";
    case QueryEnd::kUntrusted:
    case QueryEnd::kClockStepped:
      // The decision's own reason, the text that the JSON summary gives as "refusal" when the
      // clock may not be set.
      return s.decision ? s.decision->reason : std::string();
    case QueryEnd::kOutputFailed:
      return "cannot write the results";
    case QueryEnd::kAuthenticationFailed:
      return "authentication failed: " + (s.nts ? s.nts->failure : std::string());
    case QueryEnd::kClockNotSet:
      return s.clock_set ? s.clock_set->reason : std::string();
    case QueryEnd::kNoMajority:
      return "no majority of the servers agrees";
    case QueryEnd::kInterrupted:
    case QueryEnd::kTerminated:
      // The count follows because replies may have come before the stop: "interrupted; 2 of 4
      // requests answered".
      return std::string(s.end == QueryEnd::kInterrupted ? "interrupted" : "terminated") + "; " +
             AnsweredText(s);
  }
  return {};
}

}  // namespace pendrake
