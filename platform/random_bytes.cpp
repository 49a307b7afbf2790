#include "platform/random_bytes.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

namespace pendrake {

std::uint64_t RandomBits64() {
  std::uint64_t value = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  std::size_t filled = 0;
  while (filled < sizeof value) {
    const ssize_t n = getrandom(bytes + filled, sizeof value - filled, 0);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      // Every kernel this program runs on has getrandom; a guessable value
      // would quietly undo what it is for.
      std::abort();
    }
  }
  return value;
}

}  // namespace pendrake
