// What the terminal mode is asked to do; read from the program's command line
// (app/command_line.h), whose table says what each option takes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nts/nts_ke_records.h"
#include "query/ntp_check.h"
#include "sntp/measurement_session.h"
#include "sntp/ntp_packet.h"

namespace pendrake {

// The most servers one run asks side by side.
inline constexpr int kMaxQueryServers = 16;

struct QueryOptions {
  std::string server;  // as typed: a host name or an address of either family, perhaps a port
  // The SERVERs after the first, as typed: asked side by side with it, and
  // the clock difference taken from those that agree.
  std::vector<std::string> more_servers;
  int requests = kSessionRequests.initial;
  int period = kSessionPeriod.initial;  // seconds
  // --port; without it SERVER's own port, else 123.
  std::optional<std::uint16_t> port;
  bool json = false;
  // --check: one line and a state as a monitoring plugin gives them, with
  // its thresholds and choices (--warning, --critical, --quiet, --unknown-timeout).
  bool check_mode = false;
  NtpCheckSettings check;
  // --timeout (-t) SECONDS, --check only: the whole run's time, name lookup
  // included, as check_ntp_time's -t bounds its own.
  std::optional<int> timeout;
  // --metrics FILE: Prometheus's text format, replacing FILE whole.
  std::optional<std::string> metrics_file;
  // --set: move the clock by the session's estimate when it ends with status 0.
  bool set = false;
  // --nts: SERVER is an NTS key-exchange server, and every reply must be
  // authenticated by what the exchange gives (query/nts_start.h).
  bool nts = false;
  // --nts-port; without it SERVER's own port, else 4460.
  std::optional<std::uint16_t> nts_port;
  // --nts-ca FILE: trust the PEM certificates of FILE instead of the
  // system's store.
  std::string nts_ca;
};

// How SERVER's port is found: its own, else the option, else the usual one.
// With --nts SERVER is the key-exchange server, and the NTP server the one
// the exchange names.
struct ServerPorts {
  std::optional<std::uint16_t> option;
  std::uint16_t usual = kNtpServerPort;
};

inline ServerPorts ServerPortsOf(const QueryOptions& options) {
  return options.nts ? ServerPorts{options.nts_port, kNtsKePort}
                     : ServerPorts{options.port, kNtpServerPort};
}

}  // namespace pendrake
