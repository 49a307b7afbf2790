// A small NTP server for tests, on a loopback address and a UDP port. It
// answers each request by a plan the test writes, so that every kind of
// reply the client must accept or drop can be produced on demand. It runs in
// the Qt event loop of the test (socket notifier and timers), like the client.
//
// Its clock is the installed clock source (a FakeClock in most tests) plus a
// chosen offset, so T2 is known exactly. Given the FakeClock, it also moves
// that clock on by the path delays and the holding time of the plan, so the
// client's arrival time T4 shows them.
//
// By default it serves on a port the system picks, so the tests run as an
// ordinary user; the client is told that port. Where binding a privileged port
// is refused, Start() says so and PENDRAKE_START_NTP_SERVER_OR_SKIP skips the test.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ntp/ntp_timestamp.h"

namespace pendrake {

class FakeClock;

// How to answer one request.
struct NtpAnswer {
  enum class From {
    kServer,        // the server's address and port
    kOtherAddress,  // another loopback address (last octet + 1), the server's port
    kOtherPort,     // the server's address, a port the system picks
  };

  int copies = 1;             // 0: no answer at all; 2: the same datagram twice
  int late_ms = 0;            // real time to wait before sending
  double clock_offset = 0.0;  // the server's clock minus the client's, in seconds
  double path_delay = 0.0;    // each way, seconds (moves the FakeClock only)
  double holding_time = 0.0;  // T3 - T2, seconds (moves the FakeClock too)
  // Moves the FakeClock by this much, either way, while the request is held,
  // unseen by its step watch: someone set the client's clock mid-exchange
  // and the kernel's watch missed it.
  double client_clock_jump = 0.0;
  std::size_t length = 48;  // datagram length: 47, 48, 68 (48 plus an authenticator)...
  From from = From::kServer;
  int originate_byte_changed = -1;  // 0..7: this byte of the Originate Timestamp is altered
  std::uint8_t first_byte = 0x24;   // leap 0, version 4, mode 4 (server)
  std::uint8_t stratum = 2;
  const char* reference_id = "LOCL";  // four characters; a Kiss-o'-Death's code at stratum 0
  bool zero_receive = false;          // send T2 as 0, as a server that has no time does
  bool zero_transmit = false;         // send T3 as 0
  // Sent as the Originate Timestamp instead of what the request carried, as
  // a forger who guessed it would.
  std::optional<NtpTimestamp> originate = std::nullopt;
};

// The answer to one request: the most common replies by name.
inline NtpAnswer Silent() {
  return NtpAnswer{.copies = 0};
}
inline NtpAnswer WithOffset(double seconds) {
  return NtpAnswer{.clock_offset = seconds};
}

struct NtpServerStart {
  bool ok = false;
  bool refused = false;  // binding a privileged port was not permitted: skip, do not fail
  std::string message;
};

class TestNtpServer {
 public:
  // One request as it arrived and what was done with it.
  struct Exchange {
    std::vector<std::uint8_t> request;
    std::uint16_t client_port = 0;  // host order
    NtpTimestamp receive;           // T2 given in the reply
    NtpTimestamp transmit;          // T3 given in the reply
    int datagrams_sent = 0;
  };

  // `address` is a dotted loopback address; `clock`, when given, is moved on
  // by the plan's path delays and holding time; `port` 0 lets the system pick.
  explicit TestNtpServer(std::string address = "127.0.0.1", FakeClock* clock = nullptr,
                         std::uint16_t port = 0);
  ~TestNtpServer();
  TestNtpServer(const TestNtpServer&) = delete;
  TestNtpServer& operator=(const TestNtpServer&) = delete;

  NtpServerStart Start();

  // The answers to the next requests, in order; after them, `default_answer`.
  void Plan(std::vector<NtpAnswer> answers);
  NtpAnswer default_answer;

  const std::string& address() const { return address_; }
  // The port it serves on, once started.
  std::uint16_t port() const { return port_; }
  // The server's address as the dialog holds it: first octet in the top byte.
  std::uint32_t address_value() const;
  const std::vector<Exchange>& exchanges() const { return exchanges_; }
  // Datagrams sent so far, all answers together (a late one counts once it went out).
  int datagrams_sent() const;

 private:
  struct Impl;
  void OnRequest();

  std::string address_;
  std::uint16_t port_;
  FakeClock* clock_;
  std::vector<NtpAnswer> plan_;
  std::size_t next_answer_ = 0;
  std::vector<Exchange> exchanges_;
  std::unique_ptr<Impl> impl_;
};

// Starts `server` from a test body or SetUp: skips the test when binding a
// privileged port is refused, fails it on any other error.
#define PENDRAKE_START_NTP_SERVER_OR_SKIP(server)               \
  do {                                                          \
    const NtpServerStart pendrake_start_ = (server).Start();    \
    if (pendrake_start_.refused)                                \
      GTEST_SKIP() << pendrake_start_.message;                  \
    ASSERT_TRUE(pendrake_start_.ok) << pendrake_start_.message; \
  } while (false)

}  // namespace pendrake
