// The paths the lab measures through the emulator, and the simulation draws
// from: one list, so both judge the same paths.
#pragma once

#include <vector>

#include "tests/support/path_emulator.h"

namespace pendrake {

// LAN, WAN symmetric, WAN heavy tail, WAN asymmetric, WAN one-way queue,
// WAN jitter and one-way queue, and the LAN with a server 20 and 100 ppm fast.
std::vector<PathProfile> BenchmarkPaths();

}  // namespace pendrake
