/*
 * Fills buffers with random bytes from a replaceable source held in one process-wide pointer. A
 * request goes first to the source's getrandom call; if that fails, its device is opened and the
 * whole buffer is filled again from the start. RandomBits64 asks for eight such bytes and fails
 * when RandomBytes does.
 */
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
  // Of 8 bytes, a first call giving 5 leaves 3 to ask for at offset 5; an empty buffer succeeds
  // without a call.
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
  if (!RandomBytes(std::span(reinterpret_cast<std::uint8_t*>(&value), sizeof value)))
    return std::nullopt;
  return value;
}

bool RandomBytes(std::span<std::uint8_t> bytes) {
  const RandomSource& source = *g_source;
  if (FillAll(bytes.data(), bytes.size(),
              [&](unsigned char* at, std::size_t n) { return source.getrandom(at, n, 0); }))
    return true;

  const int fd = open(source.device, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool filled = FillAll(bytes.data(), bytes.size(),
                              [&](unsigned char* at, std::size_t n) { return read(fd, at, n); });
  close(fd);
  return filled;
}

}  // namespace pendrake
