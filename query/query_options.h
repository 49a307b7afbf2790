// What the terminal mode is asked to do; read from the program's command line
// (app/command_line.h). Ranges are the dialog's: 1..10 requests, 2..10 s.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "query/ntp_check.h"

namespace pendrake {

struct QueryOptions {
  std::string server;  // as typed: a host name or an address of either family, perhaps a port
  int requests = 4;
  int period = 2;  // seconds
  // --port; without it SERVER's own port, else 123.
  std::optional<std::uint16_t> port;
  bool json = false;
  // --check: one line and a state as a monitoring plugin gives them, with
  // its thresholds and choices (--warning, --critical, --quiet, --unknown-timeout).
  bool check_mode = false;
  NtpCheckSettings check;
  // --metrics FILE: Prometheus's text format, replacing FILE whole.
  std::optional<std::string> metrics_file;
  // --nts: SERVER is an NTS key-exchange server, and every reply must be
  // authenticated by what the exchange gives (query/nts_start.h).
  bool nts = false;
  // --nts-port; without it SERVER's own port, else 4460.
  std::optional<std::uint16_t> nts_port;
  // --nts-ca FILE: trust the PEM certificates of FILE instead of the
  // system's store.
  std::string nts_ca;
};

}  // namespace pendrake
