// A real NTP server for end-to-end tests: Debian's chronyd, started as a child
// process that never touches the clock (-x), serving its own local clock on a
// loopback address and port 123 (-4, stratum 10, no command port), with its
// configuration, pid file and state in a temporary folder of its own. It is
// stopped by its own pid when this object ends.
#pragma once

#include <gtest/gtest.h>

#include <string>

struct ChronydStart {
  bool ok = false;
  bool unavailable = false;  // not installed, or port 123 refused: skip, do not fail
  std::string message;
};

class ChronydServer {
 public:
  explicit ChronydServer(std::string address = "127.0.0.1");
  // SIGTERM to its pid, then SIGKILL if it has not ended within 5 s; removes the folder.
  ~ChronydServer();
  ChronydServer(const ChronydServer&) = delete;
  ChronydServer& operator=(const ChronydServer&) = delete;

  // Starts chronyd and waits (up to 10 s) until it answers an NTP request.
  ChronydStart Start();

  const std::string& address() const { return address_; }
  // chronyd's own output so far, for failure messages.
  std::string Log() const;

 private:
  void Stop();

  std::string address_;
  std::string folder_;
  int pid_ = -1;
};

// Starts `server` from a test body or SetUp: skips the test when chronyd is
// missing or may not bind port 123, fails it on any other error.
#define PENDRAKE_START_CHRONYD_OR_SKIP(server)                  \
  do {                                                          \
    const ChronydStart pendrake_start_ = (server).Start();      \
    if (pendrake_start_.unavailable)                            \
      GTEST_SKIP() << pendrake_start_.message;                  \
    ASSERT_TRUE(pendrake_start_.ok) << pendrake_start_.message; \
  } while (false)
