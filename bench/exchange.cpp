/*
 * Reduces lists of exchanges to plain columns of numbers and those to a median and range, and
 * converts between Unix time and 64-bit NTP values. The column functions differ only in the lambda
 * they hand to Each, which keeps the order of the exchanges.
 */
#include "bench/exchange.h"

#include <time.h>

#include <algorithm>
#include <cmath>

#include "base/file_time.h"

namespace pendrake {

namespace {

template <typename Field>
std::vector<double> Each(const std::vector<Exchange>& exchanges, Field field) {
  std::vector<double> out;
  for (const Exchange& e : exchanges)
    out.push_back(field(e));
  return out;
}

}  // namespace

// Taken by value, so sorting leaves the caller's list as it was. For 4, 1, 3, 2 the median is (2 +
// 3) / 2 = 2.5.
Summary Summarize(std::vector<double> values) {
  if (values.empty())
    return {};
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {static_cast<int>(n), median, values.front(), values.back()};
}

std::vector<double> Delays(const std::vector<Exchange>& exchanges) {
  return Each(exchanges, [](const Exchange& e) { return e.delay_us; });
}

std::vector<double> Dts(const std::vector<Exchange>& exchanges) {
  return Each(exchanges, [](const Exchange& e) { return e.dt_us; });
}

std::vector<double> AbsoluteDts(const std::vector<Exchange>& exchanges) {
  return Each(exchanges, [](const Exchange& e) { return std::abs(e.dt_us); });
}

std::vector<double> Holdings(const std::vector<Exchange>& exchanges) {
  return Each(exchanges, [](const Exchange& e) { return e.holding_us; });
}

std::vector<double> Paths(const std::vector<Exchange>& exchanges) {
  return Each(exchanges, [](const Exchange& e) { return e.delay_us - e.holding_us; });
}

// The high 32 bits are whole seconds, the low 32 a fraction. A double near today's Unix time has
// steps of about 0.24 µs, which bounds the precision of the result.
double NtpValueToUnixSeconds(std::uint64_t value) {
  return static_cast<double>(value >> 32) - static_cast<double>(kSecondsFrom1900To1970) +
         static_cast<double>(value & 0xFFFF'FFFFu) / 4294967296.0;
}

std::uint64_t UnixNsToNtpValue(std::int64_t unix_ns) {
  // Needs a time from 1970 on, as a negative remainder would wrap when made unsigned.
  const auto seconds = static_cast<std::uint64_t>(unix_ns / 1'000'000'000 + kSecondsFrom1900To1970);
  const auto ns = static_cast<std::uint64_t>(unix_ns % 1'000'000'000);
  // ns is below 2^30, so the shift cannot overflow 64 bits. Half a second, 500,000,000 ns, becomes
  // 0x80000000.
  return (seconds << 32) | ((ns << 32) / 1'000'000'000);
}

double RealtimeUnixSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace pendrake
