// Unpredictable numbers from the system's random source, for values an
// off-path sender must not be able to guess.
#pragma once

#include <cstdint>

namespace pendrake {

// 64 bits from getrandom(2). Waits only while the system's random source is
// not yet initialised, early in boot.
std::uint64_t RandomBits64();

}  // namespace pendrake
