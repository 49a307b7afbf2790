// A real NTP server for tests and the benchmark: Debian's chronyd as a child
// process that never touches the clock (-x), serving on port 123 of one
// loopback address (-4, no command port), with its configuration, pid file and
// state in a temporary folder of its own, stopped by its own pid when this
// object ends. It either serves the machine's clock (local stratum 10) or
// follows another such server with a fixed offset. Free of GoogleTest, so the
// benchmark can use it; tests start it with PENDRAKE_START_CHRONYD_OR_SKIP.
#pragma once

#include <string>

struct ChronydStart {
  bool ok = false;
  // chronyd is not installed, or may not bind port 123 here (not root): a test
  // skips rather than fails.
  bool unavailable = false;
  std::string message;  // why it did not start
};

class ChronydProcess {
 public:
  // Serves the machine's own clock on `address`.
  static ChronydProcess Local(std::string address);
  // Serves the time of `upstream` plus `offset_seconds`, learnt through chrony's
  // `offset` source option.
  static ChronydProcess Following(std::string address, std::string upstream, double offset_seconds);

  ChronydProcess(ChronydProcess&& other) noexcept;
  ChronydProcess& operator=(ChronydProcess&&) = delete;
  ChronydProcess(const ChronydProcess&) = delete;
  ChronydProcess& operator=(const ChronydProcess&) = delete;
  // SIGTERM to its pid, then SIGKILL if it has not ended within 5 s; removes the folder.
  ~ChronydProcess();

  // Starts chronyd and waits (up to 10 s) until it answers an NTP request.
  ChronydStart Start();

  const std::string& address() const { return address_; }
  // chronyd's own output so far, for failure messages.
  std::string Log() const;

 private:
  ChronydProcess(std::string address, std::string source_lines);
  void Stop();

  std::string address_;
  std::string source_lines_;  // what the configuration says about where time comes from
  std::string folder_;
  int pid_ = -1;
};

// Stops every chronyd that an earlier test or benchmark started and could not
// stop, because it crashed or was killed at its time limit: left running, it
// would hold port 123 and fail every later test that serves it. Start() calls
// it; so does the tests' own NTP server before it binds.
void StopLeftoverChronyd();

// Starts `server` from a test body or SetUp: skips the test when chronyd is
// missing or may not bind port 123, fails it on any other error. (Expands to
// GoogleTest macros, so only where <gtest/gtest.h> is included.)
#define PENDRAKE_START_CHRONYD_OR_SKIP(server)                  \
  do {                                                          \
    const ChronydStart pendrake_start_ = (server).Start();      \
    if (pendrake_start_.unavailable)                            \
      GTEST_SKIP() << pendrake_start_.message;                  \
    ASSERT_TRUE(pendrake_start_.ok) << pendrake_start_.message; \
  } while (false)
