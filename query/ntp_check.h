// The result of an NTP check as a Nagios/Icinga plugin gives it: one line,
// "SERVICE STATUS: text|perfdata", and the state as the exit status (the
// Monitoring Plugins development guidelines). The line is check_ntp_time's,
// so a service moved from it to Pendrake reads and graphs the same:
//   NTP OK: Offset 0.001234 secs|offset=0.001234s;60.000000;120.000000; delay=... stratum=...
// The offset's state is that of its absolute value against the thresholds,
// as check_ntp_time has it (get_status(fabs(offset), ...)); its perfdata
// carries the signed offset. Delay, stratum and jitter follow in the form
// check_ntp and check_ntp_peer print jitter and stratum, with no thresholds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "query/plugin_thresholds.h"

namespace pendrake {

// What a check measured: a session's result, free of how it was measured.
struct NtpCheckInput {
  bool answered = false;    // a reply came
  std::string reason{};     // why not, when none came ("no reply from 192.0.2.1:123 within 2 s")
  int requests = 0;         // how many the session was to send; 0 leaves the count out
  int replies = 0;          // how many were answered
  int timed_out_after = 0;  // seconds: the run's time (-t) ran out first; 0 when it did not
  // When one came:
  double offset = 0;  // seconds, the server's clock minus the local one (RFC 5905's θ and
                      // check_ntp_time's sign; the negated average dt)
  double delay = 0;   // seconds, the round trip (the mean of the session's Delay)
  int stratum = 0;
  int leap = 0;                    // the leap indicator, 0 to 3
  bool zero_timestamp = false;     // a reply's receive or transmit timestamp was 0
  std::optional<double> jitter{};  // seconds; none where the session has no measure of it
  // --nts: whether every reply was authenticated; none without --nts.
  std::optional<bool> authenticated{};
};

struct NtpCheckSettings {
  PluginThresholds offset;  // -w and -c
  // check_ntp_time's -q (--quiet): a server that does not know the time is
  // UNKNOWN rather than CRITICAL.
  bool quiet = false;
  // No reply is CRITICAL, as in check_ntp_time; with this (the plugins'
  // -u/--unknown-timeout, as check_nt and check_by_ssh name it) UNKNOWN.
  bool unknown_timeout = false;
};

struct PluginResult {
  PluginState state = PluginState::kUnknown;
  std::string line;  // without the line break

  int ExitStatus() const { return static_cast<int>(state); }
};

// The result for `input`. A reply whose server does not know the time
// (stratum 0, the Kiss-o'-Death; leap indicator 3; stratum 16 and above) has
// no offset worth judging: "Offset unknown", CRITICAL, or UNKNOWN with
// quiet, as check_ntp_time treats the servers it discards (stratum 0 and
// leap indicator 3; stratum 16, RFC 5905's unsynchronised, is added here).
// So has one whose receive or transmit timestamp is 0. Its perfdata keeps
// the delay and stratum, where check_ntp_time leaves it empty. No reply
// gives no perfdata.
//
// Lost requests: the session goes on after one, and the offset rests on the
// replies that came, as check_ntp_time's rests on the requests it resent.
// With at least half answered the state is the offset's; with fewer, at
// least WARNING; with none, "No response" (CRITICAL). The perfdata item
// "answered" carries the count, its maximum the requests sent. When the
// run's time ran out (-t), the state is check_ntp_time's on its socket
// timeout, CRITICAL (UNKNOWN with unknown_timeout), with what was measured.
PluginResult NtpCheckResult(const NtpCheckInput& input, const NtpCheckSettings& settings);

// Several servers: the check on the difference combined from those that agree.
struct NtpAgreementCheckInput {
  struct Server {
    std::string name;              // as the user gave it; its perfdata label is "offset_" + name
    std::optional<double> offset;  // seconds, server minus local; none without an estimate
    bool agrees = false;           // in the largest group that agrees
    std::string standing;          // a few words: "does not agree", "no reply"...
  };
  std::vector<Server> servers;
  std::optional<double> offset;  // combined, server minus local; only with a majority
  int agreeing = 0;              // servers in the largest group that agrees
  // --nts: whether every server that agrees was authenticated; none without --nts.
  std::optional<bool> authenticated{};
};

// The combined offset judged by the thresholds as one server's is; a server
// left out of the majority makes it at least WARNING, and no majority is
// CRITICAL. The perfdata holds the combined offset as "offset", each server's
// under its own label, and the number that agree.
PluginResult NtpAgreementCheckResult(const NtpAgreementCheckInput& input,
                                     const NtpCheckSettings& settings);

// UNKNOWN, for a check that could not be made or not be reported: a bad
// threshold, a name that does not resolve, no socket, output that failed
// (the guidelines' "low-level failures internal to the plugin").
PluginResult NtpCheckFailure(std::string_view reason);

}  // namespace pendrake
