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
//   pendrake_ntp_offset_seconds              server minus local clock
//   pendrake_ntp_rtt_seconds                 round-trip delay
//   pendrake_ntp_stratum, pendrake_ntp_leap  the reply's header
//   pendrake_ntp_root_delay_seconds, pendrake_ntp_root_dispersion_seconds
//   pendrake_ntp_reference_info              1, with the reference id as a label
//   pendrake_ntp_authenticated               --nts: 1 every reply authenticated, 0 not
//
// With up 0 only the first two are written: a value that was not measured is
// absent, not 0, so no graph shows a zero offset that never was.
#pragma once

#include <optional>
#include <string>

namespace pendrake {

struct NtpMetricsInput {
  std::string server{};   // as the user gave it
  std::string address{};  // the address asked, "192.0.2.1:123" or "[2001:db8::1]:123"; empty
                          // when there was none (the name did not resolve)
  double query_time = 0;  // seconds since 1970-01-01 UTC, when the query ended
  bool answered = false;  // a reply came
  // When one came:
  double offset = 0;  // seconds, the server's clock minus the local one: the session's
                      // average dt negated
  double delay = 0;   // seconds, the round trip: the mean of the session's Delay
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

}  // namespace pendrake
