// A real NTP server for the benchmark: Debian's chronyd as a child process that
// never touches the clock (-x), serving on port 123 of one loopback address,
// with its configuration, pid file and state in a temporary folder of its own,
// stopped by its own pid when this object ends. It either serves the machine's
// clock (local stratum 10) or follows another such server with a fixed offset.
#pragma once

#include <optional>
#include <string>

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
  // SIGTERM to its pid, SIGKILL after 5 s; removes the folder.
  ~ChronydProcess();

  // Starts chronyd and waits up to 10 s for its first answer; the reason when it failed.
  std::optional<std::string> Start();

  const std::string& address() const { return address_; }
  std::string Log() const;

 private:
  ChronydProcess(std::string address, std::string source_lines);
  void Stop();

  std::string address_;
  std::string source_lines_;  // what the configuration says about where time comes from
  std::string folder_;
  int pid_ = -1;
};
