// A server's reply as it comes off the wire, for the core's tests: leap 0,
// version 4, server mode and stratum 2 unless told otherwise, the three
// timestamps as given, everything else zero.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "ntp/ntp_timestamp.h"

namespace pendrake {

inline std::array<std::uint8_t, 48> ReplyBytes(const NtpTimestamp& originate,
                                               const NtpTimestamp& t2, const NtpTimestamp& t3,
                                               std::uint8_t first_byte = 0x24,
                                               std::uint8_t stratum = 2,
                                               std::array<std::uint8_t, 4> reference_id = {}) {
  std::array<std::uint8_t, 48> bytes{};
  bytes[0] = first_byte;
  bytes[1] = stratum;
  std::copy(reference_id.begin(), reference_id.end(), bytes.begin() + 12);
  std::copy(originate.bytes.begin(), originate.bytes.end(), bytes.begin() + 24);
  std::copy(t2.bytes.begin(), t2.bytes.end(), bytes.begin() + 32);
  std::copy(t3.bytes.begin(), t3.bytes.end(), bytes.begin() + 40);
  return bytes;
}

}  // namespace pendrake
