// chronyd as a one-shot client (-Q): it takes its burst of samples from one
// server, or from several and selects and combines them as it would run,
// prints the offset it would correct and exits, never touching the
// clock (-Q, and -x besides). With NTS, or in its setting form (-q, with -x
// still, so what it sets is chrony's own null clock), for the comparisons
// that need them. Its configuration and pid file live in a
// temporary folder of its own; it is stopped by its own pid if it outlives
// this object. Started without waiting, so the caller's event loop goes on.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pendrake {

class ChronydQuery {
 public:
  // Asks `address` (port 123) with `iburst`, giving up after `timeout_s`.
  ChronydQuery(std::string address, int timeout_s);
  // Asks every address:port of `servers`, each with `iburst`.
  ChronydQuery(std::vector<std::pair<std::string, std::uint16_t>> servers, int timeout_s);
  ~ChronydQuery();

  // Every server with `nts`: the key exchange on `ke_port`, trusting the
  // PEM certificates of `ca_file`. Before Start.
  void UseNts(std::uint16_t ke_port, std::string ca_file);
  // Extra options for every `server` line ("minpoll -4 maxpoll -4"). Before Start.
  void AddServerOptions(std::string options);
  // -q instead of -Q: the run that would set the clock once and exit. Before
  // Start. Run under `wrapper` (its arguments, before chronyd's own).
  void SetOnce(std::vector<std::string> wrapper);
  ChronydQuery(const ChronydQuery&) = delete;
  ChronydQuery& operator=(const ChronydQuery&) = delete;

  // Empty when it started, else why not.
  std::string Start();
  // True once it has ended (or was never started).
  bool Finished();
  // Its estimate as Pendrake's dt, the local clock minus the server's, in µs:
  // the negated "System clock wrong by X seconds", X being the correction it
  // would apply. None when it printed none.
  std::optional<double> DtMicroseconds() const;
  std::string Output() const;

 private:
  std::vector<std::pair<std::string, std::uint16_t>> servers_;
  int timeout_s_;
  std::uint16_t nts_ke_port_ = 0;  // 0: plain NTP
  std::string nts_ca_file_;
  std::string server_options_;
  bool set_once_ = false;
  std::vector<std::string> wrapper_;
  std::string folder_;
  pid_t pid_ = -1;
};

}  // namespace pendrake
