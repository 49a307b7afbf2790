// The NTP clients a user would otherwise reach for, run as child processes in
// their debug mode, which prints the four timestamps of the exchange. Started
// without waiting, so the caller's event loop goes on while they run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bench/exchange.h"

namespace pendrake {

class PeerClient {
 public:
  // `program` is a command on PATH (ntpdig, sntp), asked about `address`,
  // with `options` (such as ntpdig's -p, the number of samples) before it.
  PeerClient(std::string program, std::string address, std::vector<std::string> options = {});
  ~PeerClient();
  PeerClient(const PeerClient&) = delete;
  PeerClient& operator=(const PeerClient&) = delete;

  // Starts the client; false when it could not be started.
  bool Start();
  // True once the client has ended (or was never started).
  bool Finished();
  // Its exchange from the timestamps it printed, at full precision: the
  // offset as NTP defines it, shown as dt = -((T2 - T1) + (T3 - T4)) / 2, and
  // the delay as Pendrake's Delay column has it, T4 - T1 (NTP's own delay is
  // that minus the holding time T3 - T2). None when it printed no exchange.
  std::optional<Exchange> Result() const;
  std::string Output() const;

 private:
  std::string program_;
  std::string address_;
  std::vector<std::string> options_;
  std::string output_path_;
  int pid_ = -1;
};

// The exchange in a client's debug output (the hexadecimal "org t1: ... rec t2: ..."
// and "xmt t3: ... dst t4: ..." lines).
std::optional<Exchange> ParseDebugOutput(const std::string& text);

}  // namespace pendrake
