// Pendrake and the clients it competes with, measured through the path
// emulator: the paths of bench/benchmark_paths.h (LANs, one with a drifting
// server, and WANs) in front of a chronyd serving this machine's clock. Per path, repeated runs; in
// each, every client in turn after the server has been left alone for the same time, in an order
// that turns from run to run: a Pendrake session, ntpdig with as many samples, chronyd -Q with its
// burst, and the single cold probe. Every exchange and each client's own estimate are recorded
// (bench/path_recording.h); the tables come from replaying the recording (bench/path_report.h), so
// the live run and any later estimator are judged on the same rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/benchmark_paths.h"
#include "bench/path_recording.h"
#include "bench/pendrake_session.h"
#include "tests/support/path_emulator.h"

namespace pendrake {

// Where one lab's traffic goes: the relay's address (clients ask its port
// 123) in front of the NTP server at server:server_port. Labs with addresses
// of their own run side by side.
struct LabAddresses {
  std::string relay = "127.0.0.4";
  std::string server = "127.0.0.1";
  std::uint16_t server_port = 123;
};

// Runs `runs` rounds of every client through `profile`; the path with its
// sessions, and what went wrong in `problems`.
LabPath RunPathLab(PendrakeSessionRunner& runner, const PathProfile& profile, std::uint64_t seed,
                   const LabSettings& settings, int runs, const LabAddresses& addresses,
                   std::vector<std::string>& problems);

}  // namespace pendrake
