#include "ntp/ntp_time.h"

#include <cmath>

#include "ntp/ntp_anchor.h"

namespace pendrake {

namespace {

constexpr std::uint64_t kTicksPerSecond = 10'000'000;  // FILETIME ticks are 100 ns
constexpr double kTwoTo32 = 4294967296.0;
constexpr double kTwoToMinus32 = 1.0 / kTwoTo32;

// File time of whole NTP seconds at or after the anchor.
constexpr std::uint64_t FileTimeOfSeconds(std::uint32_t seconds) {
  return NtpAnchor::kFileTime + std::uint64_t{seconds - NtpAnchor::kSeconds} * kTicksPerSecond;
}

}  // namespace

NtpTimestamp FileTimeToNtp(FILETIME ft) {
  const std::uint64_t ticks = FileTimeValue(ft);
  const std::uint64_t since_anchor =
      ticks >= NtpAnchor::kFileTime ? ticks - NtpAnchor::kFileTime : 0;
  const std::uint64_t whole = since_anchor / kTicksPerSecond;
  const std::uint64_t rest = since_anchor % kTicksPerSecond;
  // Only the low 32 bits of the whole seconds count: the sum wraps in 2036.
  const auto seconds = static_cast<std::uint32_t>(NtpAnchor::kSeconds + whole);
  // rest < 10^7 < 2^24, so the shifted value fits easily; the division floors.
  const auto fraction = static_cast<std::uint32_t>((rest << 32) / kTicksPerSecond);
  return NtpTimestamp::FromParts(seconds, fraction);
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
  const bool negative = seconds < 0;  // -0.0 is not negative
  double whole = 0;
  const double part = std::modf(std::fabs(seconds), &whole);
  // Callers never pass more than 2^32 s; the seconds wrap modulo 2^32 either way.
  const auto whole_seconds = static_cast<std::uint32_t>(static_cast<std::uint64_t>(whole));

  std::uint32_t s = t.Seconds();
  double fr = t.Fraction() * kTwoToMinus32;  // exact
  if (!negative) {
    s += whole_seconds;
    fr += part;
    if (fr >= 1.0) {
      fr -= 1.0;
      s += 1;
    }
  } else {
    s -= whole_seconds;
    if (part > fr) {  // equal parts do not borrow
      fr += 1.0;
      s -= 1;
    }
    fr -= part;
  }
  const auto fraction = static_cast<std::uint32_t>(static_cast<std::int64_t>(fr * kTwoTo32));
  t = NtpTimestamp::FromParts(s, fraction);
}

double NtpDiffSeconds(const NtpTimestamp& a, const NtpTimestamp& b) {
  const std::uint64_t av = a.Value();
  const std::uint64_t bv = b.Value();
  if (av < bv)
    return -1.0;
  const std::uint64_t d = av - bv;
  return static_cast<double>(d >> 32) + static_cast<double>(d & 0xFFFF'FFFFu) * kTwoToMinus32;
}

}  // namespace pendrake
