/*
 * Sends one hand-built 48-byte NTP request and turns the reply's timestamps and two local clock
 * readings into an Exchange. The transmit timestamp in the request doubles as the key that
 * recognises the reply. A socket error, a timeout or a reply that does not match gives no result,
 * and nothing is retried.
 */
#include "bench/ntp_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/file_time.h"

namespace pendrake {

namespace {

std::int64_t RealtimeNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Nanoseconds since the Unix epoch, at the full 2^-32 s resolution of the timestamp.
long double NtpToNs(std::uint64_t ntp) {
  const auto seconds = static_cast<std::int64_t>(ntp >> 32) - kSecondsFrom1900To1970;
  // Nanoseconds since 1970 are near 2^60, where a double moves in steps of 256 ns, hence long
  // double.
  return static_cast<long double>(seconds) * 1e9L +
         static_cast<long double>(ntp & 0xFFFF'FFFFu) * 1e9L / 4294967296.0L;
}

std::uint64_t ReadBigEndian64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i)
    v = (v << 8) | p[i];
  return v;
}

}  // namespace

std::optional<Exchange> ProbeOnce(const std::string& address, std::chrono::milliseconds wait) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return std::nullopt;
  // 1500 ms becomes 1 s and 500,000 µs, since tv_usec holds only the part below a second.
  timeval timeout{static_cast<time_t>(wait.count() / 1000),
                  static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(123);
  ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  // Connected, so that the kernel drops datagrams from anyone else.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return std::nullopt;
  }

  std::array<std::uint8_t, 48> request{};
  request[0] = 0x23;  // version 4, client
  std::array<std::uint8_t, 512> reply{};

  // Read as late as possible: only the work of stamping the request falls between this and the
  // send, and it counts towards the delay.
  const std::int64_t t1 = RealtimeNs();
  const std::uint64_t t1_ntp = UnixNsToNtpValue(t1);
  // Big-endian, high byte first: i = 0 shifts by 56 into byte 40, i = 7 by 0 into byte 47.
  for (int i = 0; i < 8; ++i)
    request[40 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(t1_ntp >> (56 - 8 * i));
  std::optional<Exchange> result;
  if (::send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
    const ssize_t n = ::recv(fd, reply.data(), reply.size(), 0);
    // Read before the reply is checked, so that the checks add nothing to the delay.
    const std::int64_t t4 = RealtimeNs();
    // A server copies the request's transmit timestamp into the origin field, bytes 24 to 31.
    // Testing n first also covers a failed or timed-out recv, which returns -1.
    if (n >= 48 && std::equal(reply.begin() + 24, reply.begin() + 32, request.begin() + 40)) {
      const long double t1_exact = NtpToNs(t1_ntp);
      const std::uint64_t t2_ntp = ReadBigEndian64(reply.data() + 32);
      const std::uint64_t t3_ntp = ReadBigEndian64(reply.data() + 40);
      const long double t2 = NtpToNs(t2_ntp);
      const long double t3 = NtpToNs(t3_ntp);
      const long double delay_ns = static_cast<long double>(t4 - t1);
      // T1 + delay/2 is the midpoint of T1 and T4. With T1 = 0, T2 = 250, T3 = 270 and T4 = 400
      // µs, dt is 200 - 260 = -60 µs, the delay 400 and the holding time 20.
      const long double dt_ns = t1_exact + delay_ns / 2 - (t2 + t3) / 2;
      result = Exchange{static_cast<double>(delay_ns / 1e3L),
                        static_cast<double>(dt_ns / 1e3L),
                        static_cast<double>((t3 - t2) / 1e3L),
                        static_cast<double>(t1) / 1e9,
                        {t1_ntp, t2_ntp, t3_ntp, UnixNsToNtpValue(t4)}};
    }
  }
  ::close(fd);
  return result;
}

}  // namespace pendrake
