#include "system/random_bytes.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

namespace pendrake {

namespace {

RandomSource g_system_source{&::getrandom, "/dev/urandom"};
RandomSource* g_source = &g_system_source;

// Fills `bytes` from `fill`, a read-like call, retrying short and interrupted
// reads; false at the first other failure or an end of input.
template <typename Fill>
bool FillAll(unsigned char* bytes, std::size_t length, Fill fill) {
  std::size_t filled = 0;
  while (filled < length) {
    const ssize_t n = fill(bytes + filled, length - filled);
    if (n > 0)
      filled += static_cast<std::size_t>(n);
    else if (n == 0 || errno != EINTR)
      return false;
  }
  return true;
}

}  // namespace

RandomSource*& RandomSourceSlot() {
  return g_source;
}

std::optional<std::uint64_t> RandomBits64() {
  std::uint64_t value = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  const RandomSource& source = *g_source;
  if (FillAll(bytes, sizeof value,
              [&](unsigned char* at, std::size_t n) { return source.getrandom(at, n, 0); }))
    return value;

  const int fd = open(source.device, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  const bool filled = FillAll(bytes, sizeof value,
                              [&](unsigned char* at, std::size_t n) { return read(fd, at, n); });
  close(fd);
  if (!filled)
    return std::nullopt;
  return value;
}

}  // namespace pendrake
