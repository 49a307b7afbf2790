#include "query/ntp_check.h"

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
  return {};
}

PluginResult Result(PluginState state, std::string_view text, std::string_view perfdata = {}) {
  std::string line = std::string("NTP ") + PluginStateName(state) + ": " + OneLineText(text);
  if (!perfdata.empty())
    line += "|" + std::string(perfdata);
  return {state, line};
}

}  // namespace

PluginResult NtpCheckResult(const NtpCheckInput& input, const NtpCheckSettings& settings) {
  if (!input.answered) {
    std::string text = "No response from NTP server";
    if (!input.reason.empty())
      text += " (" + input.reason + ")";
    return Result(settings.unknown_timeout ? PluginState::kUnknown : PluginState::kCritical, text);
  }

  const std::string delay_and_stratum =
      SecondsPerfdata("delay", input.delay, {}, {}, kZero) + " " + StratumPerfdata(input.stratum);
  if (const std::string why = NoTimeReason(input); !why.empty())
    return Result(settings.quiet ? PluginState::kUnknown : PluginState::kCritical,
                  "Offset unknown, " + why, delay_and_stratum);

  const PluginState state = settings.offset.StateOf(std::abs(input.offset));
  std::string perfdata =
      SecondsPerfdata("offset", input.offset, PerfdataRangeText(settings.offset.warning),
                      PerfdataRangeText(settings.offset.critical)) +
      " " + delay_and_stratum;
  if (input.jitter)
    perfdata += " " + SecondsPerfdata("jitter", *input.jitter, {}, {}, kZero);
  std::string text = "Offset " + FormatSignificant(input.offset, 10) + " secs";
  if (input.authenticated)
    text += *input.authenticated ? ", authenticated by NTS" : ", not authenticated";
  return Result(state, text, perfdata);
}

PluginResult NtpCheckFailure(std::string_view reason) {
  return Result(PluginState::kUnknown, reason);
}

}  // namespace pendrake
