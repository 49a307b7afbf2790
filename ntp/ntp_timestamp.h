// NtpTimestamp: the 64-bit time format of NTP, as it travels on the wire.
//
//    0                   1                   2                   3
//    0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |         Seconds since 1900-01-01 00:00:00 UTC, mod 2^32       |  bytes 0..3
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |                 Fraction of a second, 2^-32 s                 |  bytes 4..7
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//
// Both fields are big-endian. The 64-bit value is seconds * 2^32 + fraction;
// differences use it. The seconds wrap at the end of NTP era 0,
// 2036-02-07 06:28:16 UTC; differences are therefore taken modulo 2^64 and
// read as signed (NtpSignedDiffSeconds in ntp/ntp_time.h), which is right
// across the wrap while two timestamps lie within 68 years of each other.
#pragma once

#include <array>
#include <cstdint>

namespace pendrake {

struct NtpTimestamp {
  std::array<std::uint8_t, 8> bytes{};  // wire order, most significant first

  static constexpr NtpTimestamp FromValue(std::uint64_t value) {
    NtpTimestamp t;
    for (int i = 7; i >= 0; --i) {
      t.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
      value >>= 8;
    }
    return t;
  }
  static constexpr NtpTimestamp FromParts(std::uint32_t seconds, std::uint32_t fraction) {
    return FromValue((std::uint64_t{seconds} << 32) | fraction);
  }

  constexpr std::uint64_t Value() const {
    std::uint64_t value = 0;
    for (std::uint8_t b : bytes)
      value = (value << 8) | b;
    return value;
  }
  constexpr std::uint32_t Seconds() const { return static_cast<std::uint32_t>(Value() >> 32); }
  constexpr std::uint32_t Fraction() const { return static_cast<std::uint32_t>(Value()); }

  friend constexpr bool operator==(const NtpTimestamp&, const NtpTimestamp&) = default;
};

static_assert(sizeof(NtpTimestamp) == 8, "an NtpTimestamp is exactly its eight wire bytes");

}  // namespace pendrake
