// When a datagram arrived or left, on the installed clock source's scale, and
// where that time came from: the kernel's stamp, or the clock read just after
// the datagram was read (when no stamp came with it). Filled by the socket
// layer, read by the session, the trace and the benchmark.
#pragma once

#include "base/file_time.h"

namespace pendrake {

enum class StampSource { kKernel, kClockRead };

struct PacketTime {
  FILETIME time;
  StampSource source;
};

}  // namespace pendrake
