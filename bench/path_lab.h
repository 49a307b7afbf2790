// Pendrake and the clients it competes with, measured through the path
// emulator: paths of a LAN and of a WAN (symmetric, heavy-tailed,
// asymmetric) in front of the benchmark's chronyd. Per path, repeated runs;
// in each, every client in turn after the server has been left alone for the
// same time, in an order that turns from run to run: a Pendrake session, ntpdig
// with as many samples, chronyd -Q with its burst, and the single cold probe.
// Each client's final estimate is compared with what a perfect two-way
// client shows on that path: the true offset, 0 (chronyd serves this
// machine's clock), minus half the asymmetry of the legs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/pendrake_session.h"
#include "tests/support/path_emulator.h"

namespace pendrake {

struct PathLabSettings {
  int runs = 8;
  int requests = 10;  // Pendrake's per session, and ntpdig's samples
  int period = 2;
  double idle_s = 1;  // the server left alone before each client
};

// LAN, WAN symmetric, WAN heavy tail, WAN asymmetric.
std::vector<PathProfile> BenchmarkPaths();

// One estimate over the runs, in µs: its error against the reference and the
// delay it rests on.
struct Estimates {
  std::vector<double> error_us, delay_us;
};

struct PathLabResult {
  PathProfile profile;
  std::uint64_t seed = 0;
  double reference_us = 0;  // 0 minus half the asymmetry, in Pendrake's sign of dt
  DelayAccuracy accuracy;   // over every datagram of the path's runs
  bool realtime = false;    // the relay ran at a real-time priority
  // Pendrake's three readings of the same rows: the session average (what
  // Auto Sync applies), the row of least Delay, and the mean of the rows
  // whose Delay is within the least plus kNearLeastShare of it.
  Estimates average, least_delay, near_least;
  Estimates ntpdig, chronyd, probe;
  std::vector<double> near_least_rows;  // rows that mean took, per run
  std::vector<double> chronyd_samples;  // requests chronyd -Q sent, per run
  std::vector<std::string> problems;
};

inline constexpr double kNearLeastShare = 0.10;

// Runs `settings.runs` rounds of every client through `profile`, relayed by
// an emulator on 127.0.0.4:123 to the NTP server at `server`:`server_port`.
PathLabResult RunPathLab(PendrakeSessionRunner& runner, const PathProfile& profile,
                         std::uint64_t seed, const PathLabSettings& settings,
                         const std::string& server, std::uint16_t server_port);

// The two tables (the emulator's accuracy, the clients' errors) with the
// targets judged, in Markdown.
std::string PathLabTable(const std::vector<PathLabResult>& results,
                         const PathLabSettings& settings);

}  // namespace pendrake
