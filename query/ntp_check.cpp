#include "query/ntp_check.h"

#include <algorithm>
#include <cmath>

#include "base/decimal_text.h"

namespace pendrake {

namespace {

constexpr int kLeapNotSynchronised = 3;
constexpr int kStratumUnsynchronised = 16;

// A line's text ends at the first "|" and the first line break; a reason
// given from outside keeps neither.
std::string OneLineText(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    if (c == '|')
      c = '/';
    else if (c == '\n' || c == '\r')
      c = ' ';
  }
  return line;
}

// fperfdata's form, "label=value s;warn;crit;min" with "%f" numbers; a field
// not given is left empty. (check_ntp_time gives the offset no minimum,
// check_ntp gives its jitter 0.)
std::string SecondsPerfdata(const char* label, double value, const std::string& warn = {},
                            const std::string& crit = {}, const std::string& min = {}) {
  return std::string(label) + "=" + FormatFixedDecimal(value, 6) + "s;" + warn + ";" + crit + ";" +
         min;
}

// A minimum of 0, as "%f" writes it.
constexpr const char* kZero = "0.000000";

// check_ntp_peer's stratum: an integer from 0 to 16.
std::string StratumPerfdata(int stratum) {
  return "stratum=" + std::to_string(stratum) + ";;;0;" + std::to_string(kStratumUnsynchronised);
}

// Why a reply's server does not know the time; empty when it does.
std::string NoTimeReason(const NtpCheckInput& input) {
  if (input.stratum == 0)
    return "stratum 0 (Kiss-o'-Death)";
  if (input.leap == kLeapNotSynchronised)
    return "server not synchronised (leap indicator 3)";
  if (input.stratum >= kStratumUnsynchronised)
    return "server not synchronised (stratum " + std::to_string(input.stratum) + ")";
  if (input.zero_timestamp)
    return "server sent no time (a zero timestamp)";
  return {};
}

PluginResult Result(PluginState state, std::string_view text, std::string_view perfdata = {}) {
  std::string line = std::string("NTP ") + PluginStateName(state) + ": " + OneLineText(text);
  if (!perfdata.empty())
    line += "|" + std::string(perfdata);
  return {state, line};
}

// What the line says of --nts after the offset; nothing without it.
std::string AuthenticatedText(std::optional<bool> authenticated) {
  if (!authenticated)
    return {};
  return *authenticated ? ", authenticated by NTS" : ", not authenticated";
}

// A perfdata label, between single quotes (each inner one doubled) where it
// holds a character an unquoted label may not.
std::string PerfdataLabel(const std::string& label) {
  if (label.find_first_of(" ='") == std::string::npos)
    return label;
  std::string quoted = "'";
  for (const char c : label)
    quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

PluginResult NtpAgreementCheckResult(const NtpAgreementCheckInput& input,
                                     const NtpCheckSettings& settings) {
  const int given = static_cast<int>(input.servers.size());
  std::string left_out;
  for (const NtpAgreementCheckInput::Server& server : input.servers)
    if (!server.agrees)
      left_out += (left_out.empty() ? "; " : ", ") + server.name + " " + server.standing;
  std::string perfdata;
  if (input.offset)
    perfdata = SecondsPerfdata("offset", *input.offset, PerfdataRangeText(settings.offset.warning),
                               PerfdataRangeText(settings.offset.critical)) +
               " ";
  for (const NtpAgreementCheckInput::Server& server : input.servers)
    if (server.offset)
      perfdata +=
          SecondsPerfdata(PerfdataLabel("offset_" + server.name).c_str(), *server.offset) + " ";
  perfdata += "agreeing=" + std::to_string(input.agreeing) + ";;;0;" + std::to_string(given);
  const std::string agree =
      std::to_string(input.agreeing) + " of " + std::to_string(given) + " servers agree";
  if (!input.offset)
    return Result(PluginState::kCritical, "No majority, " + agree + left_out, perfdata);
  PluginState state = settings.offset.StateOf(std::abs(*input.offset));
  if (!left_out.empty())
    state = std::max(state, PluginState::kWarning);
  return Result(state,
                "Offset " + FormatSignificant(*input.offset, 10) + " secs" +
                    AuthenticatedText(input.authenticated) + ", " + agree + left_out,
                perfdata);
}

// "answered=3;;;0;4": how many requests had a reply, of how many.
std::string AnsweredPerfdata(const NtpCheckInput& input) {
  return "answered=" + std::to_string(input.replies) + ";;;0;" + std::to_string(input.requests);
}

// The worse of two states of a measurement (OK < WARNING < CRITICAL).
PluginState Worse(PluginState a, PluginState b) {
  return static_cast<int>(a) >= static_cast<int>(b) ? a : b;
}

PluginResult NtpCheckResult(const NtpCheckInput& input, const NtpCheckSettings& settings) {
  const PluginState no_reply_state =
      settings.unknown_timeout ? PluginState::kUnknown : PluginState::kCritical;
  // What the line says first: a timeout as check_ntp_time words its own.
  std::string head =
      input.timed_out_after > 0
          ? "Socket timeout after " + std::to_string(input.timed_out_after) + " seconds, "
          : std::string();
  const bool counted = input.requests > 0;
  const std::string count = counted && input.replies < input.requests
                                ? ", " + std::to_string(input.replies) + " of " +
                                      std::to_string(input.requests) + " requests answered"
                                : std::string();
  if (!input.answered) {
    std::string text =
        input.timed_out_after > 0 ? head + "no response" : "No response from NTP server";
    if (!input.reason.empty() && input.timed_out_after == 0)
      text += " (" + input.reason + ")";
    return Result(no_reply_state, text, counted ? AnsweredPerfdata(input) : std::string());
  }

  std::string delay_and_stratum =
      SecondsPerfdata("delay", input.delay, {}, {}, kZero) + " " + StratumPerfdata(input.stratum);
  if (counted)
    delay_and_stratum += " " + AnsweredPerfdata(input);
  if (const std::string why = NoTimeReason(input); !why.empty())
    return Result(input.timed_out_after > 0 ? no_reply_state
                  : settings.quiet          ? PluginState::kUnknown
                                            : PluginState::kCritical,
                  head + "Offset unknown, " + why + count, delay_and_stratum);

  PluginState state = settings.offset.StateOf(std::abs(input.offset));
  if (counted && 2 * input.replies < input.requests)
    state = Worse(state, PluginState::kWarning);
  if (input.timed_out_after > 0)
    state = no_reply_state;
  std::string perfdata =
      SecondsPerfdata("offset", input.offset, PerfdataRangeText(settings.offset.warning),
                      PerfdataRangeText(settings.offset.critical)) +
      " " + delay_and_stratum;
  if (input.jitter)
    perfdata += " " + SecondsPerfdata("jitter", *input.jitter, {}, {}, kZero);
  return Result(state,
                head + "Offset " + FormatSignificant(input.offset, 10) + " secs" +
                    AuthenticatedText(input.authenticated) + count,
                perfdata);
}

PluginResult NtpCheckFailure(std::string_view reason) {
  return Result(PluginState::kUnknown, reason);
}

}  // namespace pendrake
