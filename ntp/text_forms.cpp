#include "ntp/text_forms.h"

#include <cstdarg>
#include <cstdio>
#include <optional>

#include "base/decimal_text.h"
#include "ntp/ntp_time.h"

namespace pendrake {

namespace {

// printf of integers and of text is the same in every locale; doubles are not,
// so they go through FormatFixedDecimal.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
  char buffer[128];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return std::string(buffer, n < 0 ? 0 : static_cast<std::size_t>(n));
}

std::string FormatEightBytes(const std::uint8_t (&b)[8]) {
  return Printf("%02x %02x %02x %02x %02x %02x %02x %02x", b[0], b[1], b[2], b[3], b[4], b[5], b[6],
                b[7]);
}

// The calendar layout shared by three forms: "dd.mm.yyyy hh:mm:ss.mmm".
std::string FormatCalendar(const SYSTEMTIME& st) {
  return Printf("%02hu.%02hu.%4hu %02hu:%02hu:%02hu.%03hu", st.wDay, st.wMonth, st.wYear, st.wHour,
                st.wMinute, st.wSecond, st.wMilliseconds);
}

// White space as the C locale's isspace knows it.
bool IsCSpace(char16_t c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

int HexDigitValue(char16_t c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// One "%02hx" conversion at `pos`: skips white space, then reads at most two
// characters of [+-]? (0[xX] | hex+). Gives the low 8 bits of the number, or
// nothing (a matching or input failure) when no digit could be read.
std::optional<std::uint8_t> ScanHexByte(std::u16string_view text, std::size_t& pos) {
  while (pos < text.size() && IsCSpace(text[pos]))
    ++pos;
  int width = 2;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
    --width;
  }
  bool have_digit = false;
  unsigned value = 0;
  // A "0x" prefix is taken as the C library takes it: the zero counts as a digit.
  if (width > 0 && pos < text.size() && text[pos] == '0') {
    have_digit = true;
    ++pos;
    --width;
    if (width > 0 && pos < text.size() && (text[pos] == 'x' || text[pos] == 'X')) {
      ++pos;
      --width;
    }
  }
  for (; width > 0 && pos < text.size() && HexDigitValue(text[pos]) >= 0; --width, ++pos) {
    value = value * 16 + static_cast<unsigned>(HexDigitValue(text[pos]));
    have_digit = true;
  }
  if (!have_digit)
    return std::nullopt;
  return static_cast<std::uint8_t>(negative ? 0u - value : value);
}

}  // namespace

std::string FormatNtpHex(const NtpTimestamp& t) {
  const std::uint8_t bytes[8] = {t.bytes[0], t.bytes[1], t.bytes[2], t.bytes[3],
                                 t.bytes[4], t.bytes[5], t.bytes[6], t.bytes[7]};
  return FormatEightBytes(bytes);
}

std::variant<NtpTimestamp, HexParseError> ParseNtpHex(std::u16string_view text) {
  // Measured in UTF-16 code units, blanks included, before anything is scanned.
  if (text.size() < 23)
    return HexParseError::kTooShort;
  NtpTimestamp t;
  std::size_t pos = 0;
  for (std::uint8_t& byte : t.bytes) {
    const std::optional<std::uint8_t> scanned = ScanHexByte(text, pos);
    if (!scanned)
      return HexParseError::kNotParsed;
    byte = *scanned;
  }
  return t;
}

std::string FormatTimestampLine(const SYSTEMTIME& st) {
  return "Timestamp (UTC): " + FormatCalendar(st);
}

std::string FormatSystemTimeLine(const SYSTEMTIME& st, FILETIME ft) {
  const std::uint64_t v = FileTimeValue(ft);
  std::uint8_t bytes[8];
  for (int i = 0; i < 8; ++i)
    bytes[i] = static_cast<std::uint8_t>(v >> (56 - 8 * i));
  return FormatCalendar(st) + " === " + FormatEightBytes(bytes);
}

std::string FormatClockSetMessage(bool set, double average_dt, const SYSTEMTIME& target) {
  return std::string(set ? "Set" : "Can not") +
         " new time (dt=" + FormatFixedDecimal(average_dt, 3) + ") is " + FormatCalendar(target);
}

std::string FormatResultSeconds(double seconds) {
  return FormatFixedDecimal(seconds, 3);
}

std::string FormatResultMilliseconds(double milliseconds) {
  return FormatFixedDecimal(milliseconds, 2);
}

ResultCells FormatResultCells(double txt, double rxt, double delay, double dt) {
  return {FormatResultSeconds(txt), FormatResultSeconds(rxt),
          FormatResultMilliseconds(delay * 1000), FormatResultSeconds(dt)};
}

std::string FormatRfc3339(const NtpTimestamp& t, FILETIME near) {
  // From the reading's whole second, the signed distance to `t` in 2^-32 s.
  const auto near_ticks = static_cast<std::int64_t>(FileTimeValue(near));
  const std::int64_t base_ticks = near_ticks - near_ticks % kTicksPerSecond;
  const NtpTimestamp base = FileTimeToNtp(MakeFileTime(static_cast<std::uint64_t>(base_ticks)));
  const auto units = static_cast<std::int64_t>(t.Value() - base.Value());
  // Whole seconds floored, and the fraction rounded once to the nearest
  // nanosecond: a time that came from a clock of 100 ns ticks (floored into
  // 2^-32 s on the way) prints as the reading it was, not 1 ns early.
  std::int64_t seconds = units >> 32;
  auto nanoseconds = static_cast<std::int64_t>(
      ((static_cast<std::uint64_t>(units) & 0xFFFF'FFFF) * 1'000'000'000 + (1ull << 31)) >> 32);
  if (nanoseconds == 1'000'000'000) {
    nanoseconds = 0;
    ++seconds;
  }
  const std::int64_t whole_ticks = base_ticks + seconds * kTicksPerSecond;
  SYSTEMTIME st{};
  if (whole_ticks < 0 ||
      !FileTimeToSystemTime(MakeFileTime(static_cast<std::uint64_t>(whole_ticks)), &st))
    return {};
  return Printf("%04u-%02u-%02uT%02u:%02u:%02u.%09lldZ", st.wYear, st.wMonth, st.wDay, st.wHour,
                st.wMinute, st.wSecond, static_cast<long long>(nanoseconds));
}

}  // namespace pendrake
