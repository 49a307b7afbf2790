// One measured NTP exchange, as every client in the benchmark reports it, and
// the summary of many.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace pendrake {

// Delay and dt in microseconds. dt is the local clock minus the server's, the
// sign Pendrake shows: positive when the local clock is ahead.
struct Exchange {
  double delay_us = 0;
  double dt_us = 0;
  double holding_us = 0;    // the server's T3 - T2
  double start_unix_s = 0;  // T1, seconds since 1970, for the idle time before it
  // T1..T4 as 64-bit NTP values, where the client gave them all (else 0).
  std::array<std::uint64_t, 4> ntp{};
};

struct Summary {
  int count = 0;
  double median = 0;
  double min = 0;
  double max = 0;
};

// Median (the mean of the middle two for an even count), minimum and maximum;
// a count of 0 when `values` is empty.
Summary Summarize(std::vector<double> values);

// Seconds since 1970 of an NTP timestamp's 64-bit value (era 0).
double NtpValueToUnixSeconds(std::uint64_t value);
// The 64-bit NTP value (era 0) of a CLOCK_REALTIME reading in nanoseconds,
// the fraction floored to 2^-32 s.
std::uint64_t UnixNsToNtpValue(std::int64_t unix_ns);
// The real-time clock now, in seconds since 1970.
double RealtimeUnixSeconds();

std::vector<double> Delays(const std::vector<Exchange>& exchanges);
std::vector<double> Dts(const std::vector<Exchange>& exchanges);
std::vector<double> AbsoluteDts(const std::vector<Exchange>& exchanges);
std::vector<double> Holdings(const std::vector<Exchange>& exchanges);
// The delay without the server's holding time: the way there and back.
std::vector<double> Paths(const std::vector<Exchange>& exchanges);

}  // namespace pendrake
