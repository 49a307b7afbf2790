// A real NTP server for tests and the benchmark: Debian's chronyd as a child
// process that never touches the clock (-x), serving on one UDP port of one
// loopback address, IPv4 or IPv6 (-4 or -6; no command port), of a link-local
// address on its link ("fe80::1%lo", in a network of a test's own), or as an
// NTS server on both 127.0.0.1 and ::1 (NTP and NTS-KE, each bound to those
// two addresses alone), with its configuration, pid file and state in a
// temporary folder of its own, stopped by its own pid when this object ends. It runs as the user
// who starts it: as root on any port, as an ordinary user on a port from 1024 up. It either serves
// the machine's clock (local stratum 10) or follows another such server with a fixed offset. Free
// of GoogleTest, so the benchmark can use it; tests start it with PENDRAKE_START_CHRONYD_OR_SKIP.
#pragma once

#include <cstdint>
#include <string>

namespace pendrake {

struct ChronydStart {
  bool ok = false;
  // chronyd is not there, or its port is privileged and this process is not
  // root: a test skips rather than fails.
  bool unavailable = false;
  std::string message;  // why it did not start
};

// The chronyd that is run: the one unpacked into the build folder
// (scripts/fetch_chronyd.sh; CMake's PENDRAKE_CHRONYD), else an installed
// /usr/sbin/chronyd; empty when there is neither.
std::string ChronydPath();

// A UDP port on `address` that nothing holds at the moment, for a server of a
// test; 0 when the system gives none.
std::uint16_t UnusedUdpPort(const std::string& address);
// Whether a socket that shares its port with no other could bind
// `address`:`port` now.
bool UdpPortIsFree(const std::string& address, std::uint16_t port);
// A TCP port free on both 127.0.0.1 and ::1 at the moment (for a server of a
// test that listens on both); 0 when the system gives none.
std::uint16_t UnusedTcpPort();

// What chronyd needs to serve NTS besides NTP.
struct ChronydNts {
  std::string certificate;  // PEM: the server's certificate (and any intermediates)
  std::string key;          // PEM: its private key
  std::uint16_t ke_port = 0;
  // The NTP server its key-exchange responses name ("ntsntpserver"); empty: none.
  std::string ntp_server;
};

class ChronydProcess {
 public:
  static constexpr std::uint16_t kNtpPort = 123;

  // Serves the machine's own clock on `address`:`port`.
  static ChronydProcess Local(std::string address, std::uint16_t port = kNtpPort);
  // Serves the time of the server at `upstream`:`upstream_port` plus
  // `offset_seconds`, learnt through chrony's `offset` source option.
  static ChronydProcess Following(std::string address, std::uint16_t port, std::string upstream,
                                  std::uint16_t upstream_port, double offset_seconds);

  // Serves the machine's own clock over NTP on 127.0.0.1:`port` and
  // [::1]:`port`, with NTS: key exchange on both addresses at `nts.ke_port`.
  static ChronydProcess NtsServer(std::uint16_t port, ChronydNts nts);

  ChronydProcess(ChronydProcess&& other) noexcept;
  ChronydProcess& operator=(ChronydProcess&&) = delete;
  ChronydProcess(const ChronydProcess&) = delete;
  ChronydProcess& operator=(const ChronydProcess&) = delete;
  // SIGTERM to its pid, then SIGKILL if it has not ended within 5 s; removes the folder.
  ~ChronydProcess();

  // Starts chronyd and waits (up to 10 s) until it answers an NTP request
  // (on its first address).
  ChronydStart Start();

  // Its first address.
  const std::string& address() const { return address_; }
  std::uint16_t port() const { return port_; }
  // chronyd's own output so far, for failure messages.
  std::string Log() const;

 private:
  ChronydProcess(std::string address, std::uint16_t port, std::string source_lines);
  void Stop();

  std::string address_;
  std::string second_address_;  // of the other family; empty when it serves one address
  std::uint16_t port_;
  std::string source_lines_;  // what the configuration says about where time comes from
  std::string nts_lines_;     // how it serves NTS; empty when it does not
  std::string folder_;
  int pid_ = -1;
};

// What chronyd's own NTS client said, run once against a server.
struct ChronydClientRun {
  bool measured = false;  // it printed the offset it measured, so NTS worked
  std::string output;     // everything it printed, for failure messages
};

// Runs chronyd's own client once (-Q: measure and print, never set the
// clock; -x besides; no server port, no command port) as the user running
// the tests, against the NTS server `server` (an address) with NTS-KE at
// `ke_port` and NTP at `ntp_port`, trusting the PEM certificates of
// `ca_file`; gives up after 10 s. Its configuration lives in a temporary
// folder of its own. Tells the tests' client apart from the server's set-up.
ChronydClientRun RunChronydNtsClient(const std::string& server, std::uint16_t ntp_port,
                                     std::uint16_t ke_port, const std::string& ca_file);

// Stops every chronyd that an earlier test or benchmark started and could not
// stop, because it crashed or was killed at its time limit: left running, it
// would hold its port and fail every later test that serves it. Start() calls
// it; so does the tests' own NTP server before it binds.
void StopLeftoverChronyd();

// Starts `server` from a test body or SetUp: skips the test when chronyd is
// missing or its port is privileged here, fails it on any other error. (Expands to
// GoogleTest macros, so only where <gtest/gtest.h> is included.)
#define PENDRAKE_START_CHRONYD_OR_SKIP(server)                  \
  do {                                                          \
    const ChronydStart pendrake_start_ = (server).Start();      \
    if (pendrake_start_.unavailable)                            \
      GTEST_SKIP() << pendrake_start_.message;                  \
    ASSERT_TRUE(pendrake_start_.ok) << pendrake_start_.message; \
  } while (false)

}  // namespace pendrake
