// Unpredictable numbers from the system's random source, for values an
// off-path sender must not be able to guess.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "system/scoped_replacement.h"

namespace pendrake {

// Where random bytes come from: the kernel's getrandom(2) first, and the
// random device where that call is missing or forbidden (ENOSYS, or EPERM
// under some sandboxes' seccomp filters).
struct RandomSource {
  ssize_t (*getrandom)(void* buffer, std::size_t length, unsigned int flags);
  const char* device;  // "/dev/urandom"
};

// The installed source: the system's unless a ScopedRandomSource is alive.
RandomSource*& RandomSourceSlot();
using ScopedRandomSource = ScopedReplacement<RandomSource, RandomSourceSlot>;

// 64 bits from the installed source; none when neither of its ways gives
// them, since a guessable value would quietly undo what it is for. Waits only
// while the system's random source is not yet initialised, early in boot.
std::optional<std::uint64_t> RandomBits64();

// Fills `bytes` from the installed source, as RandomBits64 does; false, with
// `bytes` of no use, when neither of its ways gives them.
bool RandomBytes(std::span<std::uint8_t> bytes);

}  // namespace pendrake
