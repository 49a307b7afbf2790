#include "ntp/ntp_time.h"

#include <cmath>

#include "ntp/ntp_anchor.h"

namespace pendrake {

namespace {

constexpr double kTwoTo32 = 4294967296.0;
constexpr double kTwoToMinus32 = 1.0 / kTwoTo32;
static_assert(NtpAnchor::kFileTime / kTicksPerSecond - kSecondsFrom1601To1900 ==
                  NtpAnchor::kSeconds,
              "the anchor's NTP seconds count from 1900");

// File time of whole NTP seconds at or after the anchor.
constexpr std::uint64_t FileTimeOfSeconds(std::uint32_t seconds) {
  return NtpAnchor::kFileTime + std::uint64_t{seconds - NtpAnchor::kSeconds} * kTicksPerSecond;
}

}  // namespace

NtpTimestamp FileTimeToNtp(FILETIME ft) {
  const std::uint64_t ticks = FileTimeValue(ft);
  const std::uint64_t whole = ticks / kTicksPerSecond;
  const std::uint64_t rest = ticks % kTicksPerSecond;
  // Seconds since 1900 modulo 2^32: the unsigned arithmetic wraps in 2036 as
  // NTP's seconds do (and below 1900, which no clock reads, as well).
  const auto seconds = static_cast<std::uint32_t>(whole - kSecondsFrom1601To1900);
  // rest < 10^7 < 2^24, so the shifted value fits easily; the division floors.
  const auto fraction = static_cast<std::uint32_t>((rest << 32) / kTicksPerSecond);
  return NtpTimestamp::FromParts(seconds, fraction);
}

NtpTimestamp FileTimeToNtpFromAnchor(FILETIME ft) {
  const std::uint64_t ticks = FileTimeValue(ft);
  return FileTimeToNtp(ticks >= NtpAnchor::kFileTime ? ft : MakeFileTime(NtpAnchor::kFileTime));
}

std::optional<SYSTEMTIME> NtpToCalendar(std::uint32_t seconds, std::uint32_t fraction) {
  if (seconds < NtpAnchor::kSeconds)
    return std::nullopt;
  SYSTEMTIME st{};
  FileTimeToSystemTime(MakeFileTime(FileTimeOfSeconds(seconds)), &st);
  // Truncated to the millisecond, never rounded.
  st.wMilliseconds = static_cast<std::uint16_t>((std::uint64_t{fraction} * 1000) >> 32);
  return st;
}

void NtpToFileTime(const NtpTimestamp& t, FILETIME& ft) {
  if (t.Seconds() < NtpAnchor::kSeconds)
    return;
  const std::uint64_t sub_second = (std::uint64_t{t.Fraction()} * kTicksPerSecond) >> 32;
  ft = MakeFileTime(FileTimeOfSeconds(t.Seconds()) + sub_second);
}

void NtpAddSeconds(NtpTimestamp& t, double seconds) {
  double whole = 0;
  const double part = std::modf(std::fabs(seconds), &whole);
  // Callers never pass more than 2^32 s; the seconds wrap modulo 2^32 either way.
  const std::uint64_t whole_units = static_cast<std::uint64_t>(whole) << 32;
  // part * 2^32 is exact (a power of two), so floor and ceil are exact too.
  const double part_units = part * kTwoTo32;
  // In integers, so no rounding of a double fraction can carry a whole second
  // away: the sum is floored to 2^-32 s in both directions, and the 64-bit
  // value wraps as NTP's seconds do.
  std::uint64_t value = t.Value();
  if (seconds < 0)  // -0.0 is not negative
    value -= whole_units + static_cast<std::uint64_t>(std::ceil(part_units));
  else
    value += whole_units + static_cast<std::uint64_t>(part_units);
  t = NtpTimestamp::FromValue(value);
}

double NtpSignedDiffSeconds(const NtpTimestamp& a, const NtpTimestamp& b) {
  const auto d = static_cast<std::int64_t>(a.Value() - b.Value());
  // Whole seconds (floored) and a fraction in [0, 1), each exact as a double.
  return static_cast<double>(d >> 32) + static_cast<double>(d & 0xFFFF'FFFF) * kTwoToMinus32;
}

double NtpDiffSeconds(const NtpTimestamp& a, const NtpTimestamp& b) {
  const double d = NtpSignedDiffSeconds(a, b);
  return d < 0 ? -1.0 : d;
}

}  // namespace pendrake
