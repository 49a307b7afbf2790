// A query's result in Prometheus's text exposition format (version 0.0.4),
// for node_exporter's textfile collector: every family a gauge with HELP and
// TYPE lines, named after Prometheus's practice (a pendrake_ntp_ prefix, base
// units, _seconds) and after node_exporter's own ntp collector where it has
// the same measure (offset, rtt, stratum, leap, root delay and dispersion).
// Every sample carries the labels server (as the user gave it) and address
// (the one asked, when there was one). No sample has a timestamp: the
// textfile collector refuses them, so the query's time is a gauge of its own.
//
//   pendrake_ntp_up                          1 a reply came, 0 none did
//   pendrake_ntp_query_timestamp_seconds     when the query ended, Unix time
//   pendrake_ntp_requests, pendrake_ntp_replies   k of N answered
//   pendrake_ntp_sanity                      1 the replies may set a clock (node_exporter's
//                                            node_ntp_sanity), 0 not or no reply
//   pendrake_ntp_result_info                 1, with how the run ended (and why) as labels
//   pendrake_ntp_offset_seconds              server minus local clock
//   pendrake_ntp_rtt_seconds                 round-trip delay
//   pendrake_ntp_stratum, pendrake_ntp_leap  the reply's header
//   pendrake_ntp_root_delay_seconds, pendrake_ntp_root_dispersion_seconds
//   pendrake_ntp_reference_info              1, with the reference id as a label
//   pendrake_ntp_authenticated               --nts: 1 every reply authenticated, 0 not
//
// With up 0 only the first five are written: a value that was not measured is
// absent, not 0, so no graph shows a zero offset that never was. For the same
// reason a reply whose server does not know the time (or a run during which
// the local clock was set) has no offset sample, only its header's values.
// Label values are UTF-8, as the format requires: a byte that is not part of
// a UTF-8 character is written as U+FFFD.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pendrake {

struct NtpMetricsInput {
  std::string server{};   // as the user gave it
  std::string address{};  // the address asked, "192.0.2.1:123" or "[2001:db8::1]:123"; empty
                          // when there was none (the name did not resolve)
  double query_time = 0;  // seconds since 1970-01-01 UTC, when the query ended
  bool answered = false;  // a reply came
  int requests = 0;       // how many the run was to send (0: it sent none)
  int replies = 0;        // how many were answered
  bool sane = false;      // the replies may set a clock
  std::string result{};   // how the run ended: "answered", "no_reply", "usage", ...
  std::string reason{};   // why, in one line; empty when there is nothing to say
  // When one came:
  // Seconds, the server's clock minus the local one: the session's estimate
  // negated; none when the server does not know the time.
  std::optional<double> offset{};
  double delay = 0;  // seconds, the round trip: the mean of the session's Delay
  int stratum = 0;
  int leap = 0;                // the leap indicator, 0 to 3
  double root_delay = 0;       // seconds
  double root_dispersion = 0;  // seconds
  std::string reference_id{};  // as the program shows it: "127.0.0.1", "GPS", "RATE"
  // --nts: whether every reply was authenticated (pendrake_ntp_authenticated);
  // none without --nts, and the family is then absent.
  std::optional<bool> authenticated{};
};

// The whole file, each line ending in a line break.
std::string NtpMetricsText(const NtpMetricsInput& input);

// Several servers asked side by side: each one's series as above under its
// own labels, then, labelled with every server given (servers="a b c"),
//   pendrake_ntp_servers                     servers given
//   pendrake_ntp_servers_agreeing            servers in the largest group that agrees
//   pendrake_ntp_combined_offset_seconds     the difference combined from a majority
//   pendrake_ntp_combined_bound_seconds      its error bound
// the last two only when a majority agrees.
struct NtpAgreementMetricsInput {
  std::vector<NtpMetricsInput> servers;
  int agreeing = 0;
  std::optional<double> offset;  // seconds, server minus local
  std::optional<double> bound;   // seconds
};
std::string NtpMetricsText(const NtpAgreementMetricsInput& input);

}  // namespace pendrake
