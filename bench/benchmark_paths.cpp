#include "bench/benchmark_paths.h"

namespace pendrake {

namespace {

Leg Jittered(double fixed_s, double jitter_sd_s) {
  return {.fixed_s = fixed_s, .jitter_sd_s = jitter_sd_s};
}

Leg Queue(double floor_s, double tail_mean_s) {
  return {.fixed_s = floor_s, .tail_mean_s = tail_mean_s};
}

}  // namespace

std::vector<PathProfile> BenchmarkPaths() {
  PathProfile lan{.name = "LAN", .out = Jittered(200e-6, 50e-6), .back = Jittered(200e-6, 50e-6)};
  PathProfile symmetric{
      .name = "WAN symmetric", .out = Jittered(0.020, 0.005), .back = Jittered(0.020, 0.005)};
  PathProfile heavy{
      .name = "WAN heavy tail", .out = Queue(0.020, 0.005), .back = Queue(0.020, 0.005)};
  PathProfile asymmetric{
      .name = "WAN asymmetric", .out = Jittered(0.030, 0.002), .back = Jittered(0.010, 0.002)};
  // Queueing on the way out only (an upload filling a slow uplink): the
  // replies come back at the floor.
  PathProfile one_way{
      .name = "WAN one-way queue", .out = Queue(0.020, 0.005), .back = Queue(0.020, 0)};
  // Jitter on both legs and a queue on the way out: neither a clean floor nor
  // symmetric noise.
  PathProfile jittered_queue{.name = "WAN jitter and one-way queue",
                             .out = {.fixed_s = 0.020, .jitter_sd_s = 0.001, .tail_mean_s = 0.003},
                             .back = Jittered(0.020, 0.001)};
  // The LAN with a server whose clock runs fast: the offset moves during a
  // session, and the truth is known at every moment.
  PathProfile drift20 = lan, drift100 = lan;
  drift20.name = "LAN, server 20 ppm fast";
  drift20.server_drift = 20e-6;
  drift100.name = "LAN, server 100 ppm fast";
  drift100.server_drift = 100e-6;
  return {lan, symmetric, heavy, asymmetric, one_way, jittered_queue, drift20, drift100};
}

}  // namespace pendrake
